#pragma once

#include "Sonvale/Diarizer/LSEEND/LSEENDMetadata.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sonvale {

class LSEENDInput;

namespace platform::ml {
class Model;
}

// The loaded LS-EEND model with the metadata it describes itself with. Predictions are serialized by the
// model's own lock, so one model may serve several front ends, one chunk at a time.
class LSEENDModel {
public:
    // Reads the metadata from the model's "config" entry. Throws
    // LSEENDError::initializationFailed("No `config` found in model metadata") without one, and the
    // errors of LSEENDMetadata::decode for an entry that is not valid metadata.
    explicit LSEENDModel(std::shared_ptr<const platform::ml::Model> model);
    // Loads the compiled model folder with the compute units; the runtime's load errors pass unchanged.
    LSEENDModel(const std::filesystem::path &modelURL, platform::ml::MLComputeUnits computeUnits);

    // The variant's bundle for the step size from the model store below `cacheDirectory` (the package's
    // models folder when none is given), downloading its folder from the hub first unless a complete copy
    // is there: one with its "coremldata.bin" and no file that a ".partial" file is still waiting for
    // (the download resumes or skips what is there). The progress handler
    // receives the download's progress.
    static std::shared_ptr<LSEENDModel>
    loadFromHuggingFace(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                        const std::optional<std::filesystem::path> &cacheDirectory = std::nullopt,
                        platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly,
                        const DownloadProgressHandler &progressHandler = {});
    // The folder below the models root that holds the variant's bundles: its repository's folder, then the
    // hub's sub-path of the variant, as the download lays them out.
    static std::filesystem::path bundleFolder(ModelNames::LSEEND::Variant variant, const std::filesystem::path &modelsRoot);
    // Whether `bundle` holds a completely downloaded compiled model.
    static bool isCompleteBundle(const std::filesystem::path &bundle);

    const LSEENDMetadata &metadata() const noexcept { return metadata_; }
    const std::shared_ptr<const platform::ml::Model> &model() const noexcept { return model_; }

    // Runs one chunk: the input's arrays in, its bound arrays out, so the recurrent state advances in
    // place. Returns the activities of the frames after the input's warm-up frames, frame-major with
    // maxSpeakers values each (empty when the warm-up covers the chunk). The runtime's errors pass
    // unchanged; a "probs" output of another shape or with a strided innermost axis throws
    // LSEENDError::inferenceFailed.
    std::vector<float> predict(LSEENDInput &input) const;

private:
    std::shared_ptr<const platform::ml::Model> model_;
    LSEENDMetadata metadata_;
    mutable std::mutex lock_;
};

} // namespace sonvale

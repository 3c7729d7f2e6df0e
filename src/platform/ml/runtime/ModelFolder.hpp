#pragma once

#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/mil/MilTypes.hpp"
#include "platform/ml/runtime/Program.hpp"

#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>

namespace sonvale::platform::ml {

// The files of a compiled model folder: the program text, the optional metadata, and the weight files
// the program refers to (only inside the folder). A pipeline folder has no program of its own but one
// sub-folder per stage.
class ModelFolder {
public:
    // Throws `MLModelError` when the folder is missing, encrypted, of the older neural-network type or
    // has no program. Weight paths may not leave `boundary` (the folder itself unless given).
    explicit ModelFolder(std::filesystem::path folder, std::filesystem::path boundary = {});
    ~ModelFolder();

    const mil::MilProgram &program() const noexcept { return program_; }
    bool isPipeline() const noexcept { return !stageFolders_.empty(); }
    // The stage sub-folders of a pipeline, in running order.
    const std::vector<std::filesystem::path> &stageFolders() const noexcept { return stageFolders_; }
    const std::filesystem::path &path() const noexcept { return folder_; }
    // The parsed metadata object (null when the folder has none).
    const nlohmann::json &metadata() const;
    // Loads BLOBFILE references relative to this folder.
    BlobLoader blobLoader();

    // The function to run: the requested one, else the metadata's default, else "main", else the first.
    const mil::MilFunction &selectFunction(const std::optional<std::string> &requested) const;
    // The description of functions run one after another (one function, or a pipeline's stages): the
    // inputs are the parameters no earlier function produces, the outputs the last function's (or those
    // the metadata lists), states from the program; names' order, texts and creator metadata from the
    // metadata file.
    MLModelDescription describe(const std::vector<const CompiledFunction *> &functions) const;

private:
    struct Weights;

    std::filesystem::path folder_;
    std::filesystem::path boundary_;
    mil::MilProgram program_;
    std::vector<std::filesystem::path> stageFolders_;
    std::unique_ptr<nlohmann::json> metadata_;
    std::shared_ptr<Weights> weights_;

    void findStages();
};

} // namespace sonvale::platform::ml

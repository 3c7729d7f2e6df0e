#pragma once

#include "Sonvale/ASR/Shared/ModelBundleOpener.hpp"
#include "Sonvale/CanaryPrecision.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"

#include <filesystem>
#include <memory>

namespace sonvale {

class Tokenizer;

// The Canary model set: preprocessor, encoder and decoder of one precision, projection and vocabulary,
// kept in the canary1bV2 repository's folder of the model store. Copies share the models.
struct CanaryModels {
    using ModelPointer = ModelBundleOpener::ModelPointer;

    ModelPointer preprocessor;
    ModelPointer encoder;
    ModelPointer decoder;
    ModelPointer projection;
    std::shared_ptr<const Tokenizer> tokenizer;

    // "Encoder", "EncoderInt4" or "EncoderInt8"; "Decoder", "DecoderInt4" or "DecoderInt8".
    static std::string encoderName(CanaryPrecision precision);
    static std::string decoderName(CanaryPrecision precision);

    // The repository's folder in the model store; nothing is created. Fails as the store does when the
    // user has no home folder.
    static std::filesystem::path repositoryDirectory();

    // Fetches the precision's files through the hub unless the folder already holds them all. `force`
    // fetches every file again into a new copy that replaces the folder (a symbolic link as a link) only
    // once it is complete: a download that fails leaves the folder as it was (ModelHub::downloadAfresh).
    // Returns the folder.
    static std::filesystem::path download(CanaryPrecision precision, bool force = false,
                                          const DownloadProgressHandler &progressHandler = {});
    // The preprocessor on the CPU; encoder and decoder on the CPU for int8, else CPU and Neural Engine;
    // the projection on CPU and Neural Engine. The first failure is thrown; nothing is repaired.
    static CanaryModels load(const std::filesystem::path &folder, CanaryPrecision precision,
                             const ModelBundleOpener::Loader &loader = ModelBundleOpener::runtimeLoader());
    static CanaryModels downloadAndLoad(CanaryPrecision precision, const DownloadProgressHandler &progressHandler = {});
    // Whether every required entry of the precision is present (compiled bundle names and "vocab.json").
    static bool modelsExist(const std::filesystem::path &folder, CanaryPrecision precision);
};

} // namespace sonvale

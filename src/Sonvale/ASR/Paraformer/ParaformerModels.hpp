#pragma once

#include "Sonvale/ASR/Paraformer/ParaformerPrecision.hpp"
#include "Sonvale/ASR/Shared/ModelBundleOpener.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>

namespace sonvale {

// The Paraformer model set: preprocessor, encoder, integrate-and-fire weights ("alphas"), decoder and
// vocabulary, kept in the paraformerLargeZh repository's folder of the model store. Copies share the models.
struct ParaformerModels {
    using ModelPointer = ModelBundleOpener::ModelPointer;

    ModelPointer preprocessor;
    ModelPointer encoder;
    ModelPointer cifAlphas;
    ModelPointer decoder;
    std::unordered_map<int, std::string> vocabulary;

    static std::string encoderName(ParaformerPrecision precision);
    static std::string decoderName(ParaformerPrecision precision);
    // The four compiled bundles of the precision and "vocab.json".
    static std::set<std::string> requiredFiles(ParaformerPrecision precision);
    // The repository's folder in the model store; nothing is created.
    static std::filesystem::path repositoryDirectory();

    // Whether the folder holds every required file, complete.
    static bool modelsExist(const std::filesystem::path &folder, ParaformerPrecision precision);
    // Fetches the repository through the hub unless complete. `force` fetches every file again into a new
    // copy that replaces the folder (a link as a link) only once it is complete: a download that fails
    // leaves the folder as it was (ModelHub::downloadAfresh). Returns the folder.
    static std::filesystem::path download(ParaformerPrecision precision, bool force = false,
                                          const DownloadProgressHandler &progressHandler = {});
    // Fetches what is missing, loads, and repairs a folder that fails to load once (through the hub).
    static ParaformerModels downloadAndLoad(ParaformerPrecision precision,
                                            const DownloadProgressHandler &progressHandler = {});
    // The preprocessor on the CPU, the others on CPU and Neural Engine.
    static ParaformerModels load(const std::filesystem::path &folder, ParaformerPrecision precision,
                                 const ModelBundleOpener::Loader &loader = ModelBundleOpener::runtimeLoader());
};

} // namespace sonvale

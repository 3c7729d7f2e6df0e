#pragma once

#include "Sonvale/ASR/SenseVoice/SenseVoiceEncoderPrecision.hpp"
#include "Sonvale/ASR/Shared/ModelBundleOpener.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>

namespace sonvale {

// The SenseVoice model set: preprocessor, CTC encoder of one precision and vocabulary, kept in the
// senseVoiceSmall repository's folder of the model store. Copies share the models.
struct SenseVoiceModels {
    using ModelPointer = ModelBundleOpener::ModelPointer;

    ModelPointer preprocessor;
    ModelPointer encoder;
    std::unordered_map<int, std::string> vocabulary;

    // "SenseVoiceSmall", "SenseVoiceSmall_int8" or "SenseVoiceSmall_fp32".
    static std::string encoderName(SenseVoiceEncoderPrecision precision);
    static std::set<std::string> requiredFiles(SenseVoiceEncoderPrecision precision);
    static std::filesystem::path repositoryDirectory();

    static bool modelsExist(const std::filesystem::path &folder, SenseVoiceEncoderPrecision precision);
    // Fetches the precision's files unless complete. `force` fetches every file again into a new copy that
    // replaces the folder (a link as a link) only once it is complete: a download that fails leaves the
    // folder as it was (ModelHub::downloadAfresh). Returns the folder.
    static std::filesystem::path download(SenseVoiceEncoderPrecision precision, bool force = false,
                                          const DownloadProgressHandler &progressHandler = {});
    // Fetches what is missing, loads, and repairs a folder that fails to load once (through the hub).
    static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                            const DownloadProgressHandler &progressHandler = {});
    // The preprocessor on the CPU; the encoder on CPU and Neural Engine (fp16, int8) or all units (fp32).
    static SenseVoiceModels load(const std::filesystem::path &folder, SenseVoiceEncoderPrecision precision,
                                 const ModelBundleOpener::Loader &loader = ModelBundleOpener::runtimeLoader());
};

} // namespace sonvale

#pragma once

#include "Sonvale/ASR/Parakeet/ParakeetLanguageModelConfig.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace sonvale::platform::ml {
class Model;
}

namespace sonvale {

// One loaded Parakeet-style model set of any family, and the operations that fetch and load it; the
// generic ParakeetLanguageModels<Config> forwards here with its family's description.
//
// Folders: a set's folder is <models root>/<the family repository's folder name>; the hub keeps the
// models there, and the vocabulary is read from the folder given.
class ParakeetModelSet {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;
    using Vocabulary = std::unordered_map<int, std::string>;
    using Configuration = platform::ml::MLModelConfiguration;

    ParakeetModelSet(ModelPointer preprocessor, ModelPointer encoder, ModelPointer decoder, ModelPointer joint,
                     Configuration configuration, Vocabulary vocabulary, int blankId);

    const ModelPointer &preprocessor() const noexcept { return preprocessor_; }
    const ModelPointer &encoder() const noexcept { return encoder_; }
    const ModelPointer &decoder() const noexcept { return decoder_; }
    // None for a family without a joint model.
    const ModelPointer &joint() const noexcept { return joint_; }
    const Configuration &configuration() const noexcept { return configuration_; }
    const Vocabulary &vocabulary() const noexcept { return vocabulary_; }
    int blankId() const noexcept { return blankId_; }

    // Loads the set through the hub (which fetches missing files and repairs a broken folder once)
    // and the vocabulary of `from`. Missing models fail with AsrModelsError::loadingFailed, a missing
    // vocabulary with modelNotFound, an unreadable one with loadingFailed.
    static ParakeetModelSet load(const ParakeetModelFamily &family, const std::filesystem::path &from,
                                 bool useInt8Encoder, const std::optional<Configuration> &configuration,
                                 const DownloadProgressHandler &progressHandler);
    // Brings the set into `to` (default: the family's default folder) and proves it loads; without
    // `force` a complete folder is returned at once, with it only the family's own repository folder
    // is set aside until the new copy is complete (any other path, and a folder that cannot be moved,
    // fails before anything is touched).
    static std::filesystem::path download(const ParakeetModelFamily &family,
                                          const std::optional<std::filesystem::path> &to, bool useInt8Encoder,
                                          bool downloadBothEncoders, bool force,
                                          const DownloadProgressHandler &progressHandler);
    // `download` (without force) and `load`, under one hold of the folder's lock from its check to its last file.
    static ParakeetModelSet downloadAndLoad(const ParakeetModelFamily &family,
                                            const std::optional<std::filesystem::path> &to, bool useInt8Encoder,
                                            const std::optional<Configuration> &configuration,
                                            const DownloadProgressHandler &progressHandler);
    // Whether every file of the set is in the folder; for a family with the choice either encoder
    // will do. Presence only.
    static bool modelsExist(const ParakeetModelFamily &family, const std::filesystem::path &folder) noexcept;
    // CPU and Neural Engine, low-precision accumulation on the GPU allowed.
    static Configuration defaultConfiguration();
    static std::filesystem::path defaultCacheDirectory(const ParakeetModelFamily &family);

private:
    ModelPointer preprocessor_;
    ModelPointer encoder_;
    ModelPointer decoder_;
    ModelPointer joint_;
    Configuration configuration_;
    Vocabulary vocabulary_;
    int blankId_;
};

} // namespace sonvale

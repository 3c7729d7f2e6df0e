#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcModelVariant.hpp"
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

// The CTC keyword spotter's models: the mel-spectrogram front end, the audio encoder with its CTC
// head, the configuration they were loaded with, the class vocabulary and the variant. An immutable
// value; copies share the models.
//
// Folders: a model folder is a variant's folder inside a models root; the hub keeps the variant's
// files in <parent of the folder>/<the repository's folder name>, so callers pass that folder.
class CtcModels {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;
    // Class id to text piece.
    using Vocabulary = std::unordered_map<int, std::string>;
    using Configuration = platform::ml::MLModelConfiguration;

    static constexpr const char *melSpectrogramFile = "MelSpectrogram.mlmodelc";
    static constexpr const char *encoderFile = "AudioEncoder.mlmodelc";
    static constexpr const char *vocabularyFile = "vocab.json";
    static constexpr const char *tokenizerFile = "tokenizer.json";

    CtcModels(ModelPointer melSpectrogram, ModelPointer encoder, Configuration configuration, Vocabulary vocabulary,
              CtcModelVariant variant);

    const ModelPointer &melSpectrogram() const noexcept { return melSpectrogram_; }
    const ModelPointer &encoder() const noexcept { return encoder_; }
    const Configuration &configuration() const noexcept { return configuration_; }
    const Vocabulary &vocabulary() const noexcept { return vocabulary_; }
    CtcModelVariant variant() const noexcept { return variant_; }

    // The variant's folder in the default model store; nothing is created.
    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    // CPU and Neural Engine, low-precision accumulation on the GPU allowed.
    static Configuration defaultConfiguration();
    // Whether both models, "vocab.json" and "tokenizer.json" are in the folder; presence only.
    static bool modelsExist(const std::filesystem::path &directory) noexcept;

    // Brings the variant's files into `to` (default: the variant's default folder) through the hub,
    // opening each model once to prove it runs, and returns the folder. Without `force` a complete
    // folder is returned at once. With it the folder is set aside until the new copy is complete (one
    // that cannot be moved fails with DownloadError naming it and the cause); only the variant's own
    // repository folder is removed, and any other path (or a symbolic link) fails with
    // AsrModelsError::downloadFailed before anything is touched.
    static std::filesystem::path download(const std::optional<std::filesystem::path> &to = std::nullopt,
                                          CtcModelVariant variant = CtcModelVariant::ctc110m, bool force = false);
    // Loads both models through the hub (which fetches missing or incomplete files and repairs a
    // broken folder once) and the vocabulary of `from`.
    static CtcModels load(const std::filesystem::path &from, CtcModelVariant variant = CtcModelVariant::ctc110m);
    // download() without force, then load() from the folder it returned.
    static CtcModels downloadAndLoad(const std::optional<std::filesystem::path> &to = std::nullopt,
                                     CtcModelVariant variant = CtcModelVariant::ctc110m);
    // Loads both models from `from` itself without the hub, compiling one that does not load as it is.
    static CtcModels loadDirect(const std::filesystem::path &from, CtcModelVariant variant = CtcModelVariant::ctc110m);

private:
    static Vocabulary loadVocabulary(const std::filesystem::path &directory);

    ModelPointer melSpectrogram_;
    ModelPointer encoder_;
    Configuration configuration_;
    Vocabulary vocabulary_;
    CtcModelVariant variant_;
};

} // namespace sonvale

#pragma once

#include "Sonvale/TTS/Varnel/Assets/VarnelVariant.hpp"
#include "platform/core/CancellationToken.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace sonvale {

namespace platform::ml {
class Model;
struct MLModelConfiguration;
enum class MLComputeUnits : int;
} // namespace platform::ml
class KokoroAneVocab;

// The files of one Varnel variant in the local model store: fetched from the hub when any is missing,
// then the text and acoustic models loaded with the chosen compute units, and the phoneme vocabulary.
// Compute units that include the GPU are refused before any file is touched. Operations run one at a time.
class VarnelModelStore {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;
    // Opens a compiled model folder with a configuration; the runtime's loader unless a test gives one.
    using ModelLoader =
        std::function<ModelPointer(const std::filesystem::path &folder, const platform::ml::MLModelConfiguration &)>;

    struct Models {
        ModelPointer text;
        ModelPointer acoustic;
    };

    // Nothing is loaded yet. Without a directory the models live in the synthesis cache's "Models".
    VarnelModelStore(VarnelVariant variant, std::optional<std::filesystem::path> directory,
                     platform::ml::MLComputeUnits computeUnits, ModelLoader loader = {});
    ~VarnelModelStore();
    VarnelModelStore(const VarnelModelStore &) = delete;
    VarnelModelStore &operator=(const VarnelModelStore &) = delete;

    VarnelVariant variant() const noexcept { return variant_; }

    // Loads both models and the vocabulary unless all three are loaded. Throws VarnelError:
    // unsupportedComputeUnits ("cpuAndGPU", "all" or "unknown") before anything else, downloadFailed,
    // modelFileNotFound (a model folder missing after the download, or "vocab.json: <reason>"),
    // corruptedModel. Each model is kept as soon as it loads; a failed vocabulary leaves the store not
    // loaded, and the next call loads everything again. A cancelled download passes through.
    void loadIfNeeded(const platform::CancellationToken &cancellation = {});

    // Both loaded models, or VarnelError::notInitialized.
    Models models() const;
    // The loaded vocabulary, or VarnelError::notInitialized.
    std::shared_ptr<const KokoroAneVocab> vocabulary() const;
    // Whether both models are loaded (the vocabulary not considered).
    bool hasModels() const;
    // Drops both models and the vocabulary.
    void unload();

private:
    const VarnelVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
    const ModelLoader loader_;

    mutable std::mutex mutex_;
    ModelPointer textModel_;
    ModelPointer acousticModel_;
    std::shared_ptr<const KokoroAneVocab> vocab_;

    std::filesystem::path ensureModels(const platform::CancellationToken &cancellation) const;
    ModelPointer loadModel(const std::filesystem::path &repoDir, std::string_view fileName) const;
};

} // namespace sonvale

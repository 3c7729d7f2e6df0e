#pragma once

#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/core/CancellationToken.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sonvale {

namespace platform::ml {
class Model;
struct MLModelConfiguration;
enum class MLComputeUnits : int;
} // namespace platform::ml
class LuxTtsTokenizer;

// The LuxTTS models of one variant ("gpu" or "ane"): the text encoder, the flow-matching decoder and the
// token table, loaded together, and the two vocoders, each loaded on the first request for its frame
// bucket. Operations run one at a time.
class LuxTtsModelStore {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;
    // Opens a compiled model folder with a configuration; the runtime's loader unless a test gives one.
    using ModelLoader =
        std::function<ModelPointer(const std::filesystem::path &folder, const platform::ml::MLModelConfiguration &)>;

    // Nothing is loaded yet. Without a directory the models live in the synthesis cache's "Models".
    LuxTtsModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                     std::optional<platform::ml::MLComputeUnits> computeUnitsOverride = std::nullopt,
                     ModelLoader loader = {});
    ~LuxTtsModelStore();
    LuxTtsModelStore(const LuxTtsModelStore &) = delete;
    LuxTtsModelStore &operator=(const LuxTtsModelStore &) = delete;

    const std::string &variant() const noexcept { return variant_; }

    // Ensures the files and loads the text encoder, the decoder (on the Neural Engine for "ane", else on
    // the GPU, unless overridden) and the token table. Returns at once when the text encoder is loaded.
    void loadIfNeeded(const DownloadProgressHandler &progressHandler = {},
                      const platform::CancellationToken &cancellation = {});

    // The loaded object, or LuxTtsError::notInitialized.
    ModelPointer textEncoder() const;
    ModelPointer fmDecoder() const;
    std::shared_ptr<const LuxTtsTokenizer> tokenizer() const;

    // The vocoder of a frame bucket, loaded on first use (on the GPU unless overridden) and kept under the
    // bucket value asked for: 282 is "Vocoder282", every other value "Vocoder555". Needs the repository
    // folder of an earlier load, else LuxTtsError::notInitialized.
    ModelPointer vocoder(int bucket);

    // Drops every model and the token table; the repository folder stays known, so vocoders load again.
    void unload();

    std::optional<std::filesystem::path> repoDirectory() const;

private:
    const std::optional<std::filesystem::path> directory_;
    const std::string variant_;
    const std::optional<platform::ml::MLComputeUnits> computeUnitsOverride_;
    const ModelLoader loader_;

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    ModelPointer textEncoder_;
    ModelPointer fmDecoder_;
    std::map<int, ModelPointer> vocoders_;
    std::shared_ptr<const LuxTtsTokenizer> tokenizer_;

    ModelPointer loadModel(const std::filesystem::path &repoDir, const std::string &fileName,
                           platform::ml::MLComputeUnits units) const;
};

} // namespace sonvale

#pragma once

#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/core/CancellationToken.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sonvale::platform::audio {
class AudioPCMBuffer;
}

namespace sonvale {

class AudioConverter;
class Tokenizer;

// The bookkeeping streaming engines share over their pending audio and emitted ids. Keeps no state:
// the lists belong to the calling engine.
class StreamingAsrUtils {
public:
    using ChunkOperation = std::function<void(const std::vector<float> &chunk)>;
    using ChunkSpanOperation = std::function<void(std::span<const float> chunk)>;
    // Callbacks and their texts, gathered under an engine's lock and run after it is released.
    using Notifications = std::vector<std::pair<std::function<void(const std::string &text)>, std::string>>;

    // Appends the buffer's samples in the converter's target format; a conversion failure is thrown
    // and the list stays unchanged.
    static void appendAudio(const platform::audio::AudioPCMBuffer &buffer, const AudioConverter &converter,
                            std::vector<float> &audioBuffer);
    static void resetSharedState(std::vector<float> &audioBuffer, std::vector<std::int64_t> &accumulatedTokenIds,
                                 int &processedChunks);
    // Runs every whole chunk of `chunkSamples` pending samples in order, then the rest padded with zeros
    // to one chunk, and empties the list; true when a chunk ran. A chunk leaves the list only once its
    // operation succeeded, so after a failure the list starts with that chunk (the tail padded).
    // `chunkSamples` must be positive.
    static bool processRemainingAudio(std::vector<float> &audioBuffer, std::size_t chunkSamples,
                                      const ChunkOperation &processChunk);
    // Runs the whole chunk of `chunkSamples` at the front of the list, then drops its first `shiftSamples`
    // samples (at most all); false, running nothing, while less than a chunk is pending. The samples stay
    // when the operation throws.
    static bool processFrontChunk(std::vector<float> &audioBuffer, std::size_t chunkSamples, std::size_t shiftSamples,
                                  const ChunkSpanOperation &processChunk);
    // Runs the pending samples as chunks of `chunkSamples` padded with zeros, each `shiftSamples` after the
    // last, until every pending sample has been among the first `shiftSamples` of a chunk (the stretch a
    // chunk decodes; the rest is look-ahead), and empties the list; nothing when none are pending. A chunk's
    // samples leave the list only once its operation succeeded, so after a failure the list holds the
    // samples still to decode, unpadded. Both lengths must be positive, the shift at most the chunk.
    static void processPaddedTail(std::vector<float> &audioBuffer, std::size_t chunkSamples, std::size_t shiftSamples,
                                  const ChunkSpanOperation &processChunk);
    static void notify(const Notifications &notifications);
    // The folder `loadFromHub` reads `repo` from: its folder under `modelsRoot`, else under the default models
    // directory.
    static std::filesystem::path modelFolder(const Repo &repo, const std::optional<std::filesystem::path> &modelsRoot);
    // Loads `repo`'s folder under `modelsRoot` (the default models directory when none is given) with the
    // hub's recovery: `loadFolder` runs on the folder, and the required files of `variant` are fetched
    // again when it fails for want of them. Call it without the engine's lock; `loadFolder` takes it.
    static void loadFromHub(const Repo &repo, const std::optional<std::filesystem::path> &modelsRoot,
                            const std::set<std::string> &requiredFiles, const std::optional<std::string> &variant,
                            const DownloadProgressHandler &progressHandler,
                            const platform::CancellationToken &cancellation,
                            const std::function<void(const std::filesystem::path &folder)> &loadFolder);
    static std::string decodeTokens(const std::vector<std::int64_t> &ids, const Tokenizer &tokenizer);
};

} // namespace sonvale

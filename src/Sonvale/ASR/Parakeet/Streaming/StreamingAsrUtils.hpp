#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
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
    static std::string decodeTokens(const std::vector<std::int64_t> &ids, const Tokenizer &tokenizer);
};

} // namespace sonvale

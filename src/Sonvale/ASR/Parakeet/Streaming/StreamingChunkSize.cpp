/*
 * Answers every chunk-size question from one table row picked by the enum value, so the figures
 * for a size stay together. The frame duration is computed from the row, and the model repository
 * is chosen by a switch.
 */
#include "Sonvale/ASR/Parakeet/Streaming/StreamingChunkSize.hpp"

#include <cmath>

namespace sonvale {

namespace {

struct ChunkSizeRow {
    int chunkSamples;
    int melFrames;
    int durationMs;
    const char *subdirectory;
    int validOutputLen;
    int preCacheSize;
    int shiftSamples;
};

const ChunkSizeRow &rowOf(StreamingChunkSize::Case value) {
    // Rows must stay in the order of the Case enumerators, because the enum value is the index. At
    // 16 kHz, 10080 samples are 630 ms, although that row's subdirectory says 320ms.
    static constexpr ChunkSizeRow rows[] = {
        {2560, 17, 160, "160ms", 2, 16, 1280},
        {10080, 64, 630, "320ms", 4, 9, 5120},
        {20480, 129, 1280, "1280ms", 16, 16, 20480},
    };
    return rows[static_cast<int>(value)];
}

} // namespace

int StreamingChunkSize::chunkSamples() const noexcept {
    return rowOf(value_).chunkSamples;
}
int StreamingChunkSize::melFrames() const noexcept {
    return rowOf(value_).melFrames;
}
int StreamingChunkSize::durationMs() const noexcept {
    return rowOf(value_).durationMs;
}
std::string StreamingChunkSize::modelSubdirectory() const {
    return rowOf(value_).subdirectory;
}
int StreamingChunkSize::validOutputLen() const noexcept {
    return rowOf(value_).validOutputLen;
}
int StreamingChunkSize::preCacheSize() const noexcept {
    return rowOf(value_).preCacheSize;
}
int StreamingChunkSize::shiftSamples() const noexcept {
    return rowOf(value_).shiftSamples;
}

// Time advanced per chunk divided by the frames decoded from it: 1280 samples over 2 frames give
// 40 ms, while 5120 over 4 and 20480 over 16 both give 80 ms.
int StreamingChunkSize::frameDurationMs() const noexcept {
    const float ms = static_cast<float>(shiftSamples()) * 1000.0F / static_cast<float>(validOutputLen() * 16000);
    return static_cast<int>(std::lround(ms));
}

Repo StreamingChunkSize::repo() const {
    switch (value_) {
    case ms160:
        return Repo::parakeetEou160;
    case ms320:
        return Repo::parakeetEou320;
    case ms1280:
        // Leaves the switch so that the final return serves this case and the function has a
        // result on every path.
        break;
    }
    return Repo::parakeetEou1280;
}

} // namespace sonvale

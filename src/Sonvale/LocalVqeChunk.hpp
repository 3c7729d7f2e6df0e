#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace sonvale {

// Block size the LocalVQE enhancement model consumes: live audio or batch processing.
enum class LocalVqeChunk { realtime16ms, batch256ms };

inline constexpr std::array<LocalVqeChunk, 2> kAllLocalVqeChunks{LocalVqeChunk::realtime16ms,
                                                                 LocalVqeChunk::batch256ms};

// "16ms", "256ms".
constexpr std::string_view rawValue(LocalVqeChunk chunk) noexcept {
    return chunk == LocalVqeChunk::realtime16ms ? "16ms" : "256ms";
}

// The chunk of a raw value; none for any other text.
constexpr std::optional<LocalVqeChunk> localVqeChunk(std::string_view raw) noexcept {
    for (const auto chunk : kAllLocalVqeChunks)
        if (rawValue(chunk) == raw)
            return chunk;
    return std::nullopt;
}

// 16 kHz samples in one model call: 256 (16 ms) or 4,096 (256 ms).
constexpr int samplesPerCall(LocalVqeChunk chunk) noexcept {
    return chunk == LocalVqeChunk::realtime16ms ? 256 : 4096;
}

// 256-sample hops in one model call.
constexpr int framesPerCall(LocalVqeChunk chunk) noexcept {
    return samplesPerCall(chunk) / 256;
}

} // namespace sonvale

#pragma once

#include <string_view>

namespace sonvale {

// Chunk size the LocalVQE enhancement model consumes: live audio or batch processing.
enum class LocalVqeChunk { realtime16ms, batch256ms };

// "16ms", "256ms".
constexpr std::string_view rawValue(LocalVqeChunk chunk) noexcept {
    return chunk == LocalVqeChunk::realtime16ms ? "16ms" : "256ms";
}

} // namespace sonvale

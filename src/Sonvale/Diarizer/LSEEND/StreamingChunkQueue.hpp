#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sonvale {

// A queue of floats read in overlapping chunks: each chunk reads its core plus the context around it,
// and reading advances past the core only, so the context is read again by the next chunk. Reads never
// move data; the consumed values are dropped only when an append would outgrow the buffer. Lengths
// are in frames of `stride` values. The right context may be negative (chunks then overlap less than a
// core), as long as the whole context is not.
class StreamingChunkQueue {
public:
    StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength, std::int64_t rightContextLength,
                        std::int64_t stride);

    void append(std::span<const float> values);
    void append(std::int64_t count, float value);

    // The next chunk's core with its context; none until that much is unread.
    std::optional<std::vector<float>> popNextChunk();
    // Every whole chunk at once: their cores back to back with the context around the whole run.
    std::optional<std::vector<float>> popAllChunks();
    // Empty apart from the left context's zeros.
    void reset();

    std::int64_t readyChunks() const;
    std::int64_t unreadFloats() const { return static_cast<std::int64_t>(buffer_.size()) - head_; }
    bool hasChunk() const { return unreadFloats() >= paddedChunkFloats_; }
    bool isEmpty() const { return buffer_.empty(); }

    std::int64_t stride() const { return stride_; }
    std::int64_t contextFloats() const { return contextFloats_; }
    std::int64_t chunkFloats() const { return chunkFloats_; }
    std::int64_t paddedChunkFloats() const { return paddedChunkFloats_; }
    std::int64_t leftContextFloats() const { return leftContextFloats_; }

private:
    void makeRoomFor(std::size_t count);
    std::vector<float> take(std::int64_t count, std::int64_t advance);

    std::int64_t stride_;
    std::int64_t contextFloats_;
    std::int64_t chunkFloats_;
    std::int64_t paddedChunkFloats_;
    std::int64_t leftContextFloats_;
    std::int64_t head_ = 0;
    std::vector<float> buffer_;
};

} // namespace sonvale

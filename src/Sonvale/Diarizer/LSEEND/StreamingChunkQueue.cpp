/*
 * Buffers floats in one vector in which head_ marks the first unread value. Appends go to the end,
 * and take() copies values out and moves head_ by the cores only, leaving the context unread for
 * the next chunk.
 */
#include "Sonvale/Diarizer/LSEEND/StreamingChunkQueue.hpp"

#include <algorithm>

namespace sonvale {

// Chunk 10, left 2, right 1 and stride 4 give a core of 40 floats, a context of 12 and 52 per
// read. The 8 leading zeros stand in for the left context that the first chunk lacks.
StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                                         std::int64_t rightContextLength, std::int64_t stride)
    : stride_(stride), contextFloats_((leftContextLength + rightContextLength) * stride),
      chunkFloats_(chunkLength * stride), paddedChunkFloats_(chunkFloats_ + contextFloats_),
      leftContextFloats_(leftContextLength * stride) {
    buffer_.reserve(static_cast<std::size_t>(2 * std::max<std::int64_t>(paddedChunkFloats_, 1)));
    buffer_.assign(static_cast<std::size_t>(leftContextFloats_), 0.0f);
}

// With head_ at 0 there is nothing to drop, and the insert that follows grows the vector.
void StreamingChunkQueue::makeRoomFor(std::size_t count) {
    if (buffer_.size() + count <= buffer_.capacity() || head_ == 0)
        return;
    buffer_.erase(buffer_.begin(), buffer_.begin() + head_);
    head_ = 0;
}

void StreamingChunkQueue::append(std::span<const float> values) {
    makeRoomFor(values.size());
    buffer_.insert(buffer_.end(), values.begin(), values.end());
}

void StreamingChunkQueue::append(std::int64_t count, float value) {
    if (count <= 0)
        return;
    makeRoomFor(static_cast<std::size_t>(count));
    buffer_.insert(buffer_.end(), static_cast<std::size_t>(count), value);
}

// The caller must have checked that `count` values are unread.
std::vector<float> StreamingChunkQueue::take(std::int64_t count, std::int64_t advance) {
    const auto first = buffer_.begin() + head_;
    std::vector<float> values(first, first + count);
    head_ += advance;
    return values;
}

std::optional<std::vector<float>> StreamingChunkQueue::popNextChunk() {
    if (!hasChunk())
        return std::nullopt;
    return take(paddedChunkFloats_, chunkFloats_);
}

std::optional<std::vector<float>> StreamingChunkQueue::popAllChunks() {
    const std::int64_t chunks = readyChunks();
    if (!hasChunk() || chunks < 1)
        return std::nullopt;
    // Continuing the constructor's example, 95 unread floats hold (95 - 12) / 40 = 2 chunks: 92
    // are read, head_ moves by 80 and 15 stay unread.
    return take(chunks * chunkFloats_ + contextFloats_, chunks * chunkFloats_);
}

void StreamingChunkQueue::reset() {
    head_ = 0;
    buffer_.clear();
    buffer_.assign(static_cast<std::size_t>(leftContextFloats_), 0.0f);
}

// The clamp covers a queue holding less than its context, where the difference is negative.
std::int64_t StreamingChunkQueue::readyChunks() const {
    if (chunkFloats_ <= 0)
        return 0;
    return std::max<std::int64_t>(0, (unreadFloats() - contextFloats_) / chunkFloats_);
}

} // namespace sonvale

#include "platform/ml/runtime/FloatBufferCache.hpp"

#include "platform/ml/runtime/PredictionMemoryBudget.hpp"

namespace sonvale::platform::ml {

namespace {
thread_local bool recycling = false;
} // namespace

FloatBufferCache::FloatBufferCache(std::size_t limit) : limit_(limit) {}

FloatBufferCache &FloatBufferCache::shared() {
    static FloatBufferCache cache;
    return cache;
}

std::vector<float> FloatBufferCache::take(std::size_t count) {
    if (count >= kSmallest) {
        std::lock_guard lock(mutex_);
        const auto found = buffers_.find(count);
        if (found != buffers_.end()) {
            std::vector<float> buffer = std::move(found->second);
            buffers_.erase(found);
            cached_ -= count;
            return buffer;
        }
    }
    return std::vector<float>(count);
}

void FloatBufferCache::give(std::vector<float> buffer) {
    const std::size_t count = buffer.size();
    if (count < kSmallest || buffer.capacity() != count)
        return;
    std::lock_guard lock(mutex_);
    if (cached_ + count > limit_ || buffers_.count(count) >= kBuffersPerSize)
        return;
    cached_ += count;
    buffers_.emplace(count, std::move(buffer));
}

void FloatBufferCache::clear() {
    std::multimap<std::size_t, std::vector<float>> released;
    {
        std::lock_guard lock(mutex_);
        released.swap(buffers_);
        cached_ = 0;
    }
}

FloatBufferCache::RecyclingScope::RecyclingScope() : previous_(recycling) {
    recycling = true;
}

FloatBufferCache::RecyclingScope::~RecyclingScope() {
    recycling = previous_;
}

bool FloatBufferCache::recyclingOnThisThread() noexcept {
    return recycling;
}

std::size_t FloatBufferCache::cachedFloats() const {
    std::lock_guard lock(mutex_);
    return cached_;
}

std::vector<float> outputFloats(std::int64_t count) {
    PredictionMemoryBudget::admit(count, sizeof(float));
    return FloatBufferCache::shared().take(static_cast<std::size_t>(count));
}

} // namespace sonvale::platform::ml

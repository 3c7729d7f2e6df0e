#include "platform/ml/runtime/FloatBufferCache.hpp"

#include "platform/ml/runtime/PredictionMemoryBudget.hpp"

namespace sonvale::platform::ml {

namespace {
thread_local bool recycling = false;

// Whether a buffer of this capacity may serve a request: not more than half again as large.
bool fits(std::size_t capacity, std::size_t count) {
    return capacity <= count + count / 2;
}
} // namespace

FloatBufferCache::FloatBufferCache(std::size_t limit, std::size_t predictionLimit)
    : limit_(limit), predictionLimit_(predictionLimit) {}

FloatBufferCache &FloatBufferCache::shared() {
    static FloatBufferCache cache;
    return cache;
}

std::vector<float> FloatBufferCache::take(std::size_t count) {
    if (count >= kSmallest) {
        std::unique_lock lock(mutex_);
        const auto found = buffers_.lower_bound(count);
        if (found != buffers_.end() && fits(found->first, count)) {
            std::vector<float> buffer = std::move(found->second);
            cached_ -= found->first;
            buffers_.erase(found);
            lock.unlock();
            buffer.resize(count); // within its capacity: no new memory
            return buffer;
        }
    }
    return std::vector<float>(count);
}

void FloatBufferCache::give(std::vector<float> buffer) {
    const std::size_t capacity = buffer.capacity();
    if (capacity < kSmallest)
        return;
    std::lock_guard lock(mutex_);
    if (cached_ + capacity > currentLimit() || buffers_.count(capacity) >= kBuffersPerSize)
        return;
    cached_ += capacity;
    buffers_.emplace(capacity, std::move(buffer));
}

void FloatBufferCache::predictionStarted() {
    std::lock_guard lock(mutex_);
    ++runningPredictions_;
}

void FloatBufferCache::predictionEnded() {
    std::vector<std::vector<float>> released;
    {
        std::lock_guard lock(mutex_);
        --runningPredictions_;
        released = trimmedToLimit();
    }
}

std::vector<std::vector<float>> FloatBufferCache::trimmedToLimit() {
    std::vector<std::vector<float>> released;
    while (cached_ > limit_) {
        const auto largest = std::prev(buffers_.end());
        cached_ -= largest->first;
        released.push_back(std::move(largest->second));
        buffers_.erase(largest);
    }
    return released;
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
    if (!previous_)
        FloatBufferCache::shared().predictionStarted();
    recycling = true;
}

FloatBufferCache::RecyclingScope::~RecyclingScope() {
    recycling = previous_;
    if (!previous_)
        FloatBufferCache::shared().predictionEnded();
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

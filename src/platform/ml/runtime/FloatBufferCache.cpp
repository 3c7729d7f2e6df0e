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
    if (count < kSmallest)
        return std::vector<float>(count);
    std::vector<float> buffer;
    Released released;
    {
        std::lock_guard lock(mutex_);
        taken_ += count;
        const auto found = buffers_.lower_bound(count);
        if (found != buffers_.end() && fits(found->first, count)) {
            buffer = std::move(found->second.buffer);
            cached_ -= found->first;
            buffers_.erase(found);
        }
        released = agedOut();
    }
    buffer.resize(count); // a recycled buffer stays within its capacity: no new memory
    return buffer;
}

void FloatBufferCache::give(std::vector<float> buffer) {
    const std::size_t capacity = buffer.capacity();
    if (capacity < kSmallest)
        return;
    std::lock_guard lock(mutex_);
    if (cached_ + capacity > currentLimit() || buffers_.count(capacity) >= kBuffersPerSize)
        return;
    cached_ += capacity;
    buffers_.emplace(capacity, Cached{std::move(buffer), taken_});
}

void FloatBufferCache::predictionStarted() {
    std::lock_guard lock(mutex_);
    ++runningPredictions_;
}

void FloatBufferCache::predictionEnded() {
    Released released;
    {
        std::lock_guard lock(mutex_);
        --runningPredictions_;
        released = trimmedToLimit();
    }
}

FloatBufferCache::Released FloatBufferCache::trimmedToLimit() {
    Released released;
    while (cached_ > currentLimit()) {
        const auto largest = std::prev(buffers_.end());
        cached_ -= largest->first;
        released.push_back(std::move(largest->second.buffer));
        buffers_.erase(largest);
    }
    return released;
}

FloatBufferCache::Released FloatBufferCache::agedOut() {
    Released released;
    for (auto entry = buffers_.begin(); entry != buffers_.end() && cached_ > limit_;) {
        if (taken_ - entry->second.takenBefore > 2 * std::uint64_t{entry->first}) {
            cached_ -= entry->first;
            released.push_back(std::move(entry->second.buffer));
            entry = buffers_.erase(entry);
        } else {
            ++entry;
        }
    }
    return released;
}

void FloatBufferCache::clear() {
    std::multimap<std::size_t, Cached> released;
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

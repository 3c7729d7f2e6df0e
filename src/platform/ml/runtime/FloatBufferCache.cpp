#include "platform/ml/runtime/FloatBufferCache.hpp"

#include "platform/ml/runtime/PredictionMemoryBudget.hpp"

#include <algorithm>

namespace sonvale::platform::ml {

namespace {
thread_local bool recycling = false;

// Whether a buffer of this capacity may serve a request: not more than half again as large.
bool fits(std::size_t capacity, std::size_t count) {
    return capacity <= count + count / 2;
}
} // namespace

FloatBufferCache::FloatBufferCache(std::size_t limit, std::size_t predictionLimit)
    : limit_(limit), predictionLimit_(predictionLimit) {
    spareNodes_.reserve(kBuffersPerSize);
    small_.reserve(kSmallBuffers);
}

FloatBufferCache &FloatBufferCache::shared() {
    // Never destroyed: tensors held by other statics (a model kept for the whole process, say) give their
    // buffers back while the process exits, after this function's statics would be gone.
    static FloatBufferCache *const cache = new FloatBufferCache;
    return *cache;
}

std::vector<float> FloatBufferCache::take(std::size_t count) {
    if (count < kSmallest)
        return takeSmall(count);
    std::vector<float> buffer;
    Released released;
    {
        std::lock_guard lock(mutex_);
        taken_ += count;
        const auto found = buffers_.lower_bound(count);
        if (found != buffers_.end() && fits(found->first, count)) {
            cached_ -= found->first;
            auto node = buffers_.extract(found);
            buffer = std::move(node.mapped().buffer);
            if (spareNodes_.size() < spareNodes_.capacity())
                spareNodes_.push_back(std::move(node));
        }
        released = agedOut();
    }
    buffer.resize(count); // a recycled buffer stays within its capacity: no new memory
    return buffer;
}

void FloatBufferCache::give(std::vector<float> buffer) {
    const std::size_t capacity = buffer.capacity();
    if (capacity < kSmallest) {
        giveSmall(std::move(buffer));
        return;
    }
    std::lock_guard lock(mutex_);
    if (cached_ + capacity > currentLimit() || buffers_.count(capacity) >= kBuffersPerSize)
        return;
    cached_ += capacity;
    if (spareNodes_.empty()) {
        buffers_.emplace(capacity, Cached{std::move(buffer), taken_});
        return;
    }
    auto node = std::move(spareNodes_.back());
    spareNodes_.pop_back();
    node.key() = capacity;
    node.mapped() = Cached{std::move(buffer), taken_};
    buffers_.insert(std::move(node));
}

std::vector<float> FloatBufferCache::takeSmall(std::size_t count) {
    std::vector<float> buffer;
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(small_.begin(), small_.end(), [count](const std::vector<float> &kept) {
            return kept.capacity() >= count && fits(kept.capacity(), count);
        });
        if (found != small_.end()) {
            buffer = std::move(*found);
            small_.erase(found); // the others keep their order, oldest first
        }
    }
    if (buffer.capacity() == 0)
        return std::vector<float>(count);
    // Zeroed like a new one: small buffers were always handed out fresh, and zeroing them costs little.
    buffer.assign(count, 0.0f);
    return buffer;
}

void FloatBufferCache::giveSmall(std::vector<float> buffer) {
    if (buffer.capacity() == 0)
        return;
    std::vector<float> evicted; // freed once the lock is released
    std::lock_guard lock(mutex_);
    // A full shelf lets go of the buffer kept longest: sizes no one takes any more make way, and the
    // buffers a steady stream of predictions takes and gives back every time stay.
    if (small_.size() == kSmallBuffers) {
        evicted = std::move(small_.front());
        small_.erase(small_.begin());
    }
    small_.push_back(std::move(buffer));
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
    std::vector<std::vector<float>> releasedSmall;
    {
        std::lock_guard lock(mutex_);
        released.swap(buffers_);
        cached_ = 0;
        for (auto &buffer : small_)
            releasedSmall.push_back(std::move(buffer));
        small_.clear();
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

std::size_t FloatBufferCache::cachedSmallBuffers() const {
    std::lock_guard lock(mutex_);
    return small_.size();
}

std::vector<float> outputFloats(std::int64_t count) {
    PredictionMemoryBudget::admit(count, sizeof(float));
    return FloatBufferCache::shared().take(static_cast<std::size_t>(count));
}

} // namespace sonvale::platform::ml

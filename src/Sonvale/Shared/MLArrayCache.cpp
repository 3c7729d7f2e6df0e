/*
 * Lends arrays out and takes them back through a map from shape and element type to a list, with
 * one mutex held for the whole of each operation. getArray pops from a key's list or allocates,
 * returnArray pushes while the key's budget allows, and prewarm fills lists ahead of use. A list
 * that runs empty keeps its key, which goes on counting when the budget is divided, until clear.
 */
#include "Sonvale/Shared/MLArrayCache.hpp"

#include "Sonvale/Shared/ANEMemoryUtils.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "platform/core/Error.hpp"

#include <algorithm>
#include <functional>

namespace sonvale {

namespace {

// The result depends on the order of calls, so shapes {1, 80} and {80, 1} normally hash apart.
void combine(std::size_t &seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace

std::size_t MLArrayCache::CacheKeyHash::operator()(const CacheKey &key) const noexcept {
    std::size_t seed = std::hash<std::size_t>{}(key.shape.size());
    for (std::int64_t dimension : key.shape)
        combine(seed, std::hash<std::int64_t>{}(dimension));
    combine(seed, std::hash<int>{}(static_cast<int>(key.dataType)));
    return seed;
}

platform::ml::MLMultiArray MLArrayCache::getArray(const std::vector<std::int64_t> &shape,
                                                  MLMultiArrayDataType dataType) {
    std::lock_guard lock(mutex_);
    if (auto found = cache_.find({shape, dataType}); found != cache_.end() && !found->second.empty()) {
        MLMultiArray array = std::move(found->second.back());
        found->second.pop_back();
        return array;
    }
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

// Call with mutex_ held. With a maximum of 100, one key may hold 100 arrays and three keys 33
// each; with more than 100 keys the division gives 0 and returnArray keeps nothing.
std::size_t MLArrayCache::budgetPerKey() const noexcept {
    return cache_.size() < 2 ? maxCacheSize_ : maxCacheSize_ / cache_.size();
}

void MLArrayCache::returnArray(const MLMultiArray &array) {
    std::lock_guard lock(mutex_);
    // Taken before the array's own key is added, so the first array of a second key is still
    // judged by the budget for one key.
    const std::size_t budget = budgetPerKey();
    CacheKey key{array.shape(), array.dataType()};
    auto found = cache_.find(key);
    const std::size_t held = found == cache_.end() ? 0 : found->second.size();
    if (held >= budget)
        return; // over budget: the array goes with its last user
    cache_[std::move(key)].push_back(array);
}

void MLArrayCache::prewarm(const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>> &shapes) {
    // Also keeps the division below from dividing by zero.
    if (shapes.empty())
        return;
    std::lock_guard lock(mutex_);
    // With a maximum of 100, 4 entries get min(25, 5) = 5 arrays each and 40 entries get 2.
    const std::size_t perEntry = std::min<std::size_t>(maxCacheSize_ / shapes.size(), 5);
    for (const auto &[shape, dataType] : shapes) {
        // Built aside and moved in only once complete, so a failure midway leaves the key's
        // present list alone.
        std::vector<MLMultiArray> arrays;
        try {
            for (std::size_t i = 0; i < perEntry; ++i)
                arrays.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
        } catch (...) {
            // Prewarming only saves later allocations; getArray will report the failure to whoever needs it.
            AppLogger("MLArrayCache")
                .warning("Prewarming arrays failed: " + platform::describe(std::current_exception()));
            continue;
        }
        cache_[{shape, dataType}] = std::move(arrays);
    }
}

void MLArrayCache::clear() {
    std::lock_guard lock(mutex_);
    cache_.clear();
}

std::size_t MLArrayCache::cachedArrayCount(const std::vector<std::int64_t> &shape,
                                           MLMultiArrayDataType dataType) const {
    std::lock_guard lock(mutex_);
    const auto found = cache_.find({shape, dataType});
    return found == cache_.end() ? 0 : found->second.size();
}

MLArrayCache &sharedMLArrayCache() {
    static MLArrayCache cache(100);
    return cache;
}

} // namespace sonvale

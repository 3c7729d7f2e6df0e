#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sonvale {

// Arrays a recognizer has finished with, kept by shape and element type so that the next chunk of audio
// can take one instead of allocating. About `maxCacheSize` arrays are kept in all: each key may hold
// maxCacheSize ÷ (number of keys), or maxCacheSize while there is at most one key. Keys that held more
// before others appeared keep what they have.
//
// Operations run one at a time. An array handed out belongs to the caller until it is returned; the
// cache never clears it, so it holds whatever its last user left.
class MLArrayCache {
public:
    using MLMultiArray = platform::ml::MLMultiArray;
    using MLMultiArrayDataType = platform::ml::MLMultiArrayDataType;

    struct CacheKey {
        std::vector<std::int64_t> shape;
        MLMultiArrayDataType dataType;
        bool operator==(const CacheKey &) const = default;
    };
    struct CacheKeyHash {
        std::size_t operator()(const CacheKey &key) const noexcept;
    };

    explicit MLArrayCache(std::size_t maxCacheSize = 100) : maxCacheSize_(maxCacheSize) {}

    // The most recently returned array of this shape and type, else a new zeroed aligned one (whose
    // allocation failure is thrown).
    MLMultiArray getArray(const std::vector<std::int64_t> &shape, MLMultiArrayDataType dataType);
    // Keeps the array for a later getArray of its shape and type, or drops it when its key is full.
    void returnArray(const MLMultiArray &array);
    // Replaces each entry's arrays with min(maxCacheSize ÷ entries, 5) new zeroed ones. An entry whose
    // arrays cannot be allocated keeps what it had; the failure is logged.
    void prewarm(const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>> &shapes);
    void clear();

    // How many arrays are kept for this shape and type.
    std::size_t cachedArrayCount(const std::vector<std::int64_t> &shape, MLMultiArrayDataType dataType) const;

private:
    std::size_t budgetPerKey() const noexcept;

    std::size_t maxCacheSize_;
    mutable std::mutex mutex_;
    std::unordered_map<CacheKey, std::vector<MLMultiArray>, CacheKeyHash> cache_;
};

// The process-wide cache (maxCacheSize 100), created on first use.
MLArrayCache &sharedMLArrayCache();

} // namespace sonvale

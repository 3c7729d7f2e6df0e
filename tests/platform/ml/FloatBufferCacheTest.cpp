#include "platform/ml/runtime/FloatBufferCache.hpp"
#include "platform/ml/runtime/Tensor.hpp"

#include <gtest/gtest.h>

namespace sonvale::platform::ml {
namespace {

constexpr std::size_t kLarge = FloatBufferCache::kSmallest;

TEST(FloatBufferCache, HandsBackALargeBufferOfTheSameSizeOnly) {
    FloatBufferCache cache;
    std::vector<float> first = cache.take(kLarge);
    EXPECT_EQ(first, std::vector<float>(kLarge, 0.0f)) << "fresh buffers are zeroed";
    first[5] = 7.0f;
    const float *storage = first.data();
    cache.give(std::move(first));
    EXPECT_EQ(cache.cachedFloats(), kLarge);
    EXPECT_EQ(cache.take(kLarge + 1).size(), kLarge + 1) << "another size is allocated anew";
    const std::vector<float> again = cache.take(kLarge);
    EXPECT_EQ(again.data(), storage);
    EXPECT_EQ(cache.cachedFloats(), 0u);
}

TEST(FloatBufferCache, KeepsNeitherSmallBuffersNorMoreThanItsLimit) {
    FloatBufferCache cache(2 * kLarge);
    cache.give(std::vector<float>(kLarge - 1));
    EXPECT_EQ(cache.cachedFloats(), 0u);
    for (int k = 0; k < 3; ++k)
        cache.give(std::vector<float>(kLarge));
    EXPECT_EQ(cache.cachedFloats(), 2 * kLarge);
    cache.clear();
    EXPECT_EQ(cache.cachedFloats(), 0u);
}

TEST(FloatBufferCache, KeepsOnlyAFewBuffersOfOneSize) {
    // A size handed back on every prediction but never taken again must not fill the cache.
    FloatBufferCache cache;
    for (std::size_t k = 0; k < 3 * FloatBufferCache::kBuffersPerSize; ++k)
        cache.give(std::vector<float>(kLarge));
    EXPECT_EQ(cache.cachedFloats(), FloatBufferCache::kBuffersPerSize * kLarge);
    cache.give(std::vector<float>(kLarge + 1));
    EXPECT_EQ(cache.cachedFloats(), FloatBufferCache::kBuffersPerSize * kLarge + kLarge + 1) << "other sizes still fit";
}

TEST(FloatBufferCache, OnlyTensorsMadeInARecyclingScopeGiveTheirBuffersBack) {
    FloatBufferCache &cache = FloatBufferCache::shared();
    cache.clear();
    const Shape shape{static_cast<std::int64_t>(kLarge)};
    { const Tensor constant = Tensor::floats(mil::DType::fp32, shape, std::vector<float>(kLarge)); }
    EXPECT_EQ(cache.cachedFloats(), 0u);
    {
        Tensor made;
        {
            const FloatBufferCache::RecyclingScope scope;
            made = Tensor::floats(mil::DType::fp32, shape, std::vector<float>(kLarge));
        }
        const Tensor sharing = made.reshaped({1, static_cast<std::int64_t>(kLarge)});
        made = Tensor();
        EXPECT_EQ(cache.cachedFloats(), 0u) << "a tensor still shares the buffer";
    }
    EXPECT_EQ(cache.cachedFloats(), kLarge);
    cache.clear();
}

} // namespace
} // namespace sonvale::platform::ml

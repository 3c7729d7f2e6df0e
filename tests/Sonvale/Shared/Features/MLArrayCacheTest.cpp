/*
 * Checks how MLArrayCache reuses arrays and limits how many it keeps. Arrays are filed under shape
 * and data type: getArray hands out a cached one or allocates, returnArray puts one back, and
 * prewarm stocks shapes ahead of use. The budget given to the constructor is divided evenly among
 * the keys in use, and that share decides whether a returned array is kept.
 */
#include "Sonvale/Shared/MLArrayCache.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <vector>

using sonvale::MLArrayCache;
using sonvale::platform::ml::MLMultiArray;
using Type = sonvale::platform::ml::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;

namespace {

// Returns newly allocated arrays that never came from the cache, so a test can offer a key more
// arrays than were handed out.
void returnNew(MLArrayCache &cache, const Shape &shape, int count) {
    for (int i = 0; i < count; ++i)
        cache.returnArray(MLMultiArray(shape, Type::float32));
}

} // namespace

TEST(MLArrayCache, HandsBackTheReturnedArrayWithItsData) {
    MLArrayCache cache;
    MLMultiArray first = cache.getArray({1, 240000}, Type::float32);
    EXPECT_EQ(first.strides(), (Shape{240000, 1}));
    EXPECT_EQ(first.value(7), 0.0);
    first.setValue(7, 3.0);
    cache.returnArray(first);
    const MLMultiArray again = cache.getArray({1, 240000}, Type::float32);
    EXPECT_TRUE(again.sharesStorageWith(first));
    // Reused arrays are not cleared, so a caller that needs zeros has to write them itself.
    EXPECT_EQ(again.value(7), 3.0);
    // Another type is another key.
    EXPECT_FALSE(cache.getArray({1, 240000}, Type::float16).sharesStorageWith(first));

    cache.returnArray(again);
    cache.clear();
    // Because first still holds the old storage, a new allocation cannot land at the same address
    // and pass for the cached array.
    EXPECT_FALSE(cache.getArray({1, 240000}, Type::float32).sharesStorageWith(first));
}

TEST(MLArrayCache, ReturnsAreBoundedByTheBudgetPerKey) {
    MLArrayCache cache(100);
    returnNew(cache, {1}, 101);
    EXPECT_EQ(cache.cachedArrayCount({1}, Type::float32), 100u);

    MLArrayCache shared(100);
    returnNew(shared, {1}, 40);
    returnNew(shared, {2}, 1);
    returnNew(shared, {3}, 1);
    // The fourth key lowers the share to 25, so 5 of these 30 arrays are turned away.
    returnNew(shared, {4}, 30);
    EXPECT_EQ(shared.cachedArrayCount({4}, Type::float32), 25u); // 100 / 4 keys
    returnNew(shared, {1}, 1);
    EXPECT_EQ(shared.cachedArrayCount({1}, Type::float32), 40u); // kept from before, no more taken
    MLArrayCache::CacheKeyHash hash;
    EXPECT_EQ(hash({{1, 2}, Type::float32}), hash({{1, 2}, Type::float32}));
}

TEST(MLArrayCache, PrewarmGivesEachShapeItsShareUpToFive) {
    auto entries = [](int count) {
        std::vector<std::pair<Shape, Type>> shapes;
        for (int i = 1; i <= count; ++i)
            shapes.push_back({{i}, Type::float32});
        return shapes;
    };
    struct Case {
        int shapes;
        std::size_t each;
    };
    // The count is the smaller of 5 and the budget divided by the shapes: 100 / 1 is cut to 5, 100
    // / 30 gives 3, and 100 / 101 gives 0.
    for (auto [shapes, each] : {Case{1, 5}, {30, 3}, {101, 0}}) {
        MLArrayCache cache(100);
        cache.prewarm(entries(shapes));
        EXPECT_EQ(cache.cachedArrayCount({1}, Type::float32), each) << shapes;
        EXPECT_EQ(cache.cachedArrayCount({shapes}, Type::float32), each) << shapes;
    }

    MLArrayCache cache(100);
    returnNew(cache, {1}, 12);
    // Prewarming sets the count rather than adding to it: the 12 arrays already there come down to
    // 5. An empty list leaves the cache as it is.
    cache.prewarm(entries(1));
    EXPECT_EQ(cache.cachedArrayCount({1}, Type::float32), 5u);
    cache.prewarm({});
    EXPECT_EQ(cache.cachedArrayCount({1}, Type::float32), 5u);
}

TEST(MLArrayCache, PrewarmSkipsAnEntryItCannotAllocateAndSaysSo) {
    sonvale::testing::LogCapture log;
    MLArrayCache cache(100);
    // A negative dimension cannot be allocated. Prewarm logs that and goes on to the next entry,
    // while getArray, which owes its caller an array, throws.
    cache.prewarm({{{-1}, Type::float32}, {{8}, Type::float32}});
    EXPECT_EQ(cache.cachedArrayCount({-1}, Type::float32), 0u);
    EXPECT_EQ(cache.cachedArrayCount({8}, Type::float32), 5u);
    EXPECT_TRUE(log.containsFragment("Prewarming arrays failed"));
    EXPECT_THROW(cache.getArray({-1}, Type::float32), std::exception);
}

TEST(MLArrayCache, SharedCacheIsOneInstance) {
    EXPECT_EQ(&sonvale::sharedMLArrayCache(), &sonvale::sharedMLArrayCache());
}

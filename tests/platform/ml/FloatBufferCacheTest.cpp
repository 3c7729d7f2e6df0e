/*
 * Pins down when a float buffer handed back with give is returned by a later take, and when it is
 * freed. Large buffers are counted in floats against a lasting limit and a higher one that applies
 * between predictionStarted and predictionEnded; small ones sit on a separate shelf limited by
 * number. Since moving a vector keeps its storage, the tests compare data() pointers to tell a
 * recycled buffer from a new one. The last test follows the same cycle through Tensor, whose
 * storage goes back when its last holder is gone.
 */
#include "platform/ml/runtime/FloatBufferCache.hpp"
#include "platform/ml/runtime/Tensor.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <set>

namespace sonvale::platform::ml {
namespace {

// The smallest size that counts as large; one float less goes to the small shelf.
constexpr std::size_t kLarge = FloatBufferCache::kSmallest;

TEST(FloatBufferCache, HandsBackABufferForItsOwnSizeOrOneUpToAThirdSmaller) {
    FloatBufferCache cache;
    std::vector<float> first = cache.take(3 * kLarge);
    EXPECT_EQ(first, std::vector<float>(3 * kLarge, 0.0f)) << "fresh buffers are zeroed";
    first[5] = 7.0f;
    const float *storage = first.data();
    cache.give(std::move(first));
    EXPECT_EQ(cache.cachedFloats(), 3 * kLarge);
    // The cached buffer is still alive here, so a new allocation cannot have its address by
    // chance.
    EXPECT_NE(cache.take(3 * kLarge + 1).data(), storage) << "a larger size is allocated anew";
    EXPECT_NE(cache.take(2 * kLarge - 1).data(), storage) << "a buffer over half again as large is kept";
    // 3 units are exactly one and a half times 2, the most a buffer may exceed the request; the
    // request one float smaller, just above, was refused it.
    std::vector<float> smaller = cache.take(2 * kLarge);
    EXPECT_EQ(smaller.data(), storage);
    EXPECT_EQ(smaller.size(), 2 * kLarge);
    EXPECT_EQ(smaller[5], 7.0f) << "a recycled buffer is not cleared";
    EXPECT_EQ(cache.cachedFloats(), 0u);

    // The vector now has 2 units of size but still 3 of capacity, and counting by size would
    // understate the memory held.
    cache.give(std::move(smaller));
    EXPECT_EQ(cache.cachedFloats(), 3 * kLarge) << "counted by capacity";
    const std::vector<float> whole = cache.take(3 * kLarge);
    EXPECT_EQ(whole.data(), storage);
    EXPECT_EQ(whole.size(), 3 * kLarge);
}

TEST(FloatBufferCache, HoldsUpToItsPredictionLimitWhileAPredictionRunsAndIsTrimmedAfter) {
    // The first argument is the lasting limit, the second the one during a prediction. Three
    // buffers of 2 and one of 1 make 7; another 2 would make 9, past 8, and is dropped.
    FloatBufferCache cache(2 * kLarge, 8 * kLarge);
    cache.predictionStarted();
    for (int k = 0; k < 3; ++k)
        cache.give(std::vector<float>(2 * kLarge));
    std::vector<float> small(kLarge);
    const float *storage = small.data();
    cache.give(std::move(small));
    cache.give(std::vector<float>(2 * kLarge));
    EXPECT_EQ(cache.cachedFloats(), 7 * kLarge) << "the last buffer would pass the prediction limit";
    // Trimming to 2 removes buffers of 2 in turn, 7 to 5 to 3 to 1: at 3 the total is still too
    // high, so the third goes as well.
    cache.predictionEnded();
    EXPECT_EQ(cache.cachedFloats(), kLarge) << "the largest buffers go first";
    EXPECT_EQ(cache.take(kLarge).data(), storage);
    cache.give(std::vector<float>(2 * kLarge));
    cache.give(std::vector<float>(2 * kLarge));
    EXPECT_EQ(cache.cachedFloats(), 2 * kLarge) << "between predictions the lasting limit holds";
}

TEST(FloatBufferCache, FreesABufferBeyondItsLastingLimitOnceTwiceItsSizeIsTakenPastIt) {
    FloatBufferCache cache(2 * kLarge, 16 * kLarge);
    cache.predictionStarted();
    cache.give(std::vector<float>(4 * kLarge));
    // A buffer of 4 is too large to serve a request for 1, so each take passes it by. Eight takes
    // add up to 8, exactly twice its size, and the ninth tips it over.
    for (int k = 0; k < 8; ++k)
        cache.take(kLarge);
    EXPECT_EQ(cache.cachedFloats(), 4 * kLarge) << "taken past by exactly twice its size";
    cache.take(kLarge);
    EXPECT_EQ(cache.cachedFloats(), 0u);
    cache.give(std::vector<float>(2 * kLarge));
    for (int k = 0; k < 9; ++k)
        cache.take(kLarge);
    EXPECT_EQ(cache.cachedFloats(), 2 * kLarge) << "within the lasting limit nothing ages";
    cache.predictionEnded();
}

// On a shelf full of sizes no one takes any more, the few buffers a steady stream of predictions takes
// and gives back every time stay: the shelf lets go of the buffers kept longest.
TEST(FloatBufferCache, AFullShelfKeepsTheBuffersInSteadyUse) {
    FloatBufferCache cache;
    for (std::size_t k = 0; k < FloatBufferCache::kSmallBuffers; ++k)
        cache.give(std::vector<float>(1000 + k));
    const std::size_t sizes[] = {10, 20, 30, 40};
    std::set<const float *> seen;
    for (int prediction = 0; prediction < 20; ++prediction) {
        std::vector<std::vector<float>> taken;
        // The four buffers are held together before any is given back, so a round needs four
        // distinct ones; finding just four addresses after 20 rounds shows that later rounds
        // reused them.
        for (const std::size_t size : sizes) {
            taken.push_back(cache.take(size));
            seen.insert(taken.back().data());
        }
        for (auto &buffer : taken)
            cache.give(std::move(buffer));
    }
    EXPECT_EQ(seen.size(), std::size(sizes)) << "buffers in steady use were let go";
}

TEST(FloatBufferCache, KeepsSmallBuffersApartAndFewAndLargeOnesWithinItsLimit) {
    FloatBufferCache cache(2 * kLarge);
    std::vector<float> small(kLarge - 1, 5.0f);
    const float *storage = small.data();
    cache.give(std::move(small));
    EXPECT_EQ(cache.cachedFloats(), 0u) << "small buffers count against no limit";
    EXPECT_EQ(cache.cachedSmallBuffers(), 1u);
    // Unlike a large buffer, a small one is cleared on reuse: the fives written above must be
    // gone.
    const std::vector<float> again = cache.take(kLarge - 2);
    EXPECT_EQ(again.data(), storage);
    EXPECT_EQ(again, std::vector<float>(kLarge - 2, 0.0f)) << "a recycled small buffer is zeroed";
    EXPECT_EQ(cache.take(kLarge - 1), std::vector<float>(kLarge - 1, 0.0f)) << "a new one too";
    for (std::size_t k = 0; k < 2 * FloatBufferCache::kSmallBuffers; ++k)
        cache.give(std::vector<float>(10 + k));
    EXPECT_EQ(cache.cachedSmallBuffers(), FloatBufferCache::kSmallBuffers);
    const float *newest = nullptr;
    {
        std::vector<float> odd(7);
        newest = odd.data();
        cache.give(std::move(odd));
    }
    // Giving to a full shelf has to displace an older buffer, not refuse the new one.
    EXPECT_EQ(cache.take(7).data(), newest) << "a full shelf still takes the newest buffer";

    for (int k = 0; k < 3; ++k)
        cache.give(std::vector<float>(kLarge));
    EXPECT_EQ(cache.cachedFloats(), 2 * kLarge);
    cache.clear();
    EXPECT_EQ(cache.cachedFloats(), 0u);
    EXPECT_EQ(cache.cachedSmallBuffers(), 0u);
}

TEST(FloatBufferCache, KeepsOnlyAFewBuffersOfOneSize) {
    // A size handed back on every prediction but never taken again must not fill the cache.
    FloatBufferCache cache;
    // The cap per size applies well before any total limit, leaving room for the buffer one float
    // larger below.
    for (std::size_t k = 0; k < 3 * FloatBufferCache::kBuffersPerSize; ++k)
        cache.give(std::vector<float>(kLarge));
    EXPECT_EQ(cache.cachedFloats(), FloatBufferCache::kBuffersPerSize * kLarge);
    cache.give(std::vector<float>(kLarge + 1));
    EXPECT_EQ(cache.cachedFloats(), FloatBufferCache::kBuffersPerSize * kLarge + kLarge + 1) << "other sizes still fit";
}

TEST(FloatBufferCache, OnlyTensorsMadeInARecyclingScopeGiveTheirBuffersBack) {
    FloatBufferCache &cache = FloatBufferCache::shared();
    // The shared cache outlives each test, so it is emptied before counting and again at the end.
    cache.clear();
    const Shape shape{static_cast<std::int64_t>(kLarge)};
    { const Tensor constant = Tensor::floats(mil::DType::fp32, shape, std::vector<float>(kLarge)); }
    EXPECT_EQ(cache.cachedFloats(), 0u);
    {
        Tensor made;
        {
            // The scope matters when the tensor is made, not when it dies: it closes here while
            // the tensor lives on, and the buffer is still recycled later.
            const FloatBufferCache::RecyclingScope scope;
            made = Tensor::floats(mil::DType::fp32, shape, std::vector<float>(kLarge));
        }
        const Tensor sharing = made.reshaped({1, static_cast<std::int64_t>(kLarge)});
        // Dropping the first holder returns nothing, because the reshaped tensor still reads the
        // same storage; recycling it now would let another take overwrite it.
        made = Tensor();
        EXPECT_EQ(cache.cachedFloats(), 0u) << "a tensor still shares the buffer";
    }
    EXPECT_EQ(cache.cachedFloats(), kLarge);
    cache.clear();
}

} // namespace
} // namespace sonvale::platform::ml

/*
 * Pins down the behaviour of a strided numeric array, the conversions between 32-bit and 16-bit
 * floats, and a lookup of feature values by name. The array tests go from layout and memory
 * ownership to rejected arguments and saturating stores. Two of the larger tests use a simple path
 * as the reference for a bulk one: rounding one value checks rounding a buffer, and single-element
 * access checks bulk access. The tests share no state, so they can run in any order.
 */
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/Float16.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModelError.hpp"

#include <gtest/gtest.h>

#include <bit>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace sonvale::platform::ml {
namespace {

using Type = MLMultiArrayDataType;

// The other tests name the element types by enumerator, so a changed number would show up here and
// not there.
TEST(MLMultiArray, DataTypesKeepTheRuntimeRawValues) {
    EXPECT_EQ(static_cast<int>(Type::float16), 65552);
    EXPECT_EQ(static_cast<int>(Type::float32), 65568);
    EXPECT_EQ(static_cast<int>(Type::float64), 65600);
    EXPECT_EQ(static_cast<int>(Type::int32), 131104);
    EXPECT_EQ(static_cast<int>(Type::int8), 131080);
}

// Strides are counted in elements, with the last dimension varying fastest: shape {2, 3, 5} gives
// 5 for a row and 3 * 5 = 15 for a plane. Index 29 is the last element, 1 * 15 + 2 * 5 + 4, and -7
// is exact in all five types, so one expected value serves the whole loop.
TEST(MLMultiArray, OwningArraysAreAlignedZeroedAndDense) {
    for (Type type : {Type::float16, Type::float32, Type::float64, Type::int8, Type::int32}) {
        MLMultiArray array({2, 3, 5}, type);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.dataPointer()) % 64, 0u);
        EXPECT_EQ(array.strides(), (std::vector<std::int64_t>{15, 5, 1}));
        EXPECT_EQ(array.count(), 30);
        EXPECT_EQ(array.byteLength(), 30 * elementSize(type));
        for (std::int64_t i = 0; i < array.count(); ++i)
            ASSERT_EQ(array.value(i), 0.0);
        array.setValue(29, -7);
        EXPECT_EQ(array.value(29), -7.0) << dataTypeName(type);
        EXPECT_TRUE(array.isContiguous());
    }
}

// The count is the product of the dimensions, which is 1 for no dimensions and 0 once a dimension
// is zero. An empty array still has a non-null data pointer, so null can't be used to detect
// emptiness.
TEST(MLMultiArray, RankZeroHoldsOneElementAndEmptyShapesHoldNone) {
    MLMultiArray scalar(std::vector<std::int64_t>{}, Type::float32);
    EXPECT_EQ(scalar.count(), 1);
    scalar.setValue(0, 2.5);
    EXPECT_EQ(scalar.value(0), 2.5);

    MLMultiArray empty({3, 0}, Type::int32);
    EXPECT_EQ(empty.count(), 0);
    EXPECT_EQ(empty.byteLength(), 0u);
    EXPECT_NE(empty.dataPointer(), nullptr);
    EXPECT_THROW(empty.value(0), MLModelError);
}

TEST(MLMultiArray, PaddedRowsAreReadInLogicalOrder) {
    // Two rows of three floats, each row padded to four.
    std::vector<float> memory{1, 2, 3, -1, 4, 5, 6, -1};
    MLMultiArray array(memory.data(), {2, 3}, Type::float32, {4, 1});
    EXPECT_FALSE(array.isContiguous());
    // The length runs from the first element to the last one reachable: 1 * 4 + 2 * 1 + 1 = 7
    // floats. Padding between the rows counts, padding after the last row does not.
    EXPECT_EQ(array.byteLength(), 7 * sizeof(float));
    EXPECT_EQ(array.toFloats(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // Logical index 3 is row 1, column 0, so it lands at offset 4. Offset 3 is padding and must
    // keep its -1.
    array.setValue(3, 40);
    EXPECT_EQ(memory[4], 40.0f);
    EXPECT_EQ(memory[3], -1.0f);
    const std::int64_t at[] = {1, 2};
    EXPECT_EQ(array.value(at), 6.0);
}

// The array and its copy both end with the inner scope, so the count is read after the last owner
// is gone. It must be declared outside that scope because the deallocator captures it by
// reference.
TEST(MLMultiArray, CopiesShareMemoryAndTheDeallocatorRunsOnce) {
    int released = 0;
    auto *memory = new float[4]{};
    {
        MLMultiArray array(memory, {4}, Type::float32, {1}, [&](void *pointer) {
            delete[] static_cast<float *>(pointer);
            ++released;
        });
        MLMultiArray copy = array;
        copy.setValue(2, 9);
        EXPECT_EQ(array.value(2), 9.0);
        EXPECT_TRUE(copy.sharesStorageWith(array));
    }
    EXPECT_EQ(released, 1);
}

// In order: fewer strides than dimensions, a negative stride, a negative dimension, an element
// count of 2^80 that overflows 64 bits, null memory for a non-empty shape, and a type value that
// is no enumerator.
TEST(MLMultiArray, RejectsBadLayouts) {
    float memory[4];
    EXPECT_THROW(MLMultiArray(memory, {2, 2}, Type::float32, {1}), MLModelError);
    EXPECT_THROW(MLMultiArray(memory, {2, 2}, Type::float32, {-2, 1}), MLModelError);
    EXPECT_THROW(MLMultiArray({-1}, Type::float32), MLModelError);
    EXPECT_THROW(MLMultiArray({std::int64_t{1} << 40, std::int64_t{1} << 40}, Type::float32), MLModelError);
    EXPECT_THROW(MLMultiArray(nullptr, {1}, Type::float32, {1}), MLModelError);
    EXPECT_THROW(MLMultiArray({1}, static_cast<Type>(7)), MLModelError);
}

// Out-of-range values clamp to the int8 limits, while fractions are cut towards zero: -5.7 becomes
// -5, not -6.
TEST(MLMultiArray, IntegerStoresSaturate) {
    MLMultiArray array({3}, Type::int8);
    array.setValue(0, 300);
    array.setValue(1, -300);
    array.setValue(2, -5.7);
    EXPECT_EQ(array.toFloats(), (std::vector<float>{127, -128, -5}));
}

TEST(Float16, ConvertsExactlyIncludingSubnormalsAndRoundsToNearestEven) {
    struct Case {
        std::uint16_t half;
        float value;
    };
    for (auto [half, value] : {Case{0x0001, std::ldexp(1.0f, -24)},
                               {0x03FF, std::ldexp(1023.0f, -24)},
                               {0x0400, std::ldexp(1.0f, -14)},
                               {0x3C00, 1.0f},
                               {0xC000, -2.0f},
                               {0x7BFF, 65504.0f},
                               {0x7C00, std::numeric_limits<float>::infinity()},
                               {0x8000, -0.0f}}) {
        // Negative zero compares equal to zero as a float, so its sign is pinned by the reverse
        // check, which compares bits.
        EXPECT_EQ(halfToFloat(half), value) << std::hex << half;
        EXPECT_EQ(floatToHalf(value), half) << value;
    }
    // Halves just above 1 are 2^-10 apart, so 1 + 2^-11 lies midway between 0x3C00 and 0x3C01, and
    // the even pattern wins.
    EXPECT_EQ(floatToHalf(1.0f + std::ldexp(1.0f, -11)), 0x3C00);     // tie goes to even
    EXPECT_EQ(floatToHalf(1.0f + 3 * std::ldexp(1.0f, -11)), 0x3C02); // tie goes to even (up)
    EXPECT_EQ(floatToHalf(std::ldexp(1.0f, -25)), 0x0000);            // half of the smallest subnormal
    EXPECT_EQ(floatToHalf(std::ldexp(1.5f, -25)), 0x0001);
    // The midpoint between 65504 and 65536, the next step if the exponent range went on, so the
    // tie becomes infinity.
    EXPECT_EQ(floatToHalf(65520.0f), 0x7C00); // rounds past the largest finite
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::nanf("")))));
}

TEST(Float16, ArrayRoundingAgreesWithTheExactConversion) {
    // Every 251st bit pattern, plus every pattern near each power of two, where the rounding step changes.
    std::vector<std::uint32_t> patterns;
    // The counter is 64 bits wide because a 32-bit one could never exceed the limit and the loop
    // would not end.
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 251)
        patterns.push_back(static_cast<std::uint32_t>(bits));
    for (std::uint32_t exponent = 0; exponent < 256; ++exponent)
        for (std::uint32_t sign : {0u, 0x80000000u})
            for (std::uint32_t mantissa = 0; mantissa < 0x4000u; ++mantissa) {
                // Small mantissas sit just above a power of two, and the mirrored ones on the next
                // line just below the following one. Exponent 0 brings in zeros and subnormals,
                // exponent 255 infinities and NaNs.
                patterns.push_back(sign | exponent << 23 | mantissa);
                patterns.push_back(sign | exponent << 23 | (0x7FFFFFu - mantissa));
            }
    std::vector<float> values(patterns.size());
    for (std::size_t k = 0; k < patterns.size(); ++k)
        values[k] = std::bit_cast<float>(patterns[k]);
    std::vector<float> rounded = values;
    roundToHalf(rounded.data(), rounded.size());
    // Results are compared as bits so that a lost sign on zero fails. NaNs need only stay NaNs,
    // since their payload is not compared.
    for (std::size_t k = 0; k < values.size(); ++k) {
        const float expected = roundToHalf(values[k]);
        if (std::isnan(expected))
            ASSERT_TRUE(std::isnan(rounded[k])) << std::hex << patterns[k];
        else
            ASSERT_EQ(std::bit_cast<std::uint32_t>(rounded[k]), std::bit_cast<std::uint32_t>(expected))
                << std::hex << patterns[k];
    }
}

TEST(MLDictionaryFeatureProvider, SharesArraysAndAnswersByName) {
    MLMultiArray array({2}, Type::float32);
    MLDictionaryFeatureProvider provider({{"x", MLFeatureValue(array)}, {"n", MLFeatureValue::int64(3)}});
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"n", "x"}));
    // Writing through the provider must show up in the original array, which proves that the
    // memory is shared. Asking for an array under a name that holds an integer gives an empty
    // result, as an unknown name does.
    provider.multiArray("x")->setValue(1, 4);
    EXPECT_EQ(array.value(1), 4.0);
    EXPECT_FALSE(provider.multiArray("n"));
    EXPECT_EQ(provider.featureValue("n")->int64Value(), 3);
    EXPECT_FALSE(provider.featureValue("missing"));
}

// Bulk reads and writes of every element type and layout give what the element-wise path gives,
// on random values with subnormals, infinities and NaNs among them.
TEST(MLMultiArray, BulkFloatAccessMatchesElementWiseAccess) {
    std::vector<float> values;
    std::uint64_t seed = 99;
    // 4090 random values and the six special ones below make 4096, exactly the 4 * 32 * 32
    // elements of the shape; bulk access throws on a size mismatch. The fixed seed makes failures
    // repeatable.
    for (int k = 0; k < 4090; ++k) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(seed >> 32)));
    }
    for (float special : {1e-45f, -3e-8f, 6e-5f, std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        values.push_back(special);
    const std::vector<std::int64_t> shape{4, 32, 32};
    // Rows of 32 are padded to 40 elements, so a plane takes 32 * 40 = 1280 and bulk access has to
    // skip the gaps.
    const std::vector<std::int64_t> padded{32 * 40, 40, 1};
    for (const Type type : {Type::float16, Type::float32, Type::float64, Type::int8, Type::int32}) {
        for (const bool dense : {true, false}) {
            MLMultiArray bulk = dense ? MLMultiArray(shape, type) : MLMultiArray(shape, type, padded);
            MLMultiArray single = dense ? MLMultiArray(shape, type) : MLMultiArray(shape, type, padded);
            bulk.assignFloats(values);
            for (std::size_t i = 0; i < values.size(); ++i)
                single.setValue(static_cast<std::int64_t>(i), values[i]);
            std::vector<float> read(values.size());
            bulk.readFloats(read);
            for (std::size_t i = 0; i < values.size(); ++i) {
                const auto expected = static_cast<float>(single.value(static_cast<std::int64_t>(i)));
                if (std::isnan(expected))
                    ASSERT_TRUE(std::isnan(read[i])) << dataTypeName(type) << " " << i;
                else
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(read[i]), std::bit_cast<std::uint32_t>(expected))
                        << dataTypeName(type) << " " << dense << " " << i;
            }
        }
    }
    // Two elements against 4096 values and then against a span of 3: both directions must refuse a
    // wrong size.
    MLMultiArray small({2}, Type::float16);
    EXPECT_THROW(small.assignFloats(values), MLModelError);
    EXPECT_THROW(small.readFloats(std::span<float>(values.data(), 3)), MLModelError);
}

} // namespace
} // namespace sonvale::platform::ml

/*
 * Checks two sets of helpers that build multi-arrays from plain values or from other arrays,
 * converting the element type, and read them back as floats. The same templated checks run on both
 * sets, so their results must agree in rounding, element order and bit-exact copies. Further tests
 * cover the layout of freshly made memory and the refusal of wrong counts. At the end a tiny
 * model, written to disk and loaded, takes such arrays as input and its outputs are read back.
 */
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneArrays.hpp"
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Arrays.hpp"
#include "platform/ml/Float16.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace sonvale {
namespace {

using platform::ml::MLMultiArray;
using Type = platform::ml::MLMultiArrayDataType;

bool allZero(const void *memory, std::size_t bytes) {
    const auto *byte = static_cast<const unsigned char *>(memory);
    return std::all_of(byte, byte + bytes, [](unsigned char b) { return b == 0; });
}

TEST(KokoroAneArrays, OwnMemoryIsAlignedZeroFilledAndPadded) {
    for (const Type type : {Type::float16, Type::float32, Type::int32, Type::float64}) {
        // Strides count elements, so one step in the first index skips 128. For fp16 the zero
        // check below reads 128 · 2 + 16384 = 16640 bytes, so makeArray must allocate at least
        // that much behind the pointer.
        const MLMultiArray array = KokoroAneArrays::makeArray({1, 128}, type);
        EXPECT_EQ(array.strides(), (std::vector<std::int64_t>{128, 1}));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.dataPointer()) % 64, 0u);
        // The elements and the slack behind them are all zero.
        EXPECT_TRUE(allZero(array.dataPointer(), 128 * platform::ml::elementSize(type) + 16384));
    }
    // An empty shape is a scalar with one element, while a zero dimension gives none. A negative
    // dimension is refused, and so is 2^40 · 2^40 = 2^80, which does not fit in 64 bits.
    const MLMultiArray scalar = KokoroAneArrays::float32Array({}, std::vector<float>{2.5f});
    EXPECT_EQ(scalar.count(), 1);
    EXPECT_EQ(KokoroAneArrays::readFloats(scalar), std::vector<float>{2.5f});
    EXPECT_TRUE(KokoroAneArrays::makeArray({3, 0, 2}, Type::float32).count() == 0);
    EXPECT_THROW(KokoroAneArrays::makeArray({-1, 2}, Type::float32), std::invalid_argument);
    EXPECT_THROW(KokoroAneArrays::makeArray({1LL << 40, 1LL << 40}, Type::float32), std::invalid_argument);
}

// Both helpers must give the same values; only where the memory lives differs.
template <typename Arrays> void checkValueForms() {
    // 2147483647 has no exact float and rounds up to 2^31, hence the different last digit in the
    // expected values.
    const std::vector<std::int32_t> ids{0, -7, 2147483647, 3};
    EXPECT_EQ(Arrays::readFloats(Arrays::int32Array({2, 2}, ids)), (std::vector<float>{0, -7, 2147483648.0f, 3}));

    // 2^-24 is the smallest positive fp16 and 65504 the largest finite one, so both survive, while
    // 1e6 becomes infinity. 1 + 2^-11 lies halfway between 1 and the next fp16, 1 + 2^-10.
    const float tiny = std::ldexp(1.0f, -24);
    const MLMultiArray halves =
        Arrays::float16Array({5}, std::vector<float>{65504, tiny, 1.0f + std::ldexp(1.0f, -11), -0.0f, 1e6f});
    EXPECT_EQ(halves.dataType(), Type::float16);
    const auto read = Arrays::readFloats(halves);
    EXPECT_EQ(read[0], 65504.0f);
    EXPECT_EQ(read[1], tiny);
    EXPECT_EQ(read[2], 1.0f); // a tie rounds to even
    // -0.0 compares equal to 0.0, so the sign bit has to be tested directly.
    EXPECT_TRUE(std::signbit(read[3]));
    EXPECT_TRUE(std::isinf(read[4]));

    const std::vector<float> values{1.5f, -2.25f, 3};
    EXPECT_EQ(Arrays::readFloats(Arrays::float32Array({3, 1}, values)), values);
    EXPECT_TRUE(Arrays::readFloats(Arrays::float32Array({0}, std::vector<float>{})).empty());
}

TEST(KokoroAneArrays, ValueForms) {
    checkValueForms<KokoroAneArrays>();
}

TEST(KokoroAneV3Arrays, ValueForms) {
    checkValueForms<KokoroAneV3Arrays>();
}

template <typename Arrays> void checkRetyping() {
    // A transposed view of [[0, 1, 2], [3, 4, 5]]: logical [[0, 3], [1, 4], [2, 5]].
    std::vector<float> memory{0, 1, 2, 3, 4, 5};
    // Element [i][j] sits at i + 3j, so [2][1] reads memory[5]. Retyping needs equal counts, not
    // equal shapes: 3 × 2 may become 6 or 2 × 3, filled in logical order rather than memory order.
    const MLMultiArray transposed(memory.data(), {3, 2}, Type::float32, {1, 3});
    const std::vector<float> logical{0, 3, 1, 4, 2, 5};
    EXPECT_EQ(Arrays::readFloats(transposed), logical);
    EXPECT_EQ(Arrays::readFloats(Arrays::float32Array({6}, transposed)), logical);
    EXPECT_EQ(Arrays::readFloats(Arrays::float16Array({2, 3}, transposed)), logical);

    // Size-1 dimensions with any stride keep an array contiguous (the block path reads it).
    std::vector<float> dense{1, 2, 3, 4};
    // The index of a size-1 dimension can only be 0, so the strides 999 and 77 never move the
    // address.
    const MLMultiArray oddStrides(dense.data(), {1, 4, 1}, Type::float32, {999, 1, 77});
    EXPECT_EQ(Arrays::readFloats(oddStrides), dense);
    EXPECT_EQ(Arrays::readFloats(Arrays::float16Array({4}, oddStrides)), dense);

    // fp16 -> fp16 keeps every bit, NaN payloads and negative zero included, through the block copy that
    // a size-1 dimension with an odd stride does not prevent.
    std::vector<std::uint16_t> bits{0x7c01, 0x7e01, 0x8000, 0x3c00, 0x0001, 0xfbff};
    const MLMultiArray source(bits.data(), {6, 1}, Type::float16, {1, 42});
    const MLMultiArray copy = Arrays::float16Array({1, 6}, source);
    // Compared as bytes because a NaN never equals itself, so comparing values could not show that
    // its payload survived.
    EXPECT_EQ(std::memcmp(copy.dataPointer(), bits.data(), bits.size() * 2), 0);
    EXPECT_FALSE(copy.sharesStorageWith(source));

    // 16777217 is 2^24 + 1, halfway between two floats, and rounds to the even one, 16777216.
    std::vector<std::int32_t> ints{-3, 0, 16777217};
    const MLMultiArray intSource(ints.data(), {3}, Type::int32, {1});
    EXPECT_EQ(Arrays::readFloats(Arrays::float32Array({3}, intSource)), (std::vector<float>{-3, 0, 16777216.0f}));
    std::vector<double> doubles{0.1, -2.5};
    const MLMultiArray doubleSource(doubles.data(), {2}, Type::float64, {1});
    EXPECT_EQ(Arrays::readFloats(Arrays::float16Array({2}, doubleSource)),
              (std::vector<float>{platform::ml::roundToHalf(0.1f), -2.5f}));
}

TEST(KokoroAneArrays, RetypingReadsInLogicalOrder) {
    checkRetyping<KokoroAneArrays>();
}

TEST(KokoroAneV3Arrays, RetypingReadsInLogicalOrder) {
    checkRetyping<KokoroAneV3Arrays>();
}

// The shape's element count must equal the number of values: 2 · 2 does not take 3, and the empty
// shape holds one element, so it does not take an empty list. The last check shows that the
// refused calls left the source as it was.
TEST(KokoroAneArrays, MismatchedCountsThrowBeforeWriting) {
    std::vector<float> memory{1, 2, 3};
    const MLMultiArray source(memory.data(), {3}, Type::float32, {1});
    for (const auto &call :
         std::vector<std::function<void()>>{[] {
                                                KokoroAneArrays::int32Array({2, 2}, std::vector<std::int32_t>{1, 2, 3});
                                            },
                                            [] {
                                                KokoroAneArrays::float16Array({2}, std::vector<float>{1, 2, 3});
                                            },
                                            [] { KokoroAneV3Arrays::float32Array({}, std::vector<float>{}); },
                                            [&] { KokoroAneArrays::float32Array({4}, source); },
                                            [&] { KokoroAneV3Arrays::float16Array({2}, source); }})
        EXPECT_THROW(call(), std::logic_error);
    EXPECT_EQ(memory, (std::vector<float>{1, 2, 3}));
}

// ids [1, 4] int32 and style [1, 8] fp16 in; ids + 1 and style · 2 out, both fp32.
std::shared_ptr<platform::ml::MLModel> tinyModel(const testing::TemporaryDirectory &directory) {
    using namespace platform::ml::writer;
    // Both inputs are cast to fp32 first because the constants 1 and 2 are fp32. The model has to
    // be written before it can be loaded from the caller's directory.
    ModelWriter model;
    model.input("ids", DType::int32, {1, 4})
        .input("style", DType::fp16, {1, 8})
        .op("cast", {{"x", ref("ids")}, {"dtype", str("fp32")}}, {{"idsF", DType::fp32, {1, 4}}})
        .op("add", {{"x", ref("idsF")}, {"y", f32(1)}}, {{"next", DType::fp32, {1, 4}}})
        .op("cast", {{"x", ref("style")}, {"dtype", str("fp32")}}, {{"styleF", DType::fp32, {1, 8}}})
        .op("mul", {{"x", ref("styleF")}, {"y", f32(2)}}, {{"doubled", DType::fp32, {1, 8}}})
        .output("next")
        .output("doubled");
    model.write(directory / "Tiny.mlmodelc");
    return platform::ml::MLModel::load(directory / "Tiny.mlmodelc", {});
}

TEST(KokoroAneArrays, PaddedInputsFeedTheRuntime) {
    testing::TemporaryDirectory directory;
    const auto model = tinyModel(directory);
    const std::vector<float> style{0.5f, -1, 2, 3.25f, 0, 100, -0.125f, 7};
    const auto result = model->prediction(platform::ml::MLDictionaryFeatureProvider(
        {{"ids",
          platform::ml::MLFeatureValue(KokoroAneArrays::int32Array({1, 4}, std::vector<std::int32_t>{0, 12, 40, 0}))},
         {"style", platform::ml::MLFeatureValue(KokoroAneArrays::float16Array({1, 8}, style))}}));
    EXPECT_EQ(KokoroAneArrays::readFloats(*result->multiArray("next")), (std::vector<float>{1, 13, 41, 1}));
    const auto doubled = KokoroAneV3Arrays::readFloats(*result->multiArray("doubled"));
    // Stops the test on a wrong length, since the loop indexes doubled up to style.size().
    ASSERT_EQ(doubled.size(), style.size());
    for (std::size_t k = 0; k < style.size(); ++k)
        EXPECT_NEAR(doubled[k], 2 * style[k], 1e-3) << k;
    // A model output re-typed into the helpers' own memory keeps its values.
    const MLMultiArray copied = KokoroAneArrays::float16Array({8}, *result->multiArray("doubled"));
    // Exact equality fits here: the doubled values, such as 200 and -0.25, are held by fp16
    // without rounding.
    EXPECT_EQ(KokoroAneArrays::readFloats(copied), doubled);
}

} // namespace
} // namespace sonvale

/*
 * Tests multi-dimensional arrays whose rows are padded for alignment, and the helpers that
 * allocate, view, convert, copy, fill and pool them. Most checks rest on the difference between
 * logical order, which value(), setValue() and toFloats() use, and storage order, which includes
 * the row padding. Arrays filled with 1, 2, 3, … make a misplaced element visible by its value.
 * The free functions report failures as ANEMemoryError, while the optimizer reports its failures
 * as DiarizerError, so there is one helper for each to turn a throwing call into a code.
 */
#include "Sonvale/Shared/ANEMemoryOptimizer.hpp"
#include "Sonvale/Shared/ANEMemoryUtils.hpp"
#include "Sonvale/Shared/DiarizerError.hpp"
#include "Sonvale/Shared/MLMultiArrayOperations.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <numeric>
#include <vector>

using sonvale::ANEMemoryOptimizer;
using sonvale::DiarizerError;
using sonvale::DiarizerErrorCode;
using sonvale::ANEMemoryUtils::ANEMemoryError;
using sonvale::platform::ml::MLMultiArray;
using Code = sonvale::ANEMemoryUtils::ANEMemoryErrorCode;
using Type = sonvale::platform::ml::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;
namespace Utils = sonvale::ANEMemoryUtils;

namespace {

// Runs the action and returns the code of the error it throws. Another exception type isn't caught
// here and reaches the test framework.
Code codeOf(const std::function<void()> &action) {
    try {
        action();
    } catch (const ANEMemoryError &error) {
        return error.errorCode();
    }
    ADD_FAILURE() << "no ANEMemoryError";
    // The return value only satisfies the compiler: the test has already failed on the line above,
    // even if the caller expects this very code.
    return Code::allocationFailed;
}

// Counterpart of codeOf for calls on the optimizer, whose errors are of a different type.
DiarizerErrorCode diarizerCodeOf(const std::function<void()> &action) {
    try {
        action();
    } catch (const DiarizerError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "no DiarizerError";
    return DiarizerErrorCode::processingFailed;
}

// An aligned array holding 1, 2, 3, … in logical order.
MLMultiArray countingArray(const Shape &shape, Type type = Type::float32) {
    // Filling goes through logical indices, so the padding keeps the zeros it was created with.
    MLMultiArray array = Utils::createAlignedArray(shape, type);
    for (std::int64_t i = 0; i < array.count(); ++i)
        array.setValue(i, double(i + 1));
    return array;
}

std::vector<float> counting(std::size_t count, float first = 1.0f) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), first);
    return values;
}

} // namespace

TEST(ANEMemoryUtils, AlignedStridesPadTheInnermostRowToSixteen) {
    // For {1, 3, 100} the row of 100 is rounded up to 112, a multiple of 16, and 3 × 112 = 336
    // follows for the outer dimension. In {2, 3, 4, 5} the 5 becomes 16, then 64 and 192. A row of
    // 16 needs no padding, and a row of 0 stays 0.
    struct Case {
        Shape shape, strides;
    };
    for (const auto &[shape, strides] : {Case{{1, 3, 100}, {336, 112, 1}},
                                         {{2, 16}, {16, 1}},
                                         {{5}, {1}},
                                         {{}, {}},
                                         {{2, 3, 4, 5}, {192, 64, 16, 1}},
                                         {{4, 0}, {0, 1}}}) {
        EXPECT_EQ(Utils::calculateOptimalStrides(shape), strides);
    }
    EXPECT_EQ(Utils::getElementSize(Type::float16), 2u);
    EXPECT_EQ(Utils::getElementSize(Type::float32), 4u);
    EXPECT_EQ(Utils::getElementSize(Type::int32), 4u);
    EXPECT_EQ(Utils::getElementSize(Type::float64), 8u);
}

TEST(ANEMemoryUtils, AlignedArraysAreAlignedZeroedAndPadded) {
    for (Type type : {Type::float16, Type::float32, Type::float64, Type::int32}) {
        const MLMultiArray array = Utils::createAlignedArray({1, 3, 100}, type);
        // The start address must be a multiple of 64 bytes for each element type, whatever its
        // size.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.dataPointer()) % 64, 0u);
        EXPECT_EQ(array.strides(), (Shape{336, 112, 1}));
        EXPECT_EQ(array.dataType(), type);
        // This loop visits the 300 logical elements; the padding between rows isn't part of it.
        for (std::int64_t i = 0; i < array.count(); ++i)
            ASSERT_EQ(array.value(i), 0.0);
    }
    // The storage holds stride(0) × d0 elements: a view over all 336 of them fits.
    const MLMultiArray padded = Utils::createAlignedArray({1, 3, 100}, Type::float32);
    EXPECT_NO_THROW(Utils::createZeroCopyView(padded, 0, {336}));
    // An empty shape describes a scalar, so the count is 1 and not 0.
    EXPECT_EQ(Utils::createAlignedArray({}, Type::float16).count(), 1);

    EXPECT_EQ(codeOf([] { Utils::createAlignedArray({2, -3}, Type::float32); }), Code::invalidShape);
    // The product of 2^80 elements can't be held in 64 bits. Each dimension is valid by itself, so
    // this is an allocation failure, not an invalid shape.
    EXPECT_EQ(codeOf([] {
                  Utils::createAlignedArray({std::int64_t{1} << 40, std::int64_t{1} << 40}, Type::float32);
              }),
              Code::allocationFailed);
}

TEST(ANEMemoryUtils, ViewsShareMemoryWithinTheSourceOnly) {
    MLMultiArray source = countingArray({1, 3, 100}); // 336 elements of storage
    // Offset 112 counts storage elements and is where row 1 begins. The view gets padded strides
    // of its own, so its second row starts at storage 224, the source's row 2. With dense strides
    // it would start at 212, inside the padding.
    const MLMultiArray view = Utils::createZeroCopyView(source, 112, {2, 100});
    EXPECT_EQ(view.value(0), 101.0); // row 1 of the source
    EXPECT_EQ(view.value(100), 201.0);
    // Logical element 150 is row 1, column 50, which is element 50 of the view.
    source.setValue(150, -1.0);
    EXPECT_EQ(view.value(50), -1.0);

    // offset + needed elements exactly equal to the available ones fits; one more does not.
    EXPECT_NO_THROW(Utils::createZeroCopyView(source, 16, {20, 16}));
    // 20 × 16 = 320 elements from offset 17 would end at 337, one past the 336 in storage.
    EXPECT_EQ(codeOf([&] { Utils::createZeroCopyView(source, 17, {20, 16}); }), Code::invalidShape);
    EXPECT_EQ(codeOf([&] { Utils::createZeroCopyView(source, -1, {4}); }), Code::invalidShape);
    // An offset beyond the storage is refused even though the view would hold no elements.
    EXPECT_EQ(codeOf([&] { Utils::createZeroCopyView(source, 337, {0}); }), Code::invalidShape);
    // Explicit strides count by the span they reach: a transposed 3 × 2 view spans 6 elements.
    const MLMultiArray small = countingArray({6});
    // Element (r, c) lies at r + 3c, so the last one is at 2 + 3 = 5 and the span is 6. Logical
    // element 1 is (0, 1), at storage 3, which holds 4. Starting one later would need a seventh
    // element.
    const MLMultiArray transposed = Utils::createZeroCopyView(small, 0, {3, 2}, Shape{1, 3});
    EXPECT_EQ(transposed.value(1), 4.0);
    EXPECT_EQ(codeOf([&] { Utils::createZeroCopyView(small, 1, {3, 2}, Shape{1, 3}); }), Code::invalidShape);

    ANEMemoryOptimizer optimizer;
    // The optimizer takes the shape before the offset, the reverse of the free function, and
    // storage element 16 holds 17.
    EXPECT_EQ(optimizer.createZeroCopyView(source, {20, 16}, 16).value(0), 17.0);
    for (std::int64_t offset : {17, -1}) {
        EXPECT_EQ(diarizerCodeOf([&] {
                      optimizer.createZeroCopyView(source, {20, 16}, offset);
                  }),
                  DiarizerErrorCode::invalidArrayBounds)
            << offset;
    }
}

TEST(ANEMemoryUtils, ConvertsPaddedArraysToFloat16ElementByElement) {
    for (const Shape &shape : {Shape{2, 3}, Shape{7}, Shape{2, 2, 20}}) {
        const MLMultiArray source = countingArray(shape);
        const MLMultiArray half = Utils::convertToFloat16(source);
        EXPECT_EQ(half.dataType(), Type::float16);
        EXPECT_EQ(half.shape(), shape);
        EXPECT_EQ(half.strides(), Utils::calculateOptimalStrides(shape));
        // Exact equality is fair, because the largest value is 80 and half precision holds whole
        // numbers up to 2048 exactly.
        EXPECT_EQ(half.toFloats(), source.toFloats());
    }
    // A transposed source is read through its strides.
    const MLMultiArray dense = countingArray({6});
    const MLMultiArray transposed = Utils::createZeroCopyView(dense, 0, {3, 2}, Shape{1, 3});
    EXPECT_EQ(Utils::convertToFloat16(transposed).toFloats(), (std::vector<float>{1, 4, 2, 5, 3, 6}));
    // An int32 source is refused rather than converted.
    EXPECT_EQ(codeOf([] { Utils::convertToFloat16(Utils::createAlignedArray({4}, Type::int32)); }),
              Code::unsupportedDataType);
}

TEST(ANEMemoryUtils, StrideAwareCopyMovesEveryElementBetweenLayouts) {
    const MLMultiArray padded = countingArray({2, 3, 5});
    MLMultiArray dense({2, 3, 5}, Type::float32);
    // The second row starts at storage 16 in the padded array but at 5 in the dense one, so
    // copying the memory as one block would carry padding into the result.
    Utils::strideAwareCopy(padded, dense);
    EXPECT_EQ(dense.toFloats(), counting(30));

    MLMultiArray paddedCopy = Utils::createAlignedArray({2, 3, 5}, Type::float32);
    Utils::strideAwareCopy(padded, paddedCopy); // equal strides: one block
    EXPECT_EQ(paddedCopy.toFloats(), counting(30));

    const MLMultiArray six = countingArray({6});
    const MLMultiArray transposed = Utils::createZeroCopyView(six, 0, {3, 2}, Shape{1, 3});
    MLMultiArray target = Utils::createAlignedArray({3, 2}, Type::float32);
    // The source is stored as 1 to 6 in a row, but its logical order runs across the strides,
    // which is the order that must arrive.
    Utils::strideAwareCopy(transposed, target);
    EXPECT_EQ(target.toFloats(), (std::vector<float>{1, 4, 2, 5, 3, 6}));

    // This shape also has 30 elements, so the shapes themselves must agree and not just the
    // counts.
    MLMultiArray otherShape({3, 5, 2}, Type::float32);
    EXPECT_EQ(codeOf([&] { Utils::strideAwareCopy(padded, otherShape); }), Code::invalidShape);
    MLMultiArray otherType({2, 3, 5}, Type::float16);
    EXPECT_EQ(codeOf([&] { Utils::strideAwareCopy(padded, otherType); }), Code::unsupportedDataType);
}

TEST(ANEMemoryOptimizer, PoolReturnsTheSameArrayUntilTheShapeOrTypeChanges) {
    ANEMemoryOptimizer optimizer;
    MLMultiArray first = optimizer.getPooledBuffer("waveform", {1, 160000}, Type::float32);
    // The mark shows that a second request returns the contents as they were left: the pool
    // doesn't clear a buffer when handing it out.
    first.setValue(3, 9.0);
    const MLMultiArray again = optimizer.getPooledBuffer("waveform", {1, 160000}, Type::float32);
    EXPECT_TRUE(again.sharesStorageWith(first));
    EXPECT_EQ(again.value(3), 9.0);

    // Same name but another shape, so the old entry is replaced by a fresh, zeroed array.
    const MLMultiArray other = optimizer.getPooledBuffer("waveform", {1, 80000}, Type::float32);
    EXPECT_FALSE(other.sharesStorageWith(first));
    EXPECT_EQ(other.value(3), 0.0);
    EXPECT_FALSE(optimizer.getPooledBuffer("waveform", {1, 80000}, Type::float16).sharesStorageWith(other));

    optimizer.initializePooledBuffer("mask", {1, 589}, Type::float32);
    MLMultiArray mask = optimizer.getPooledBuffer("mask", {1, 589}, Type::float32);
    mask.setValue(0, 1.0);
    // Initializing an existing buffer clears it, unlike a plain request; the 1 written above must
    // be gone.
    optimizer.initializePooledBuffer("mask", {1, 589}, Type::float32);
    EXPECT_EQ(optimizer.getPooledBuffer("mask", {1, 589}, Type::float32).value(0), 0.0);

    optimizer.clearBufferPool();
    EXPECT_FALSE(optimizer.getPooledBuffer("mask", {1, 589}, Type::float32).sharesStorageWith(mask));
    // 2^62 elements of 4 bytes make 2^64 bytes, one more than 64 bits can express.
    EXPECT_EQ(diarizerCodeOf([&] { optimizer.getPooledBuffer("huge", {std::int64_t{1} << 62}, Type::float32); }),
              DiarizerErrorCode::memoryAllocationFailed);
    // The free function calls a negative dimension an invalid shape; through the optimizer it
    // comes out as a failed allocation.
    EXPECT_EQ(diarizerCodeOf([&] { optimizer.createAlignedArray({-1}, Type::float32); }),
              DiarizerErrorCode::memoryAllocationFailed);
}

TEST(ANEMemoryOptimizer, OptimizedCopyWritesLogicalElementsAndPads) {
    ANEMemoryOptimizer optimizer;
    MLMultiArray flat({16}, Type::float32);
    // Filling with 7 first separates elements that were never written from ones padded with 0.
    sonvale::resetData(flat, 7.0);
    // Ten values from offset 4 fill elements 4 to 13. The last argument asks for zeros in the
    // remaining two; the four before the offset stay as they were.
    optimizer.optimizedCopy(counting(10, 1), flat, 4, true);
    EXPECT_EQ(flat.toFloats(), (std::vector<float>{7, 7, 7, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}));

    // More values than room: only what fits is written.
    optimizer.optimizedCopy(counting(40, 100), flat, 14, false);
    // Two slots remain from offset 14, so only 100 and 101 of the forty values are written.
    EXPECT_EQ(flat.value(15), 101.0);

    // A padded destination gets its values in logical order, never in the row padding.
    MLMultiArray padded = Utils::createAlignedArray({2, 3}, Type::float32);
    sonvale::resetData(padded, -1.0);
    // Logical element 3 is the start of row 1, at storage 16, so the third and fourth values are
    // 16 - 2 = 14 storage places apart.
    optimizer.optimizedCopy(counting(4), padded, 1, true);
    EXPECT_EQ(padded.toFloats(), (std::vector<float>{-1, 1, 2, 3, 4, 0}));
    EXPECT_EQ(padded.data<float>()[3], 0.0f); // padding after row 0 untouched by the copy (zeroed at creation)

    // Offset 7 is outside the 6 logical elements although the padded storage is larger, so the
    // bound is counted in logical elements.
    for (std::int64_t offset : {-1, 7}) {
        EXPECT_EQ(diarizerCodeOf([&] { optimizer.optimizedCopy(counting(1), padded, offset, false); }),
                  DiarizerErrorCode::invalidArrayBounds)
            << offset;
    }
    MLMultiArray integers({4}, Type::int32);
    // An int32 destination is left at zero without an error; the floats aren't converted into it.
    optimizer.optimizedCopy(counting(4), integers, 0, true);
    EXPECT_EQ(integers.toFloats(), std::vector<float>(4, 0.0f));
}

TEST(MLMultiArrayOperations, ResetDataFillsDenseAndStridedArrays) {
    MLMultiArray half({3}, Type::float16);
    // A non-zero value has to be converted to the element type first, since its bytes aren't
    // uniform as those of zero are.
    sonvale::resetData(half, 1.0);
    EXPECT_EQ(half.toFloats(), std::vector<float>(3, 1.0f));
    sonvale::resetData(half, 0.0);
    EXPECT_EQ(half.toFloats(), std::vector<float>(3, 0.0f));

    MLMultiArray integers({2, 2}, Type::int32);
    sonvale::resetData(integers, 5.0);
    EXPECT_EQ(integers.toFloats(), std::vector<float>(4, 5.0f));

    MLMultiArray padded = Utils::createAlignedArray({2, 3}, Type::float64);
    // The array has 6 elements but rows 16 apart, so a fill over contiguous memory would change
    // the padding checked below.
    sonvale::resetData(padded, 2.5);
    EXPECT_EQ(padded.toFloats(), std::vector<float>(6, 2.5f));
    EXPECT_EQ(padded.data<double>()[3], 0.0); // row padding is not an element
}

TEST(MLMultiArrayOperations, CopyDataBetweenLayoutsAndRefusesAShortSource) {
    const MLMultiArray padded = countingArray({2, 3});
    MLMultiArray dense({2, 3}, Type::float32);
    // The destination comes first here, the reverse of strideAwareCopy.
    sonvale::copyData(dense, padded);
    EXPECT_EQ(dense.toFloats(), counting(6));
    MLMultiArray same = Utils::createAlignedArray({2, 3}, Type::float32);
    sonvale::copyData(same, padded);
    EXPECT_EQ(same.toFloats(), counting(6));
    MLMultiArray larger({7}, Type::float32);
    // Seven elements can't be filled from six; the copy is refused instead of leaving the last one
    // unset.
    EXPECT_EQ(codeOf([&] { sonvale::copyData(larger, padded); }), Code::invalidShape);
}

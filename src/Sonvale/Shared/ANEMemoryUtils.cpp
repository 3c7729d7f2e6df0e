/*
 * Computes padded strides, allocates arrays with them, and views or copies arrays across differing
 * layouts. Shapes, strides and offsets are counted in elements and turn into bytes only when
 * memory is allocated, addressed or moved. Copies between different layouts walk the source in
 * runs and find each run's place in the destination by logical index. Products of dimensions and
 * strides are overflow-checked and throw rather than wrap.
 */
#include "Sonvale/Shared/ANEMemoryUtils.hpp"

#include "Sonvale/Shared/MLMultiArrayRuns.hpp"
#include "platform/ml/Float16.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace sonvale::ANEMemoryUtils {

namespace {

using Code = ANEMemoryErrorCode;

// Rounds up by integer division: 80 stays 80, 81 becomes 96 and 0 stays 0.
std::int64_t roundedUpToTile(std::int64_t size) {
    return (size + aneTileSize - 1) / aneTileSize * aneTileSize;
}

// a × b and a + b, or none when they overflow.
std::optional<std::int64_t> product(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result))
        return std::nullopt;
    return result;
}

std::optional<std::int64_t> sum(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result))
        return std::nullopt;
    return result;
}

// Rank 0 has no strides, so calling back() would be undefined there; 1 stands in.
std::int64_t innerStride(const MLMultiArray &array) {
    return array.rank() == 0 ? 1 : array.strides().back();
}

// Turns an overflow into the error the caller names: allocationFailed while sizing new memory,
// invalidShape while measuring a layout.
std::int64_t checked(std::optional<std::int64_t> value, Code error) {
    if (!value)
        throw ANEMemoryError(error);
    return *value;
}

void requireNonNegative(const std::vector<std::int64_t> &values) {
    for (std::int64_t value : values) {
        if (value < 0)
            throw ANEMemoryError(Code::invalidShape);
    }
}

// Bytes for `elements` elements rounded up to the alignment; at least one aligned block.
std::size_t alignedByteCount(std::int64_t elements, std::size_t elementSize) {
    const auto bytes = checked(product(elements, static_cast<std::int64_t>(elementSize)), Code::allocationFailed);
    // Leaves headroom for the rounding below, which adds 63 before it divides.
    if (bytes > std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(aneAlignment)) {
        throw ANEMemoryError(Code::allocationFailed);
    }
    // 100 float32 elements take 400 bytes and round to 448. A result of zero is replaced by one
    // block, because aligned_alloc may return null for size 0 and createAlignedArray takes null
    // for failure.
    const auto rounded = (static_cast<std::size_t>(bytes) + aneAlignment - 1) / aneAlignment * aneAlignment;
    return rounded == 0 ? aneAlignment : rounded;
}

// Reads the source run by run and writes with the destination's own inner stride. The destination
// is located once per run, so a run must stay within one innermost row; past the row's end the
// writes would land in padding.
template <typename From, typename To, typename Convert>
void copyRuns(const MLMultiArray &source, MLMultiArray &destination, Convert convert) {
    const auto *from = source.data<const From>();
    auto *to = destination.data<To>();
    forEachRun(source, 0, source.count(), [&](const MLMultiArrayRun &run) {
        const std::int64_t target = destination.storageOffset(run.firstIndex);
        const std::int64_t targetStride = innerStride(destination);
        for (std::int64_t i = 0; i < run.length; ++i) {
            to[target + i * targetStride] = convert(from[run.storageOffset + i * run.innerStride]);
        }
    });
}

} // namespace

std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t> &shape) {
    const std::size_t rank = shape.size();
    if (rank == 0)
        return {};
    std::vector<std::int64_t> strides(rank, 1);
    if (rank == 1)
        return strides;
    // Only the row length is padded, and the outer strides build on it. Shape {2, 3, 20} gives 32
    // for the rows, then 32 × 3 = 96, so the strides are {96, 32, 1}.
    strides[rank - 2] = roundedUpToTile(shape[rank - 1]);
    for (std::size_t k = rank - 2; k-- > 0;) {
        strides[k] = checked(product(strides[k + 1], shape[k + 1]), Code::allocationFailed);
    }
    return strides;
}

std::size_t getElementSize(MLMultiArrayDataType dataType) {
    return platform::ml::elementSize(dataType);
}

std::int64_t coveredElements(const std::vector<std::int64_t> &shape, const std::vector<std::int64_t> &strides) {
    if (shape.empty())
        return 0;
    std::int64_t span = 1;
    for (std::size_t i = 0; i < shape.size() && i < strides.size(); ++i) {
        if (shape[i] == 0)
            return 0;
        // Adds the distance to the last index of each dimension; the initial 1 counts the first
        // element itself.
        span = checked(sum(span, checked(product(shape[i] - 1, strides[i]), Code::invalidShape)), Code::invalidShape);
    }
    // For {2, 3, 20} with strides {96, 32, 1} the span is 180 but the nested size is 192, which
    // includes the last row's padding. For {2, 3} with strides {1, 2} the span of 6 exceeds the
    // nested 2, so the larger one is returned.
    const std::int64_t nested = checked(product(strides.front(), shape.front()), Code::invalidShape);
    return std::max(nested, span);
}

MLMultiArray createAlignedArray(const std::vector<std::int64_t> &shape, MLMultiArrayDataType dataType, bool zeroClear) {
    requireNonNegative(shape);
    const auto strides = calculateOptimalStrides(shape);
    const std::int64_t elements =
        shape.empty() ? 0 : checked(product(strides.front(), shape.front()), Code::allocationFailed);
    const std::size_t bytes = alignedByteCount(elements, getElementSize(dataType));
    void *memory = std::aligned_alloc(aneAlignment, bytes);
    if (memory == nullptr)
        throw ANEMemoryError(Code::allocationFailed);
    if (zeroClear)
        std::memset(memory, 0, bytes);
    // Once built, the array frees the block through its deleter; if construction throws, the block
    // is freed here.
    try {
        return MLMultiArray(memory, shape, dataType, strides, [](void *pointer) { std::free(pointer); });
    } catch (...) {
        std::free(memory);
        throw;
    }
}

MLMultiArray createZeroCopyView(const MLMultiArray &source, std::int64_t offset, const std::vector<std::int64_t> &shape,
                                const std::optional<std::vector<std::int64_t>> &strides) {
    requireNonNegative(shape);
    const auto viewStrides = strides.value_or(calculateOptimalStrides(shape));
    if (viewStrides.size() != shape.size())
        throw ANEMemoryError(Code::invalidShape);
    requireNonNegative(viewStrides);
    const std::int64_t needed = coveredElements(shape, viewStrides);
    const std::int64_t available = coveredElements(source.shape(), source.strides());
    // The offset is bounded first, so the subtraction cannot go negative. With 192 elements
    // available, a {3, 20} view needs 96 and fits at offset 96 but not at 97.
    if (offset < 0 || offset > available || needed > available - offset)
        throw ANEMemoryError(Code::invalidShape);
    auto *start = static_cast<std::byte *>(source.dataPointer()) +
                  static_cast<std::size_t>(offset) * getElementSize(source.dataType());
    // Holding a reference to the source keeps its memory alive for as long as the view is used.
    return MLMultiArray(start, shape, source.dataType(), viewStrides, [keepAlive = source](void *) {});
}

MLMultiArray convertToFloat16(const MLMultiArray &source) {
    if (source.dataType() != MLMultiArrayDataType::float32)
        throw ANEMemoryError(Code::unsupportedDataType);
    // Zeroing is skipped because every logical element is written next; the row padding keeps
    // indeterminate values.
    MLMultiArray result = createAlignedArray(source.shape(), MLMultiArrayDataType::float16, false);
    copyRuns<float, std::uint16_t>(source, result, [](float value) { return platform::ml::floatToHalf(value); });
    return result;
}

void strideAwareCopy(const MLMultiArray &source, MLMultiArray &destination) {
    if (source.rank() == 0)
        return;
    if (source.shape() != destination.shape())
        throw ANEMemoryError(Code::invalidShape);
    if (source.dataType() != destination.dataType())
        throw ANEMemoryError(Code::unsupportedDataType);
    const std::size_t elementSize = getElementSize(source.dataType());
    // Equal shapes and strides put each element at the same offset on both sides, so one block
    // move is enough.
    if (source.strides() == destination.strides()) {
        std::memmove(destination.dataPointer(), source.dataPointer(), source.byteLength());
        return;
    }
    const auto *from = static_cast<const std::byte *>(source.dataPointer());
    auto *to = static_cast<std::byte *>(destination.dataPointer());
    const std::int64_t targetStride = innerStride(destination);
    forEachRun(source, 0, source.count(), [&](const MLMultiArrayRun &run) {
        const std::int64_t target = destination.storageOffset(run.firstIndex);
        if (run.innerStride == 1 && targetStride == 1) {
            std::memmove(to + target * elementSize, from + run.storageOffset * elementSize, run.length * elementSize);
            return;
        }
        for (std::int64_t i = 0; i < run.length; ++i) {
            std::memmove(to + (target + i * targetStride) * elementSize,
                         from + (run.storageOffset + i * run.innerStride) * elementSize, elementSize);
        }
    });
}

} // namespace sonvale::ANEMemoryUtils

#include "Sonvale/Shared/MLMultiArrayRuns.hpp"

#include <algorithm>

namespace sonvale {

void forEachRun(const platform::ml::MLMultiArray &array, std::int64_t begin, std::int64_t end,
                const std::function<void(const MLMultiArrayRun &)> &visit) {
    // A rank-0 array is a single element, a row of its own.
    const std::int64_t rowLength = array.rank() == 0 ? 1 : array.shape().back();
    const std::int64_t innerStride = array.rank() == 0 ? 1 : array.strides().back();
    for (std::int64_t index = begin; index < end;) {
        const std::int64_t length = std::min(end, (index / rowLength + 1) * rowLength) - index;
        visit({index, array.storageOffset(index), length, innerStride});
        index += length;
    }
}

} // namespace sonvale

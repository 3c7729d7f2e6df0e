#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <functional>

namespace sonvale {

// Logically consecutive elements of an array that lie in one innermost row, so that they sit
// `innerStride` elements apart in memory from `storageOffset` on.
struct MLMultiArrayRun {
    std::int64_t firstIndex;
    std::int64_t storageOffset;
    std::int64_t length;
    std::int64_t innerStride;
};

// Visits, in order, the runs that cover the logical (row-major) elements [begin, end) of `array`, whatever
// its strides. Padding between rows is never visited. The range must lie within the array.
void forEachRun(const platform::ml::MLMultiArray &array, std::int64_t begin, std::int64_t end,
                const std::function<void(const MLMultiArrayRun &)> &visit);

} // namespace sonvale

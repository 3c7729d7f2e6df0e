#pragma once

#include <cstdint>

namespace sonvale {

// seconds × rate rounded half away from zero, saturated to ±2^62 so that far-off or non-finite times
// cannot overflow the sample arithmetic that follows (NaN gives 0).
std::int64_t roundedSampleIndex(double seconds, double rate);

} // namespace sonvale

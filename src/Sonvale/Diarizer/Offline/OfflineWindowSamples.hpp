#pragma once

#include <cstdint>

namespace sonvale {

struct OfflineDiarizerConfig;

// Samples in one analysis window (window seconds × sample rate, truncated). A product that is not finite,
// below one sample or beyond the 64-bit range is refused with invalidConfiguration before any model or
// sample is touched, since every buffer of the offline stages is sized from it.
std::int64_t checkedWindowSamples(const OfflineDiarizerConfig &config);

} // namespace sonvale

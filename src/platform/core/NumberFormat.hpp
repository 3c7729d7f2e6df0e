#pragma once

#include <string>

namespace sonvale::platform {

// Floating-point values printed the way the package's log and summary texts show them: the shortest
// digits that read back to the same value, always with a fractional part in positional form ("2.0",
// "0.5", "-0.0"), in exponential form for very small or very large magnitudes ("1e-05", "1.5e+16"),
// and "nan", "inf", "-inf" for the non-finite values.
std::string formatNumber(double value);
// The same for single precision: the shortest digits that read back to the same float, so 0.1f prints
// as "0.1" and not as its double widening.
std::string formatNumber(float value);

// A value with a fixed number of decimals, as summaries and timing lines print their figures
// (formatFixed(0.12345, 3) is "0.123", like printf's "%.3f").
std::string formatFixed(double value, int decimals);

// A float widened to the double whose shortest form has the same digits (0.1f becomes 0.1, not
// 0.100000001490116), for writers that only store doubles, such as JSON.
double widenDecimal(float value);

} // namespace sonvale::platform

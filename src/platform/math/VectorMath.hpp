#pragma once

#include <cstddef>

namespace sonvale::platform::math {

// Element-wise functions of whole float arrays, vectorized through the C library's vector variants
// (several elements per call instead of one). Results agree with the scalar functions to a few units in
// the last place, not bit for bit. `out` may be the same array as an input.
void vectorSin(const float *x, float *out, std::size_t count);
void vectorTanh(const float *x, float *out, std::size_t count);
void vectorSqrt(const float *x, float *out, std::size_t count);
// atan2(y[i], x[i]) in (-π, π].
void vectorAtan2(const float *y, const float *x, float *out, std::size_t count);

// Natural logarithm and cosine of doubles, within 4 units in the last place of the exact result (the C
// library's bound for its vector variants), four at a time where the processor has AVX2.
void vectorLog(const double *x, double *out, std::size_t count);
void vectorCos(const double *x, double *out, std::size_t count);

// The error function of floats and the complementary error function of doubles, within 2 units in the
// last place of the exact result, 8 (4) at a time where the processor has AVX2. NaN stays NaN; ±∞ give
// erf ±1, erfc 0 and 2.
void vectorErf(const float *x, float *out, std::size_t count);
void vectorErfc(const double *x, double *out, std::size_t count);

} // namespace sonvale::platform::math

// Built with -ffast-math and -fopenmp-simd (see CMakeLists.txt): only then does the C library declare
// the vector variants of its functions, which the loops below call. Nothing else lives in this file, so
// the relaxed rules reach no other arithmetic.
#include "platform/math/VectorMath.hpp"

#include <cmath>

namespace sonvale::platform::math {

void vectorSin(const float *x, float *out, std::size_t count) {
#pragma omp simd
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::sin(x[i]);
}

void vectorTanh(const float *x, float *out, std::size_t count) {
#pragma omp simd
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::tanh(x[i]);
}

void vectorSqrt(const float *x, float *out, std::size_t count) {
#pragma omp simd
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::sqrt(x[i]);
}

void vectorAtan2(const float *y, const float *x, float *out, std::size_t count) {
#pragma omp simd
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::atan2(y[i], x[i]);
}

// The builds below come twice, for AVX2 and for the baseline, chosen when the program loads: the vector
// variants of the double functions are twice as wide under AVX2.
__attribute__((target_clones("avx2", "default"))) void vectorLog(const double *x, double *out, std::size_t count) {
#pragma omp simd
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::log(x[i]);
}

__attribute__((target_clones("avx2", "default"))) void vectorCos(const double *x, double *out, std::size_t count) {
#pragma omp simd
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::cos(x[i]);
}

__attribute__((target_clones("avx2", "default"))) void vectorErf(const float *x, float *out, std::size_t count) {
#pragma omp simd
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::erf(x[i]);
}

__attribute__((target_clones("avx2", "default"))) void vectorErfc(const double *x, double *out, std::size_t count) {
#pragma omp simd
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::erfc(x[i]);
}

} // namespace sonvale::platform::math

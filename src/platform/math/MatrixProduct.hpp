#pragma once

#include <cstddef>
#include <cstdint>

namespace sonvale::platform::math {

// Row-major single-precision matrices: `rows` × `columns` with `rowStride` floats between row starts.
struct MatrixView {
    const float *data;
    std::size_t rows;
    std::size_t columns;
    std::size_t rowStride;
};

// C = A × Bᵀ, where A is m × k and B is n × k, so C is m × n; C's rows lie `resultRowStride` floats apart
// from `result` on. With k = 0 the product is all zeros.
void multiplyByTransposed(const MatrixView &a, const MatrixView &b, float *result, std::size_t resultRowStride);

// One factor of a general product: row-major floats `rowStride` apart, read transposed when `transposed`.
struct Factor {
    const float *data;
    std::int64_t rowStride;
    bool transposed = false;
};

// C = alpha · op(A) · op(B) + beta · C, where op(A) is m × k, op(B) is k × n and C's rows lie `cRowStride`
// floats apart. Large products are split into column or row panels over the shared compute pool; with
// k = 0, C is scaled by beta (and set to zero when beta is 0).
void multiply(std::int64_t m, std::int64_t n, std::int64_t k, const Factor &a, const Factor &b, float *c,
              std::int64_t cRowStride, float alpha = 1.0f, float beta = 0.0f);

} // namespace sonvale::platform::math

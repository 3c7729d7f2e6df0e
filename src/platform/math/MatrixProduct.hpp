#pragma once

#include <cstddef>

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

} // namespace sonvale::platform::math

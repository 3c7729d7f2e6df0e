#include "platform/math/MatrixProduct.hpp"

#include <cblas.h>

#include <stdexcept>

namespace sonvale::platform::math {

void multiplyByTransposed(const MatrixView &a, const MatrixView &b, float *result, std::size_t resultRowStride) {
    if (a.columns != b.columns)
        throw std::invalid_argument("matrix product: inner dimensions differ");
    if (a.rows == 0 || b.rows == 0)
        return;
    if (a.columns == 0) {
        for (std::size_t r = 0; r < a.rows; ++r)
            for (std::size_t c = 0; c < b.rows; ++c)
                result[r * resultRowStride + c] = 0.0f;
        return;
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(a.rows), static_cast<int>(b.rows),
                static_cast<int>(a.columns), 1.0f, a.data, static_cast<int>(a.rowStride), b.data,
                static_cast<int>(b.rowStride), 0.0f, result, static_cast<int>(resultRowStride));
}

} // namespace sonvale::platform::math

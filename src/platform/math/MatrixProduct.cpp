/*
 * Computes matrix products by cutting C into panels and giving each panel its own BLAS call.
 * multiply cuts along the longer side of C and hands the panels to the shared pool; they write
 * disjoint parts of C, so they need no locking. Each panel goes through blasProduct, which settles
 * an empty inner dimension itself, sends a single row to vectorProduct and leaves the rest to
 * sgemm. multiplyByTransposed checks the inner dimensions and then calls multiply.
 */
#include "platform/math/MatrixProduct.hpp"

#include "platform/math/ComputePool.hpp"

#include <cblas.h>

#include <algorithm>
#include <stdexcept>

namespace sonvale::platform::math {

namespace {

// Below this many multiply-adds per panel, handing work to another thread costs more than it saves.
constexpr std::int64_t kPanelWork = 1 << 17;
// Panels start on whole cache lines of C.
constexpr std::int64_t kPanelAlignment = 16;

struct Scaling {
    float alpha, beta;
};

// One row of C: a matrix-vector product, which streams B once instead of packing it first. With beta 0
// the row is cleared first, since the BLAS scales what it holds and 0 · NaN stays NaN.
void vectorProduct(std::int64_t n, std::int64_t k, const Factor &a, const Factor &b, float *c, Scaling scaling) {
    if (scaling.beta == 0.0f)
        std::fill(c, c + n, 0.0f);
    // A row of a transposed A is a column in memory, so its elements lie rowStride apart.
    const int step = a.transposed ? static_cast<int>(a.rowStride) : 1;
    if (b.transposed)
        cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(n), static_cast<int>(k), scaling.alpha, b.data,
                    static_cast<int>(b.rowStride), a.data, step, scaling.beta, c, 1);
    else
        cblas_sgemv(CblasRowMajor, CblasTrans, static_cast<int>(k), static_cast<int>(n), scaling.alpha, b.data,
                    static_cast<int>(b.rowStride), a.data, step, scaling.beta, c, 1);
}

void blasProduct(std::int64_t m, std::int64_t n, std::int64_t k, const Factor &a, const Factor &b, float *c,
                 std::int64_t cRowStride, Scaling scaling) {
    const float beta = scaling.beta;
    // With no inner dimension only beta · C remains; beta 0 stores zeros outright, because
    // multiplying would keep a NaN already in C.
    if (k == 0) {
        for (std::int64_t r = 0; r < m; ++r)
            std::for_each(c + r * cRowStride, c + r * cRowStride + n,
                          [beta](float &value) { value = beta == 0.0f ? 0.0f : value * beta; });
        return;
    }
    if (m == 1) {
        vectorProduct(n, k, a, b, c, scaling);
        return;
    }
    cblas_sgemm(CblasRowMajor, a.transposed ? CblasTrans : CblasNoTrans, b.transposed ? CblasTrans : CblasNoTrans,
                static_cast<int>(m), static_cast<int>(n), static_cast<int>(k), scaling.alpha, a.data,
                static_cast<int>(a.rowStride), b.data, static_cast<int>(b.rowStride), beta, c,
                static_cast<int>(cRowStride));
}

// Rows [first, first + count) of op(A).
Factor rowsOf(const Factor &a, std::int64_t first) {
    // Rows of a transposed A are stored columns: first = 32 then moves the pointer by 32 floats,
    // otherwise by 32 whole strides.
    return {a.transposed ? a.data + first : a.data + first * a.rowStride, a.rowStride, a.transposed};
}

// Columns [first, …) of op(B).
Factor columnsOf(const Factor &b, std::int64_t first) {
    return {b.transposed ? b.data + first * b.rowStride : b.data + first, b.rowStride, b.transposed};
}

} // namespace

void multiply(std::int64_t m, std::int64_t n, std::int64_t k, const Factor &a, const Factor &b, float *c,
              std::int64_t cRowStride, float alpha, float beta) {
    const Scaling scaling{alpha, beta};
    if (m <= 0 || n <= 0)
        return;
    ComputePool &pool = ComputePool::shared();
    const std::int64_t work = m * n * std::max<std::int64_t>(k, 1);
    const bool byColumns = n >= m;
    const std::int64_t extent = byColumns ? n : m;
    const std::int64_t units = (extent + kPanelAlignment - 1) / kPanelAlignment;
    // A panel takes enough units of 16 to reach about kPanelWork. For m = 64, n = 256, k = 32,
    // work is 524288 over 16 units, 32768 each, so a panel gets at least 4 units, or 64 columns.
    const std::int64_t unitsPerPanel = std::max<std::int64_t>(1, kPanelWork / std::max<std::int64_t>(1, work / units));
    pool.parallelForWork(units, unitsPerPanel, work, [&](std::int64_t firstUnit, std::int64_t endUnit) {
        const std::int64_t first = firstUnit * kPanelAlignment;
        // The last unit may be partial: an extent of 100 makes 7 units, and the end is cut from
        // 112 to 100.
        const std::int64_t count = std::min(extent, endUnit * kPanelAlignment) - first;
        if (byColumns)
            blasProduct(m, count, k, a, columnsOf(b, first), c + first, cRowStride, scaling);
        else
            blasProduct(count, n, k, rowsOf(a, first), b, c + first * cRowStride, cRowStride, scaling);
    });
}

void multiplyByTransposed(const MatrixView &a, const MatrixView &b, float *result, std::size_t resultRowStride) {
    if (a.columns != b.columns)
        throw std::invalid_argument("matrix product: inner dimensions differ");
    multiply(static_cast<std::int64_t>(a.rows), static_cast<std::int64_t>(b.rows), static_cast<std::int64_t>(a.columns),
             {a.data, static_cast<std::int64_t>(a.rowStride), false},
             {b.data, static_cast<std::int64_t>(b.rowStride), true}, result,
             static_cast<std::int64_t>(resultRowStride));
}

} // namespace sonvale::platform::math

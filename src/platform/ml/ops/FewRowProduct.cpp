#include "platform/ml/ops/FewRowProduct.hpp"

#include "platform/math/ComputePool.hpp"

#include <immintrin.h>

#include <algorithm>
#include <stdexcept>

namespace sonvale::platform::ml::kernels {

namespace {

// Columns of C handed out together: whole tiles of both vector loops below.
constexpr std::int64_t kColumnsPerUnit = 16;
// Multiply-adds below which a range is not worth handing to another thread.
constexpr std::int64_t kRangeWork = 1 << 17;

struct Product {
    std::int64_t m, k;
    const float *a;
    std::int64_t aStride;
    const float *b;
    std::int64_t bStride;
    float *c;
    std::int64_t cStride;
    bool accumulate;

    void store(std::int64_t row, std::int64_t column, float value) const {
        float &out = c[row * cStride + column];
        out = accumulate ? out + value : value;
    }
};

// Columns [first, end) of C.
using Panel = void (*)(const Product &, std::int64_t first, std::int64_t end);

// B as n × k: every element of C is the dot product of a row of A with a row of B.
void dotPanelPortable(const Product &p, std::int64_t first, std::int64_t end) {
    for (std::int64_t row = 0; row < p.m; ++row) {
        const float *a = p.a + row * p.aStride;
        for (std::int64_t column = first; column < end; ++column) {
            const float *b = p.b + column * p.bStride;
            float total = 0.0f;
            for (std::int64_t i = 0; i < p.k; ++i)
                total += a[i] * b[i];
            p.store(row, column, total);
        }
    }
}

// B as k × n: every row of C gathers the rows of B scaled by a row of A.
void axpyPanelPortable(const Product &p, std::int64_t first, std::int64_t end) {
    for (std::int64_t row = 0; row < p.m; ++row) {
        float *out = p.c + row * p.cStride;
        if (!p.accumulate)
            std::fill(out + first, out + end, 0.0f);
        for (std::int64_t i = 0; i < p.k; ++i) {
            const float x = p.a[row * p.aStride + i];
            const float *b = p.b + i * p.bStride;
            for (std::int64_t column = first; column < end; ++column)
                out[column] += x * b[column];
        }
    }
}

#define SONVALE_AVX2 __attribute__((target("avx2,fma")))

SONVALE_AVX2 inline float horizontalSum(__m256 v) {
    __m128 sum = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    sum = _mm_add_ss(sum, _mm_movehdup_ps(sum));
    return _mm_cvtss_f32(sum);
}

// Rows × Columns dot products from C's element (row, column) on; each B row is loaded once per step and
// used for every row of A in the tile.
template <int Rows, int Columns> SONVALE_AVX2 void dotTile(const Product &p, std::int64_t row, std::int64_t column) {
    const float *a = p.a + row * p.aStride;
    const float *b = p.b + column * p.bStride;
    __m256 sums[Rows][Columns];
#pragma GCC unroll 8
    for (int r = 0; r < Rows; ++r)
#pragma GCC unroll 8
        for (int j = 0; j < Columns; ++j)
            sums[r][j] = _mm256_setzero_ps();
    std::int64_t i = 0;
    for (; i + 8 <= p.k; i += 8) {
        __m256 weights[Columns];
#pragma GCC unroll 8
        for (int j = 0; j < Columns; ++j)
            weights[j] = _mm256_loadu_ps(b + j * p.bStride + i);
#pragma GCC unroll 8
        for (int r = 0; r < Rows; ++r) {
            const __m256 x = _mm256_loadu_ps(a + r * p.aStride + i);
#pragma GCC unroll 8
            for (int j = 0; j < Columns; ++j)
                sums[r][j] = _mm256_fmadd_ps(x, weights[j], sums[r][j]);
        }
    }
    for (int r = 0; r < Rows; ++r)
        for (int j = 0; j < Columns; ++j) {
            float total = horizontalSum(sums[r][j]);
            for (std::int64_t tail = i; tail < p.k; ++tail)
                total += a[r * p.aStride + tail] * b[j * p.bStride + tail];
            p.store(row + r, column + j, total);
        }
}

// Every row of A against `Columns` rows of B, three rows of A at a time: 12 sums, 4 weights and a row
// of A fill the 16 vector registers.
template <int Columns> SONVALE_AVX2 void dotColumns(const Product &p, std::int64_t column) {
    std::int64_t row = 0;
    for (; row + 3 <= p.m; row += 3)
        dotTile<3, Columns>(p, row, column);
    if (p.m - row == 2)
        dotTile<2, Columns>(p, row, column);
    else if (p.m - row == 1)
        dotTile<1, Columns>(p, row, column);
}

SONVALE_AVX2 void dotPanelAvx2(const Product &p, std::int64_t first, std::int64_t end) {
    std::int64_t column = first;
    for (; column + 4 <= end; column += 4)
        dotColumns<4>(p, column);
    for (; column < end; ++column)
        dotColumns<1>(p, column);
}

// Rows of C [row, row + Rows) at 16 columns from `column` on: each B row segment is loaded once and
// scaled by every row of A in the tile.
template <int Rows> SONVALE_AVX2 void axpyTile(const Product &p, std::int64_t row, std::int64_t column) {
    const float *a = p.a + row * p.aStride;
    __m256 sums[Rows][2];
#pragma GCC unroll 8
    for (int r = 0; r < Rows; ++r)
        sums[r][0] = sums[r][1] = _mm256_setzero_ps();
    for (std::int64_t i = 0; i < p.k; ++i) {
        const float *b = p.b + i * p.bStride + column;
        const __m256 low = _mm256_loadu_ps(b), high = _mm256_loadu_ps(b + 8);
#pragma GCC unroll 8
        for (int r = 0; r < Rows; ++r) {
            const __m256 x = _mm256_broadcast_ss(a + r * p.aStride + i);
            sums[r][0] = _mm256_fmadd_ps(x, low, sums[r][0]);
            sums[r][1] = _mm256_fmadd_ps(x, high, sums[r][1]);
        }
    }
    for (int r = 0; r < Rows; ++r) {
        float *out = p.c + (row + r) * p.cStride + column;
        if (p.accumulate) {
            sums[r][0] = _mm256_add_ps(sums[r][0], _mm256_loadu_ps(out));
            sums[r][1] = _mm256_add_ps(sums[r][1], _mm256_loadu_ps(out + 8));
        }
        _mm256_storeu_ps(out, sums[r][0]);
        _mm256_storeu_ps(out + 8, sums[r][1]);
    }
}

SONVALE_AVX2 void axpyPanelAvx2(const Product &p, std::int64_t first, std::int64_t end) {
    std::int64_t column = first;
    for (; column + 16 <= end; column += 16) {
        std::int64_t row = 0;
        for (; row + 4 <= p.m; row += 4)
            axpyTile<4>(p, row, column);
        for (; row < p.m; ++row)
            axpyTile<1>(p, row, column);
    }
    if (column < end)
        axpyPanelPortable(p, column, end);
}

#undef SONVALE_AVX2

struct PanelKernels {
    Panel dot, axpy;
};

const PanelKernels &kernelsForThisMachine() {
    static const PanelKernels chosen = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")
                                           ? PanelKernels{dotPanelAvx2, axpyPanelAvx2}
                                           : PanelKernels{dotPanelPortable, axpyPanelPortable};
    return chosen;
}

} // namespace

bool suitsFewRowProduct(std::int64_t m, const math::Factor &a) {
    return m <= kFewRowsLimit && !a.transposed;
}

namespace {

void multiplyWith(const PanelKernels &kernels, std::int64_t m, std::int64_t n, std::int64_t k, const math::Factor &a,
                  const math::Factor &b, float *c, std::int64_t cRowStride, bool accumulate) {
    if (m < 0 || n < 0 || k < 0 || !suitsFewRowProduct(m, a))
        throw std::invalid_argument("few-row product: A must be untransposed with at most 16 rows");
    if (m == 0 || n == 0)
        return;
    const Product product{m, k, a.data, a.rowStride, b.data, b.rowStride, c, cRowStride, accumulate};
    const Panel panel = b.transposed ? kernels.dot : kernels.axpy;
    const std::int64_t units = (n + kColumnsPerUnit - 1) / kColumnsPerUnit;
    const std::int64_t unitWork = std::max<std::int64_t>(1, m * k * kColumnsPerUnit);
    const std::int64_t grain = std::max<std::int64_t>(1, kRangeWork / unitWork);
    math::ComputePool::shared().parallelForWork(
        units, grain, m * n * k, [&](std::int64_t firstUnit, std::int64_t endUnit) {
            panel(product, firstUnit * kColumnsPerUnit, std::min(n, endUnit * kColumnsPerUnit));
        });
}

} // namespace

void multiplyFewRows(std::int64_t m, std::int64_t n, std::int64_t k, const math::Factor &a, const math::Factor &b,
                     float *c, std::int64_t cRowStride, bool accumulate) {
    multiplyWith(kernelsForThisMachine(), m, n, k, a, b, c, cRowStride, accumulate);
}

void multiplyRows(std::int64_t m, std::int64_t n, std::int64_t k, const math::Factor &a, const math::Factor &b,
                  float *c, std::int64_t cRowStride, bool accumulate) {
    if (suitsFewRowProduct(m, a))
        multiplyFewRows(m, n, k, a, b, c, cRowStride, accumulate);
    else
        math::multiply(m, n, k, a, b, c, cRowStride, 1.0f, accumulate ? 1.0f : 0.0f);
}

void multiplyFewRowsPortably(std::int64_t m, std::int64_t n, std::int64_t k, const math::Factor &a,
                             const math::Factor &b, float *c, std::int64_t cRowStride, bool accumulate) {
    multiplyWith({dotPanelPortable, axpyPanelPortable}, m, n, k, a, b, c, cRowStride, accumulate);
}

} // namespace sonvale::platform::ml::kernels

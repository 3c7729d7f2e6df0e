#pragma once

#include "platform/math/MatrixProduct.hpp"

#include <cstdint>

namespace sonvale::platform::ml::kernels {

// Up to this many rows of A, a product is cheaper streamed straight from B than through the BLAS, which
// copies all of B into its packed layout on every call: with a constant weight and one to a few tokens
// per call (a decoder step, a recurrent step) that copy is most of the work.
constexpr std::int64_t kFewRowsLimit = 16;

// True when `multiplyFewRows` takes a product whose op(A) has `m` rows.
bool suitsFewRowProduct(std::int64_t m, const math::Factor &a);

// C = op(A) · op(B), plus what C holds when `accumulate`, for op(A) of m × k with m <= kFewRowsLimit read
// untransposed, op(B) of k × n (B read as n × k when `b.transposed`, the layout of a linear layer's
// weight), and C's rows `cRowStride` floats apart. B is read as it lies, once per call; the columns are
// spread over the shared compute threads when the product is large enough to pay for it. With k = 0 the
// product is zero. Throws std::invalid_argument for a product it does not take.
void multiplyFewRows(std::int64_t m, std::int64_t n, std::int64_t k, const math::Factor &a, const math::Factor &b,
                     float *c, std::int64_t cRowStride, bool accumulate = false);

// C = op(A) · op(B), plus what C holds when `accumulate`, for any m: through `multiplyFewRows` when it
// takes the product, else through the BLAS. Up to kFewRowsLimit rows every element of C comes out the
// same whatever the number of rows, so a row computed again in a longer product keeps its bits.
void multiplyRows(std::int64_t m, std::int64_t n, std::int64_t k, const math::Factor &a, const math::Factor &b,
                  float *c, std::int64_t cRowStride, bool accumulate = false);

// The same product on the plain loops that machines without AVX2 and FMA run, so they can be checked
// where the vector loops are taken.
void multiplyFewRowsPortably(std::int64_t m, std::int64_t n, std::int64_t k, const math::Factor &a,
                             const math::Factor &b, float *c, std::int64_t cRowStride, bool accumulate = false);

} // namespace sonvale::platform::ml::kernels

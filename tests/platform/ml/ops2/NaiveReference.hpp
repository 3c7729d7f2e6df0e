#pragma once

// Straightforward loop-by-loop definitions of the network operations, written from the textbook formulas
// and independent of the runtime's GEMM formulations, to compare the runtime against.

#include <cstdint>
#include <vector>

namespace sonvale::platform::ml::reference {

using Values = std::vector<float>;

// Two spatial axes (a 1-D case uses height 1).
struct Conv2d {
    std::int64_t batch, inChannels, height, width;
    std::int64_t outChannels, kernelHeight, kernelWidth, groups = 1;
    std::int64_t strideH = 1, strideW = 1, dilationH = 1, dilationW = 1;
    std::int64_t padTop = 0, padBottom = 0, padLeft = 0, padRight = 0;

    std::int64_t outHeight() const { return (height + padTop + padBottom - (kernelHeight - 1) * dilationH - 1) / strideH + 1; }
    std::int64_t outWidth() const { return (width + padLeft + padRight - (kernelWidth - 1) * dilationW - 1) / strideW + 1; }
};

// out[n, o, y, x] = b[o] + Σ w[o, c, i, j] · x[n, g·C/G + c, y·s − p + i·d, x·s − p + j·d]
Values conv2d(const Conv2d &shape, const Values &x, const Values &weight, const Values &bias);

// The scatter definition: every input element spreads x · w[c, o, i, j] to output y·s + i·d − pad.
// `outHeight`/`outWidth` give the kept extent after cropping `padTop`/`padLeft`.
Values convTranspose2d(const Conv2d &shape, std::int64_t outHeight, std::int64_t outWidth, const Values &x,
                       const Values &weight, const Values &bias);

// LSTM with gates stacked i, f, o, z; x [steps, batch, in]; returns every step's h [steps, batch, H]
// and leaves the final states in h and c.
Values lstm(const Values &x, std::int64_t steps, std::int64_t batch, std::int64_t inputs, std::int64_t hidden,
            const Values &weightIh, const Values &weightHh, const Values &bias, bool reverse, Values &h, Values &c);

// softmax(q·kᵀ/√E + mask)·v for one batch item; `mask` holds additive scores [L, S] (empty for none).
Values attention(const Values &q, const Values &k, const Values &v, const Values &mask, std::int64_t queries,
                 std::int64_t keys, std::int64_t depth, std::int64_t valueDepth);

} // namespace sonvale::platform::ml::reference

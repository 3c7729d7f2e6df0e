#include "platform/ml/ops/WinogradConvolution.hpp"

#include "platform/math/ComputePool.hpp"
#include "platform/math/MatrixProduct.hpp"
#include "platform/ml/ops/KernelSupport.hpp"

#include <algorithm>
#include <array>

namespace sonvale::platform::ml::kernels {

namespace {

constexpr std::int64_t kPoints = 16; // 4 × 4 transformed values per block
// Channels below which the per-point products are too small to beat the plain column form.
constexpr std::int64_t kMinimumChannels = 16;
// Transformed floats a thread keeps per batch of blocks, to stay in its core's cache.
constexpr std::int64_t kBatchBudget = 1 << 18;

using Block = std::array<std::array<float, 4>, 4>;

// Slots of the thread's scratch for the working arrays of a batch.
constexpr std::size_t kTransformedSlot = 0, kProductsSlot = 1, kInputRowsSlot = 2, kSumsSlot = 3;

std::int64_t tilesAcross(const WindowGeometry &g) {
    return (g.output[2] + 1) / 2;
}

std::int64_t tileCount(const WindowGeometry &g) {
    return (g.output[1] + 1) / 2 * tilesAcross(g);
}

// G · k · Gᵀ for one 3 × 3 kernel, G = [1 0 0; ½ ½ ½; ½ −½ ½; 0 0 1].
Block transformKernel(const float *k) {
    std::array<std::array<float, 3>, 4> left{};
    for (int c = 0; c < 3; ++c) {
        const float k0 = k[c], k1 = k[3 + c], k2 = k[6 + c];
        left[0][c] = k0;
        left[1][c] = 0.5f * (k0 + k1 + k2);
        left[2][c] = 0.5f * (k0 - k1 + k2);
        left[3][c] = k2;
    }
    Block u{};
    for (int r = 0; r < 4; ++r) {
        const float a = left[r][0], b = left[r][1], c = left[r][2];
        u[r] = {a, 0.5f * (a + b + c), 0.5f * (a - b + c), c};
    }
    return u;
}

// The loops below are the transforms' inner work; their arrays never overlap, which the compiler is told
// so that it vectorizes them.

// Bᵀ · d down the columns of four input rows, Bᵀ = [1 0 −1 0; 0 1 1 0; 0 −1 1 0; 0 1 0 −1].
void transformColumns(const float *__restrict d0, const float *__restrict d1, const float *__restrict d2,
                      const float *__restrict d3, std::int64_t span, float *__restrict t0, float *__restrict t1,
                      float *__restrict t2, float *__restrict t3) {
    for (std::int64_t k = 0; k < span; ++k) {
        t0[k] = d0[k] - d2[k];
        t1[k] = d1[k] + d2[k];
        t2[k] = d2[k] - d1[k];
        t3[k] = d1[k] - d3[k];
    }
}

// · B along one transformed row, block by block (blocks overlap by two columns); the four results of a
// block go to four planes `pointStride` apart.
void transformRow(const float *__restrict t, std::int64_t blocks, float *__restrict v, std::int64_t pointStride) {
    float *__restrict v0 = v;
    float *__restrict v1 = v + pointStride;
    float *__restrict v2 = v + 2 * pointStride;
    float *__restrict v3 = v + 3 * pointStride;
    for (std::int64_t k = 0; k < blocks; ++k) {
        const float a = t[2 * k], b = t[2 * k + 1], e = t[2 * k + 2], f = t[2 * k + 3];
        v0[k] = a - e;
        v1[k] = b + e;
        v2[k] = e - b;
        v3[k] = b - f;
    }
}

// Aᵀ · m down one column of every block, Aᵀ = [1 1 1 0; 0 1 −1 −1]: m's four rows lie `rowStride` apart.
void sumColumns(const float *__restrict m, std::int64_t rowStride, std::int64_t blocks, float *__restrict s0,
                float *__restrict s1) {
    const float *__restrict m0 = m;
    const float *__restrict m1 = m + rowStride;
    const float *__restrict m2 = m + 2 * rowStride;
    const float *__restrict m3 = m + 3 * rowStride;
    for (std::int64_t k = 0; k < blocks; ++k) {
        s0[k] = m0[k] + m1[k] + m2[k];
        s1[k] = m1[k] - m2[k] - m3[k];
    }
}

// · A along one row of sums, two outputs per block.
void sumRow(const float *__restrict c0, const float *__restrict c1, const float *__restrict c2,
            const float *__restrict c3, std::int64_t blocks, float *__restrict row) {
    for (std::int64_t k = 0; k < blocks; ++k) {
        row[2 * k] = c0[k] + c1[k] + c2[k];
        row[2 * k + 1] = c1[k] - c2[k] - c3[k];
    }
}

} // namespace

bool WinogradConvolution::suits(const WindowGeometry &g, std::int64_t groups, std::int64_t inChannels,
                                std::int64_t outChannels) {
    return g.spatialRank == 2 && groups == 1 && g.kernel[1] == 3 && g.kernel[2] == 3 && g.stride[1] == 1 &&
           g.stride[2] == 1 && g.dilation[1] == 1 && g.dilation[2] == 1 && inChannels >= kMinimumChannels &&
           outChannels >= kMinimumChannels && g.outputCount() > 0;
}

WinogradConvolution::WinogradConvolution(const float *weight, std::int64_t inChannels, std::int64_t outChannels)
    : inChannels_(inChannels), outChannels_(outChannels),
      transformedWeight_(static_cast<std::size_t>(kPoints * outChannels * inChannels)) {
    const std::int64_t plane = outChannels * inChannels;
    for (std::int64_t pair = 0; pair < plane; ++pair) {
        const Block u = transformKernel(weight + pair * 9);
        for (int point = 0; point < kPoints; ++point)
            transformedWeight_[static_cast<std::size_t>(point * plane + pair)] = u[point / 4][point % 4];
    }
}

// The blocks of a batch, cut into runs along one row of blocks: a run's inputs and outputs are whole
// stretches of image rows, which is what lets the transforms below work on rows instead of blocks.
template <typename Visit>
void forEachRun(const WindowGeometry &g, std::int64_t firstTile, std::int64_t tiles, Visit visit) {
    const std::int64_t across = tilesAcross(g);
    for (std::int64_t tile = firstTile; tile < firstTile + tiles;) {
        const std::int64_t blockRow = tile / across, firstColumn = tile % across;
        const std::int64_t length = std::min(across - firstColumn, firstTile + tiles - tile);
        visit(blockRow, firstColumn, length, tile - firstTile);
        tile += length;
    }
}

void WinogradConvolution::transformInput(const float *in, const WindowGeometry &g, std::int64_t firstTile,
                                         std::int64_t tiles, float *transformed) const {
    const std::int64_t height = g.input[1], width = g.input[2];
    const std::int64_t pointStride = inChannels_ * tiles;
    const std::int64_t rowFloats = 4 * (2 * tilesAcross(g) + 2);
    float *d = threadScratch(kInputRowsSlot, 2 * rowFloats), *rows = d + rowFloats;
    forEachRun(g, firstTile, tiles,
               [&](std::int64_t blockRow, std::int64_t firstColumn, std::int64_t length, std::int64_t offset) {
                   const std::int64_t span = 2 * length + 2, left = 2 * firstColumn - g.padBefore[2];
                   float *d0 = d, *d1 = d0 + span, *d2 = d1 + span, *d3 = d2 + span;
                   float *t0 = rows, *t1 = t0 + span, *t2 = t1 + span, *t3 = t2 + span;
                   for (std::int64_t c = 0; c < inChannels_; ++c) {
                       const float *channel = in + c * height * width;
                       float *dRows[4] = {d0, d1, d2, d3};
                       for (int r = 0; r < 4; ++r) {
                           const std::int64_t row = 2 * blockRow - g.padBefore[1] + r;
                           std::fill(dRows[r], dRows[r] + span, 0.0f);
                           if (row < 0 || row >= height)
                               continue;
                           const std::int64_t from = std::clamp<std::int64_t>(-left, 0, span);
                           const std::int64_t to = std::clamp<std::int64_t>(width - left, from, span);
                           std::copy(channel + row * width + left + from, channel + row * width + left + to,
                                     dRows[r] + from);
                       }
                       transformColumns(d0, d1, d2, d3, span, t0, t1, t2, t3);
                       float *target = transformed + c * tiles + offset;
                       const float *tRows[4] = {t0, t1, t2, t3};
                       for (int r = 0; r < 4; ++r)
                           transformRow(tRows[r], length, target + 4 * r * pointStride, pointStride);
                   }
               });
}

// Aᵀ · m · A for each block, Aᵀ = [1 1 1 0; 0 1 −1 −1], written where it falls inside the output.
void WinogradConvolution::transformOutput(const float *products, const WindowGeometry &g, std::int64_t firstTile,
                                          std::int64_t tiles, float *out, const OutputEpilogue &epilogue,
                                          std::int64_t outputOffset) const {
    const std::int64_t height = g.output[1], width = g.output[2];
    const std::int64_t pointStride = outChannels_ * tiles;
    float *sums = threadScratch(kSumsSlot, 8 * tilesAcross(g));
    forEachRun(g, firstTile, tiles,
               [&](std::int64_t blockRow, std::int64_t firstColumn, std::int64_t length, std::int64_t offset) {
                   const std::int64_t top = 2 * blockRow, left = 2 * firstColumn;
                   for (std::int64_t c = 0; c < outChannels_; ++c) {
                       const float *m = products + c * tiles + offset;
                       // Aᵀ · m down the columns: s holds two rows of four columns per block.
                       for (int col = 0; col < 4; ++col)
                           sumColumns(m + col * pointStride, 4 * pointStride, length, sums + col * length,
                                      sums + (4 + col) * length);
                       // ... then · A along each row, stored straight into the output rows.
                       for (int r = 0; r < 2 && top + r < height; ++r) {
                           const float *s = sums + 4 * r * length;
                           const float *c0 = s, *c1 = s + length, *c2 = c1 + length, *c3 = c2 + length;
                           float *row = out + (c * height + top + r) * width + left;
                           const std::int64_t whole = std::min(length, (width - left) / 2);
                           sumRow(c0, c1, c2, c3, whole, row);
                           if (whole < length) // an odd width: the last block has one column inside
                               row[2 * whole] = c0[whole] + c1[whole] + c2[whole];
                           epilogue.apply(row, outputOffset + (c * height + top + r) * width + left,
                                          std::min(2 * length, width - left));
                       }
                   }
               });
}

void WinogradConvolution::run(const float *in, std::int64_t images, const WindowGeometry &g, float *out,
                              const OutputEpilogue &epilogue) const {
    const std::int64_t tiles = tileCount(g);
    const std::int64_t perBatch =
        std::max<std::int64_t>(8, kBatchBudget / (kPoints * std::max(inChannels_, outChannels_)));
    const std::int64_t batchesPerImage = (tiles + perBatch - 1) / perBatch;
    const std::int64_t plane = outChannels_ * inChannels_;
    const std::int64_t inImage = inChannels_ * g.inputCount(), outImage = outChannels_ * g.outputCount();
    // Batches go to whichever thread is free, which evens out threads that fall behind.
    math::ComputePool::shared().parallelForEach(images * batchesPerImage, [&](std::int64_t task) {
        const std::int64_t image = task / batchesPerImage, batch = task % batchesPerImage;
        const std::int64_t tile = batch * perBatch, count = std::min(perBatch, tiles - tile);
        float *transformed = threadScratch(kTransformedSlot, kPoints * inChannels_ * count);
        float *products = threadScratch(kProductsSlot, kPoints * outChannels_ * count);
        transformInput(in + image * inImage, g, tile, count, transformed);
        for (std::int64_t point = 0; point < kPoints; ++point)
            math::multiply(outChannels_, count, inChannels_, {transformedWeight_.data() + point * plane, inChannels_},
                           {transformed + point * inChannels_ * count, count}, products + point * outChannels_ * count,
                           count);
        transformOutput(products, g, tile, count, out + image * outImage, epilogue, image * outImage);
    });
}

} // namespace sonvale::platform::ml::kernels

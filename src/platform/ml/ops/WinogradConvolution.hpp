#pragma once

#include "platform/ml/ops/OutputEpilogue.hpp"
#include "platform/ml/ops/WindowGeometry.hpp"

#include <cstdint>
#include <vector>

namespace sonvale::platform::ml::kernels {

// 3 × 3 convolutions with stride and dilation 1 in the Winograd form F(2 × 2, 3 × 3): every 2 × 2 block of
// outputs comes from a 4 × 4 block of inputs with 16 multiplications instead of 36, the multiplications
// of all blocks gathered into 16 matrix products over the channels. Worth it once there are enough
// channels for those products to be real ones.
class WinogradConvolution {
public:
    static bool suits(const WindowGeometry &g, std::int64_t groups, std::int64_t inChannels, std::int64_t outChannels);

    // `weight` is [outChannels, inChannels, 3, 3].
    WinogradConvolution(const float *weight, std::int64_t inChannels, std::int64_t outChannels);

    // `images` images one after another: `in` is [images, inChannels, height, width] and `out` [images,
    // outChannels, output height, output width], every element of which is written and finished with
    // `epilogue`. Blocks of every image are spread over the compute pool together.
    void run(const float *in, std::int64_t images, const WindowGeometry &g, float *out,
             const OutputEpilogue &epilogue) const;

private:
    std::int64_t inChannels_, outChannels_;
    std::vector<float> transformedWeight_; // [16][outChannels][inChannels]

    void transformInput(const float *in, const WindowGeometry &g, std::int64_t firstTile, std::int64_t tiles,
                        float *transformed) const;
    void transformOutput(const float *products, const WindowGeometry &g, std::int64_t firstTile, std::int64_t tiles,
                         float *out, const OutputEpilogue &epilogue, std::int64_t outputOffset) const;
};

} // namespace sonvale::platform::ml::kernels

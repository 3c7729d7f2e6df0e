/*
 * Computes convolution, transposed convolution, LSTM and attention one element at a time over flat
 * row-major vectors. Sums are gathered in double and rounded to float when stored, which keeps the
 * reference's own rounding error small. An empty bias or mask counts as zeros. Sizes are not
 * checked, so the vectors must match the given dimensions. The functions share no state; only
 * `lstm` changes its arguments, carrying `h` and `c` from step to step.
 */
#include "NaiveReference.hpp"

#include <cmath>

namespace sonvale::platform::ml::reference {

Values conv2d(const Conv2d &s, const Values &x, const Values &weight, const Values &bias) {
    const std::int64_t oh = s.outHeight(), ow = s.outWidth();
    // Both channel counts must be multiples of `groups`, as the divisions drop any remainder.
    const std::int64_t inPerGroup = s.inChannels / s.groups, outPerGroup = s.outChannels / s.groups;
    Values out(static_cast<std::size_t>(s.batch * s.outChannels * oh * ow));
    for (std::int64_t n = 0; n < s.batch; ++n)
        for (std::int64_t o = 0; o < s.outChannels; ++o)
            for (std::int64_t y = 0; y < oh; ++y)
                for (std::int64_t xo = 0; xo < ow; ++xo) {
                    double sum = bias.empty() ? 0.0 : bias[static_cast<std::size_t>(o)];
                    // With 4 input channels, 6 output channels and 2 groups, output channel 4 is
                    // in group 4 / 3 = 1 and reads input channels 2 and 3.
                    const std::int64_t group = o / outPerGroup;
                    for (std::int64_t c = 0; c < inPerGroup; ++c)
                        for (std::int64_t i = 0; i < s.kernelHeight; ++i)
                            for (std::int64_t j = 0; j < s.kernelWidth; ++j) {
                                const std::int64_t iy = y * s.strideH - s.padTop + i * s.dilationH;
                                const std::int64_t ix = xo * s.strideW - s.padLeft + j * s.dilationW;
                                // Skipping a position outside the input has the effect of zero
                                // padding: with `padTop` 1, the first kernel row of output row 0
                                // falls on row -1 and adds nothing.
                                if (iy < 0 || iy >= s.height || ix < 0 || ix >= s.width)
                                    continue;
                                const std::int64_t channel = group * inPerGroup + c;
                                // Converting one factor to double first makes the product of two
                                // floats exact.
                                sum += double(weight[static_cast<std::size_t>(
                                           ((o * inPerGroup + c) * s.kernelHeight + i) * s.kernelWidth + j)]) *
                                       x[static_cast<std::size_t>(((n * s.inChannels + channel) * s.height + iy) * s.width + ix)];
                            }
                    out[static_cast<std::size_t>(((n * s.outChannels + o) * oh + y) * ow + xo)] = static_cast<float>(sum);
                }
    return out;
}

// The output size is passed in because `outHeight` and `outWidth` of the shape describe the
// forward convolution. The weight is indexed by input channel first, the reverse of `conv2d`.
Values convTranspose2d(const Conv2d &s, std::int64_t oh, std::int64_t ow, const Values &x, const Values &weight,
                       const Values &bias) {
    const std::int64_t inPerGroup = s.inChannels / s.groups, outPerGroup = s.outChannels / s.groups;
    // Many input elements add to the same output, so the totals stay in double until all have been
    // added.
    std::vector<double> out(static_cast<std::size_t>(s.batch * s.outChannels * oh * ow), 0.0);
    for (std::int64_t n = 0; n < s.batch; ++n)
        for (std::int64_t c = 0; c < s.inChannels; ++c)
            for (std::int64_t y = 0; y < s.height; ++y)
                for (std::int64_t xi = 0; xi < s.width; ++xi)
                    for (std::int64_t oc = 0; oc < outPerGroup; ++oc)
                        for (std::int64_t i = 0; i < s.kernelHeight; ++i)
                            for (std::int64_t j = 0; j < s.kernelWidth; ++j) {
                                // Input row 1 with stride 2, kernel row 2, dilation 1 and `padTop`
                                // 1 lands on output row 2 + 2 - 1 = 3.
                                const std::int64_t py = y * s.strideH + i * s.dilationH - s.padTop;
                                const std::int64_t px = xi * s.strideW + j * s.dilationW - s.padLeft;
                                if (py < 0 || py >= oh || px < 0 || px >= ow)
                                    continue;
                                const std::int64_t o = (c / inPerGroup) * outPerGroup + oc;
                                out[static_cast<std::size_t>(((n * s.outChannels + o) * oh + py) * ow + px)] +=
                                    double(x[static_cast<std::size_t>(((n * s.inChannels + c) * s.height + y) * s.width + xi)]) *
                                    weight[static_cast<std::size_t>(((c * outPerGroup + oc) * s.kernelHeight + i) * s.kernelWidth + j)];
                            }
    Values result(out.size());
    // Dividing `k` by the map size gives batch and channel combined, and the remainder leaves the
    // channel. With maps of 6 elements and 3 channels, `k` = 25 gives 4, then channel 1 of the
    // second batch item.
    for (std::size_t k = 0; k < out.size(); ++k)
        result[k] = static_cast<float>(out[k] + (bias.empty() ? 0.0 : bias[(k / static_cast<std::size_t>(oh * ow)) %
                                                                             static_cast<std::size_t>(s.outChannels)]));
    return result;
}

namespace {
// For a very negative `v` the exponential overflows to infinity and the result is 0, as it should
// be in the limit.
double logistic(double v) {
    return 1.0 / (1.0 + std::exp(-v));
}
} // namespace

// On entry `h` and `c` must hold the initial states, `batch * hidden` values each. With zero steps
// they stay as they are.
Values lstm(const Values &x, std::int64_t steps, std::int64_t batch, std::int64_t inputs, std::int64_t hidden,
            const Values &wi, const Values &wh, const Values &bias, bool reverse, Values &h, Values &c) {
    Values all(static_cast<std::size_t>(steps * batch * hidden));
    for (std::int64_t n = 0; n < steps; ++n) {
        // In reverse, 4 steps run as 3, 2, 1, 0. Results are stored at `t`, not `n`, so they stay
        // aligned with the input.
        const std::int64_t t = reverse ? steps - 1 - n : n;
        // Every unit's gates read the whole previous `h`, so new values are kept apart until the
        // step is done; writing in place would feed them to later units. `c` can be updated
        // directly, since each entry is read only by its own unit.
        Values nextH(h.size());
        for (std::int64_t b = 0; b < batch; ++b)
            for (std::int64_t u = 0; u < hidden; ++u) {
                double gate[4];
                for (int g = 0; g < 4; ++g) {
                    // The gates' rows are stacked: with `hidden` 3, gate 2 of unit 1 uses row 7.
                    const std::int64_t row = g * hidden + u;
                    double sum = bias.empty() ? 0.0 : bias[static_cast<std::size_t>(row)];
                    for (std::int64_t k = 0; k < inputs; ++k)
                        sum += double(wi[static_cast<std::size_t>(row * inputs + k)]) *
                               x[static_cast<std::size_t>((t * batch + b) * inputs + k)];
                    for (std::int64_t k = 0; k < hidden; ++k)
                        sum += double(wh[static_cast<std::size_t>(row * hidden + k)]) * h[static_cast<std::size_t>(b * hidden + k)];
                    gate[g] = sum;
                }
                const auto at = static_cast<std::size_t>(b * hidden + u);
                // Gate 1 scales the old cell, and gate 0 scales the candidate from gate 3.
                const double cell = logistic(gate[1]) * c[at] + logistic(gate[0]) * std::tanh(gate[3]);
                c[at] = static_cast<float>(cell);
                nextH[at] = static_cast<float>(logistic(gate[2]) * std::tanh(cell));
            }
        h = nextH;
        std::copy(h.begin(), h.end(), all.begin() + t * batch * hidden);
    }
    return all;
}

Values attention(const Values &q, const Values &k, const Values &v, const Values &mask, std::int64_t queries,
                 std::int64_t keys, std::int64_t depth, std::int64_t valueDepth) {
    Values out(static_cast<std::size_t>(queries * valueDepth));
    for (std::int64_t i = 0; i < queries; ++i) {
        std::vector<double> scores(static_cast<std::size_t>(keys));
        for (std::int64_t j = 0; j < keys; ++j) {
            double dot = 0;
            for (std::int64_t e = 0; e < depth; ++e)
                dot += double(q[static_cast<std::size_t>(i * depth + e)]) * k[static_cast<std::size_t>(j * depth + e)];
            // The mask is added before the exponential, so negative infinity gives a key a weight
            // of exactly 0. At least one key per query must stay unmasked, or `total` is 0 and the
            // division gives NaN.
            scores[static_cast<std::size_t>(j)] =
                dot / std::sqrt(double(depth)) + (mask.empty() ? 0.0 : mask[static_cast<std::size_t>(i * keys + j)]);
        }
        double total = 0;
        // Each score is replaced by its exponential while the total is summed. Scores 0 and ln 3
        // become 1 and 3, so the weights below are 0.25 and 0.75.
        for (double &score : scores)
            total += (score = std::exp(score));
        for (std::int64_t e = 0; e < valueDepth; ++e) {
            double sum = 0;
            for (std::int64_t j = 0; j < keys; ++j)
                sum += scores[static_cast<std::size_t>(j)] / total * v[static_cast<std::size_t>(j * valueDepth + e)];
            out[static_cast<std::size_t>(i * valueDepth + e)] = static_cast<float>(sum);
        }
    }
    return out;
}

} // namespace sonvale::platform::ml::reference

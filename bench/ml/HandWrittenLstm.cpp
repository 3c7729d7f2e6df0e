/*
 * Runs a bidirectional LSTM stack, linear head and softmax on buffers sized once in the
 * constructor, so later runs reuse them. Each layer projects the whole input for both directions,
 * then walks the frames once forward and once backward, carrying one hidden and one cell state per
 * sequence of the batch. Layers hand their results on through two alternating sequence buffers,
 * and the last one feeds the head. All working buffers are members, so one object can serve only
 * one run at a time.
 */
#include "HandWrittenLstm.hpp"

#include "platform/math/MatrixProduct.hpp"
#include "platform/math/VectorMath.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace sonvale::bench {

namespace {

std::vector<float> randomValues(std::size_t count, std::int64_t fanIn, std::mt19937 &generator) {
    // The range shrinks with the number of summed inputs, so pre-activations don't grow with the
    // layer width: 256 inputs give values within ±0.0625.
    const float bound = 1.0f / std::sqrt(static_cast<float>(fanIn));
    std::uniform_real_distribution<float> distribution(-bound, bound);
    std::vector<float> values(count);
    for (float &value : values)
        value = distribution(generator);
    return values;
}

using platform::math::Factor;

// C = A · Bᵀ (+ C when `accumulate`), for row-major A [m, k] and B [n, k].
void multiplyTransposed(std::int64_t m, std::int64_t n, std::int64_t k, const float *a, const float *b, float *c,
                        bool accumulate) {
    platform::math::multiply(m, n, k, Factor{a, k}, Factor{b, k, true}, c, n, 1.0f, accumulate ? 1.0f : 0.0f);
}

// The input, forget and output gates' sigmoid and the candidate's tanh over one row of 4H pre-activations,
// in place, through the vectorized tanh: sigmoid(v) = (1 + tanh(v / 2)) / 2.
void activateGates(float *gates, std::int64_t hidden) {
    const std::int64_t sigmoids = 3 * hidden;
    // Only the three sigmoid gates are halved; the candidate's last H values go into the tanh
    // unchanged. For a gate value of 2: halved to 1, tanh gives 0.762, and the final step gives
    // 0.881, which is sigmoid(2).
    for (std::int64_t k = 0; k < sigmoids; ++k)
        gates[k] *= 0.5f;
    platform::math::vectorTanh(gates, gates, static_cast<std::size_t>(4 * hidden));
    for (std::int64_t k = 0; k < sigmoids; ++k)
        gates[k] = 0.5f * gates[k] + 0.5f;
}

} // namespace

HandWrittenLstm::HandWrittenLstm(std::int64_t features, std::int64_t hidden, std::int64_t layers, std::int64_t frames,
                                 std::int64_t batch, std::int64_t classes)
    : hidden_(hidden), frames_(frames), batch_(batch), classes_(classes) {
    std::mt19937 generator(11);
    const auto width = static_cast<std::size_t>(4 * hidden);
    for (std::int64_t k = 0; k < layers; ++k) {
        // Later layers read both directions of the layer below: with 60 features and H = 128 the
        // widths are 60, 256, 256 and so on.
        const std::int64_t in = k == 0 ? features : 2 * hidden;
        layers_.push_back({in, randomValues(2 * width * static_cast<std::size_t>(in), in, generator),
                           randomValues(2 * width, hidden, generator),
                           randomValues(2 * width * static_cast<std::size_t>(hidden), hidden, generator)});
    }
    headWeights_ = randomValues(static_cast<std::size_t>(classes * 2 * hidden), 2 * hidden, generator);
    const auto rows = static_cast<std::size_t>(frames * batch);
    projected_.resize(rows * 2 * width);
    gates_.resize(static_cast<std::size_t>(batch) * width);
    h_.resize(static_cast<std::size_t>(batch * hidden));
    c_.resize(h_.size());
    sequenceA_.resize(rows * static_cast<std::size_t>(2 * hidden));
    sequenceB_.resize(sequenceA_.size());
    output_.resize(rows * static_cast<std::size_t>(classes));
}

void HandWrittenLstm::runLayer(const Layer &layer, const float *x, float *y) {
    const std::int64_t rows = frames_ * batch_, width = 4 * hidden_, both = 2 * width;
    // The bias goes in first because the product then accumulates onto it; the other order would
    // overwrite the projection.
    for (std::int64_t r = 0; r < rows; ++r)
        std::copy(layer.bias.begin(), layer.bias.end(), projected_.begin() + r * both);
    multiplyTransposed(rows, both, layer.in, x, layer.inputWeights.data(), projected_.data(), true);
    for (std::int64_t d = 0; d < 2; ++d) {
        std::fill(h_.begin(), h_.end(), 0.0f);
        std::fill(c_.begin(), c_.end(), 0.0f);
        const float *recurrent = layer.recurrentWeights.data() + d * width * hidden_;
        for (std::int64_t n = 0; n < frames_; ++n) {
            // The second direction starts at the last frame (n = 0 gives t = 588 of 589) but reads
            // and writes at t, so both directions' outputs line up per frame.
            const std::int64_t t = d == 0 ? n : frames_ - 1 - n;
            for (std::int64_t b = 0; b < batch_; ++b)
                std::copy_n(projected_.data() + (t * batch_ + b) * both + d * width, width, gates_.data() + b * width);
            // Needs the previous step's h_, so it must run before the tanh below overwrites it.
            multiplyTransposed(batch_, width, hidden_, h_.data(), recurrent, gates_.data(), true);
            for (std::int64_t b = 0; b < batch_; ++b)
                activateGates(gates_.data() + b * width, hidden_);
            for (std::int64_t b = 0; b < batch_; ++b) {
                const float *gate = gates_.data() + b * width;
                float *c = c_.data() + b * hidden_;
                for (std::int64_t k = 0; k < hidden_; ++k)
                    c[k] = gate[hidden_ + k] * c[k] + gate[k] * gate[3 * hidden_ + k];
            }
            // h_ takes tanh of the new cell state while c_ stays unsquashed for the next step; the
            // output gate is applied in the loop that follows.
            platform::math::vectorTanh(c_.data(), h_.data(), h_.size());
            for (std::int64_t b = 0; b < batch_; ++b) {
                const float *output = gates_.data() + b * width + 2 * hidden_;
                float *h = h_.data() + b * hidden_;
                // Each output row holds H forward values, then H backward ones.
                float *out = y + (t * batch_ + b) * 2 * hidden_ + d * hidden_;
                for (std::int64_t k = 0; k < hidden_; ++k)
                    out[k] = h[k] = output[k] * h[k];
            }
        }
    }
}

// `x` must hold frames × batch × features values, which is not checked. The returned reference
// points at a member that the next run overwrites.
const std::vector<float> &HandWrittenLstm::run(const std::vector<float> &x) {
    const float *input = x.data();
    float *target = sequenceA_.data();
    for (const Layer &layer : layers_) {
        runLayer(layer, input, target);
        input = target;
        // A layer must not write into the buffer it reads, so the two swap roles; after the loop
        // `input` points at the last layer's result.
        target = target == sequenceA_.data() ? sequenceB_.data() : sequenceA_.data();
    }
    const std::int64_t rows = frames_ * batch_;
    multiplyTransposed(rows, classes_, 2 * hidden_, input, headWeights_.data(), output_.data(), false);
    for (std::int64_t r = 0; r < rows; ++r) {
        float *row = output_.data() + r * classes_;
        // Subtracting the row's maximum makes the largest exponent 0, so exp cannot overflow and
        // the sum is at least 1. A row of 1 and 3 becomes 0.135 and 1, then 0.119 and 0.881.
        const float top = *std::max_element(row, row + classes_);
        float sum = 0;
        for (std::int64_t k = 0; k < classes_; ++k)
            sum += row[k] = std::exp(row[k] - top);
        for (std::int64_t k = 0; k < classes_; ++k)
            row[k] /= sum;
    }
    return output_;
}

} // namespace sonvale::bench

#include "platform/math/ComputePool.hpp"
#include "platform/math/MatrixProduct.hpp"
#include "platform/math/VectorMath.hpp"
#include "platform/ml/ops/BuiltinOps.hpp"
#include "platform/ml/ops/KernelSupport.hpp"
#include "platform/ml/runtime/FloatBufferCache.hpp"
#include "platform/ml/runtime/OpContext.hpp"
#include "platform/ml/runtime/OpRegistry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>

namespace sonvale::platform::ml {

using mil::DType;
using namespace kernels;

namespace {

// An activation applied in place to a run of values.
using Activation = void (*)(float *values, std::int64_t count);

template <float (*function)(float)> void applyEach(float *values, std::int64_t count) {
    for (std::int64_t k = 0; k < count; ++k)
        values[k] = function(values[k]);
}

// The gates' sigmoid and tanh run on every step of a recurrence, a few hundred values at a time: through
// the C library's vector tanh, taking sigmoid(v) = (1 + tanh(v / 2)) / 2.
void vectorSigmoid(float *values, std::int64_t count) {
    for (std::int64_t k = 0; k < count; ++k)
        values[k] *= 0.5f;
    math::vectorTanh(values, values, static_cast<std::size_t>(count));
    for (std::int64_t k = 0; k < count; ++k)
        values[k] = 0.5f * values[k] + 0.5f;
}
void vectorHyperbolicTangent(float *values, std::int64_t count) {
    math::vectorTanh(values, values, static_cast<std::size_t>(count));
}
float rectified(float v) {
    return v > 0.0f ? v : 0.0f;
}
float hardSigmoid(float v) {
    return std::clamp(0.2f * v + 0.5f, 0.0f, 1.0f);
}

Activation activationNamed(const std::string &name) {
    if (name == "sigmoid")
        return vectorSigmoid;
    if (name == "tanh" || name == "scaled_tanh")
        return vectorHyperbolicTangent;
    if (name == "relu")
        return applyEach<rectified>;
    if (name == "linear")
        return [](float *, std::int64_t) {};
    if (name == "hard_sigmoid")
        return applyEach<hardSigmoid>;
    throw KernelError("unknown activation '" + name + "'");
}

// An operand name beyond the short strings that need no allocation.
const std::string kRecurrentActivation = "recurrent_activation";

// Sequence-first input [steps, batch, features].
struct Sequence {
    std::int64_t steps, batch, features;
};

Sequence sequenceOf(const Tensor &x) {
    if (x.rank() != 3)
        throw KernelError("x " + shapeText(x.shape()) + " must be [steps, batch, features]");
    return {x.shape()[0], x.shape()[1], x.shape()[2]};
}

// The weights of one direction, checked against the hidden size.
struct DirectionWeights {
    FloatView input, hidden;
    std::optional<FloatView> bias, inputBias, peephole;
};

void checkCount(const Tensor &t, std::int64_t count, const std::string &name) {
    if (t.count() != count)
        throw KernelError("'" + name + "' " + shapeText(t.shape()) + " needs " + std::to_string(count) + " values");
}

std::optional<FloatView> optionalOperand(const OpContext &context, const std::string &name, std::int64_t count) {
    if (!context.has(name))
        return std::nullopt;
    checkCount(context.input(name), count, name);
    return FloatView(context.input(name));
}

DirectionWeights directionWeights(const OpContext &context, const std::string &suffix, std::int64_t gates,
                                  std::int64_t hidden, std::int64_t features) {
    const Tensor &input = context.input("weight_ih" + suffix);
    const Tensor &recurrent = context.input("weight_hh" + suffix);
    if (input.shape() != Shape{gates * hidden, features})
        throw KernelError("'weight_ih" + suffix + "' " + shapeText(input.shape()) + " does not fit the input");
    if (recurrent.shape() != Shape{gates * hidden, hidden})
        throw KernelError("'weight_hh" + suffix + "' " + shapeText(recurrent.shape()) + " does not fit the state");
    return {FloatView(input), FloatView(recurrent), optionalOperand(context, "bias" + suffix, gates * hidden),
            optionalOperand(context, "input_bias" + suffix, gates * hidden),
            optionalOperand(context, "peephole" + suffix, 3 * hidden)};
}

// x·W_ihᵀ (+ biases) for every step at once: one large GEMM instead of one per step. The product writes
// every value, so a recycled buffer serves.
std::vector<float> inputProjection(const float *x, const Sequence &s, const DirectionWeights &w, std::int64_t width) {
    std::vector<float> projected = outputFloats(elementCount({s.steps * s.batch, width}));
    math::multiply(s.steps * s.batch, width, s.features, {x, s.features}, {w.input.data(), s.features, true},
                   projected.data(), width);
    for (const auto *bias : {&w.bias, &w.inputBias})
        if (*bias)
            for (std::int64_t r = 0; r < s.steps * s.batch; ++r)
                for (std::int64_t k = 0; k < width; ++k)
                    projected[static_cast<std::size_t>(r * width + k)] += (*bias)->data()[k];
    return projected;
}

// gates[b, :] += h[b, :]·W_hhᵀ
void addRecurrent(const float *h, const DirectionWeights &w, std::int64_t batch, std::int64_t hidden,
                  std::int64_t width, float *gates) {
    math::multiply(batch, width, hidden, {h, hidden}, {w.hidden.data(), hidden, true}, gates, width, 1.0f, 1.0f);
}

std::vector<std::string> directionSuffixes(const OpContext &context) {
    const std::string direction = context.stringOr("direction", "forward");
    if (direction == "forward" || direction == "reverse")
        return {""};
    if (direction == "bidirectional")
        return {"", "_back"};
    throw KernelError("unknown direction '" + direction + "'");
}

// Rows [first, end) of the batch.
struct Rows {
    std::int64_t first, end;
    std::int64_t count() const { return end - first; }
};

// A [batch, D·H] initial state split into direction `d`'s [rows, H] (zeros when absent).
std::vector<float> initialState(const OpContext &context, const std::string &name, std::int64_t batch,
                                std::int64_t directions, std::int64_t hidden, std::int64_t d, Rows rows) {
    std::vector<float> state = outputFloats(rows.count() * hidden);
    if (!context.has(name)) {
        std::fill(state.begin(), state.end(), 0.0f);
        return state;
    }
    const Tensor &given = context.input(name);
    checkCount(given, batch * directions * hidden, name);
    const FloatView values(given);
    for (std::int64_t b = rows.first; b < rows.end; ++b)
        std::copy_n(values.data() + (b * directions + d) * hidden, hidden, state.data() + (b - rows.first) * hidden);
    return state;
}

std::vector<float> initialState(const OpContext &context, const std::string &name, std::int64_t batch,
                                std::int64_t directions, std::int64_t hidden, std::int64_t d) {
    return initialState(context, name, batch, directions, hidden, d, Rows{0, batch});
}

// Gathers the per-direction results into the op's outputs: y as [steps or 1, batch, D·H] and the last
// states as [batch, D·H], directions side by side on the last axis.
class RecurrentOutputs {
public:
    RecurrentOutputs(const Sequence &s, std::int64_t directions, std::int64_t hidden, bool sequence)
        : s_(s), directions_(directions), hidden_(hidden), sequence_(sequence),
          y_(outputFloats(elementCount({sequence ? s.steps : 1, s.batch, directions * hidden}))) {}

    void step(std::int64_t d, std::int64_t t, const float *h) { step(d, t, h, Rows{0, s_.batch}); }
    void last(std::int64_t d, const float *h) { last(d, h, Rows{0, s_.batch}); }
    // The same for `rows` of the batch, whose states `h` holds from its first row on.
    void step(std::int64_t d, std::int64_t t, const float *h, Rows rows) {
        if (sequence_)
            place(y_, t, d, h, rows);
    }
    void last(std::int64_t d, const float *h, Rows rows) {
        if (!sequence_)
            place(y_, 0, d, h, rows);
    }
    // Every element of y has been written by now (a recycled buffer holds old values until then).
    Tensor takeY(DType type) {
        return Tensor::floats(type, {sequence_ ? s_.steps : 1, s_.batch, directions_ * hidden_}, std::move(y_));
    }
    // `perDirection[d]` holds direction d's [batch, H] states.
    Tensor state(DType type, std::span<const float *const> perDirection) const {
        std::vector<float> values = outputFloats(s_.batch * directions_ * hidden_);
        for (std::int64_t d = 0; d < directions_; ++d)
            for (std::int64_t b = 0; b < s_.batch; ++b)
                std::copy_n(perDirection[static_cast<std::size_t>(d)] + b * hidden_, hidden_,
                            values.data() + (b * directions_ + d) * hidden_);
        return Tensor::floats(type, {s_.batch, directions_ * hidden_}, std::move(values));
    }

private:
    void place(std::vector<float> &target, std::int64_t t, std::int64_t d, const float *h, Rows rows) {
        for (std::int64_t b = rows.first; b < rows.end; ++b)
            std::copy_n(h + (b - rows.first) * hidden_, hidden_,
                        target.data() + ((t * s_.batch + b) * directions_ + d) * hidden_);
    }

    Sequence s_;
    std::int64_t directions_, hidden_;
    bool sequence_;
    std::vector<float> y_;
};

// The input side of one task's gates, x·W_ihᵀ + biases for its rows of the batch, computed a block of
// steps at a time with one product per block: a projection of the whole sequence at once would be tens
// of megabytes of fresh pages per layer, whose first touches cost more than the product itself.
class BlockedProjection {
public:
    BlockedProjection(const float *x, const Sequence &s, const DirectionWeights &w, std::int64_t width, Rows rows)
        : x_(x), s_(s), w_(w), width_(width), rows_(rows),
          stepsPerBlock_(std::clamp<std::int64_t>(kRowsPerBlock / rows.count(), 1, s.steps)),
          values_(static_cast<std::size_t>(stepsPerBlock_ * rows.count() * width)) {
        if (rows.count() != s.batch)
            gathered_.resize(static_cast<std::size_t>(stepsPerBlock_ * rows.count() * s.features));
    }

    // [rows, width] for step t.
    const float *at(std::int64_t t) {
        if (t < first_ || t >= end_)
            compute(t);
        return values_.data() + (t - first_) * rows_.count() * width_;
    }

private:
    // Rows per product: enough for the BLAS to run at full speed, few enough to stay in the cache.
    static constexpr std::int64_t kRowsPerBlock = 256;

    void compute(std::int64_t t) {
        first_ = t / stepsPerBlock_ * stepsPerBlock_;
        end_ = std::min(s_.steps, first_ + stepsPerBlock_);
        const std::int64_t rowCount = (end_ - first_) * rows_.count();
        const float *source = x_ + first_ * s_.batch * s_.features;
        if (!gathered_.empty()) {
            const std::int64_t run = rows_.count() * s_.features;
            for (std::int64_t step = first_; step < end_; ++step)
                std::copy_n(x_ + (step * s_.batch + rows_.first) * s_.features, run,
                            gathered_.data() + (step - first_) * run);
            source = gathered_.data();
        }
        math::multiply(rowCount, width_, s_.features, {source, s_.features}, {w_.input.data(), s_.features, true},
                       values_.data(), width_);
        for (const auto *bias : {&w_.bias, &w_.inputBias})
            if (*bias)
                for (std::int64_t r = 0; r < rowCount; ++r)
                    for (std::int64_t k = 0; k < width_; ++k)
                        values_[static_cast<std::size_t>(r * width_ + k)] += (*bias)->data()[k];
    }

    const float *x_;
    Sequence s_;
    const DirectionWeights &w_;
    std::int64_t width_;
    Rows rows_;
    std::int64_t stepsPerBlock_;
    std::vector<float> values_, gathered_;
    std::int64_t first_ = 0, end_ = 0;
};

struct LstmActivations {
    Activation gate, cell, output;
};

// One LSTM time step over the batch. `gates` holds the pre-activations in i, f, o, z order and is used
// as working space: each gate is activated in place as a whole run.
void lstmStep(float *gates, const DirectionWeights &w, const LstmActivations &act, std::optional<float> clip,
              std::int64_t batch, std::int64_t hidden, float *h, float *c) {
    const float *peep = w.peephole ? w.peephole->data() : nullptr;
    for (std::int64_t b = 0; b < batch; ++b) {
        float *input = gates + b * 4 * hidden, *forget = input + hidden, *output = forget + hidden;
        float *candidate = output + hidden, *cell = c + b * hidden, *state = h + b * hidden;
        if (peep)
            for (std::int64_t k = 0; k < hidden; ++k) {
                input[k] += peep[k] * cell[k];
                forget[k] += peep[hidden + k] * cell[k];
            }
        act.gate(input, 2 * hidden); // input and forget gates
        act.cell(candidate, hidden);
        for (std::int64_t k = 0; k < hidden; ++k)
            cell[k] = forget[k] * cell[k] + input[k] * candidate[k];
        if (clip)
            for (std::int64_t k = 0; k < hidden; ++k)
                cell[k] = std::clamp(cell[k], -*clip, *clip);
        if (peep)
            for (std::int64_t k = 0; k < hidden; ++k)
                output[k] += peep[2 * hidden + k] * cell[k];
        act.gate(output, hidden);
        std::copy_n(cell, hidden, state);
        act.output(state, hidden);
        for (std::int64_t k = 0; k < hidden; ++k)
            state[k] *= output[k];
    }
}

KernelOutputs lstm(const OpContext &context) {
    const Tensor &x = context.input("x");
    const Sequence s = sequenceOf(x);
    const Tensor &recurrent = context.input("weight_hh");
    if (recurrent.rank() != 2 || recurrent.shape()[0] % 4 != 0)
        throw KernelError("'weight_hh' " + shapeText(recurrent.shape()) + " must be [4H, H]");
    const std::int64_t hidden = recurrent.shape()[0] / 4, width = 4 * hidden;
    const auto suffixes = directionSuffixes(context);
    const auto directions = static_cast<std::int64_t>(suffixes.size());
    const bool reverseOnly = context.stringOr("direction", "forward") == "reverse";
    const LstmActivations act{activationNamed(context.stringOr(kRecurrentActivation, "sigmoid")),
                              activationNamed(context.stringOr("cell_activation", "tanh")),
                              activationNamed(context.stringOr("activation", "tanh"))};
    std::optional<float> clip;
    if (context.has("clip"))
        clip = static_cast<float>(std::fabs(context.floatOr("clip", 0)));
    RecurrentOutputs outputs(s, directions, hidden, context.boolOr("output_sequence", false));
    const FloatView xs(x);
    std::vector<DirectionWeights> weights;
    weights.reserve(static_cast<std::size_t>(directions)); // views into converted weights must not be copied
    for (std::int64_t d = 0; d < directions; ++d)
        weights.push_back(directionWeights(context, suffixes[static_cast<std::size_t>(d)], 4, hidden, s.features));
    // Every direction and every row of the batch is a recurrence of its own. The op splits them into
    // about as many tasks as the pool has threads (each direction into equal runs of rows), and each task
    // runs all of its steps, input projection included, on one thread: a fork-join per step would cost
    // more than a step's products.
    auto &pool = math::ComputePool::shared();
    const std::int64_t chunks = std::clamp<std::int64_t>(pool.threads() / directions, 1, s.batch);
    std::vector<std::vector<float>> lastH(static_cast<std::size_t>(directions)), lastC(lastH.size());
    for (std::int64_t d = 0; d < directions; ++d) {
        lastH[static_cast<std::size_t>(d)].resize(static_cast<std::size_t>(s.batch * hidden));
        lastC[static_cast<std::size_t>(d)].resize(static_cast<std::size_t>(s.batch * hidden));
    }
    // Each task writes only its own rows of the outputs and of the last states.
    pool.parallelForEach(directions * chunks, [&](std::int64_t task) {
        const std::int64_t d = task / chunks, chunk = task % chunks;
        const Rows rows{s.batch * chunk / chunks, s.batch * (chunk + 1) / chunks};
        const auto at = static_cast<std::size_t>(d);
        auto h = initialState(context, "initial_h", s.batch, directions, hidden, d, rows);
        auto c = initialState(context, "initial_c", s.batch, directions, hidden, d, rows);
        std::vector<float> gates(static_cast<std::size_t>(rows.count() * width));
        BlockedProjection projection(xs.data(), s, weights[at], width, rows);
        const bool backward = d == 1 || reverseOnly;
        for (std::int64_t n = 0; n < s.steps; ++n) {
            const std::int64_t t = backward ? s.steps - 1 - n : n;
            std::copy_n(projection.at(t), rows.count() * width, gates.data());
            addRecurrent(h.data(), weights[at], rows.count(), hidden, width, gates.data());
            lstmStep(gates.data(), weights[at], act, clip, rows.count(), hidden, h.data(), c.data());
            outputs.step(d, t, h.data(), rows);
        }
        outputs.last(d, h.data(), rows);
        std::copy(h.begin(), h.end(), lastH[at].begin() + rows.first * hidden);
        std::copy(c.begin(), c.end(), lastC[at].begin() + rows.first * hidden);
    });
    const DType type = x.isFloat() ? x.dtype() : DType::fp32;
    const std::array<const float *, 2> lastHs{lastH[0].data(), lastH.back().data()},
        lastCs{lastC[0].data(), lastC.back().data()};
    const auto perDirection = static_cast<std::size_t>(directions);
    return {outputs.takeY(type), outputs.state(type, std::span(lastHs).first(perDirection)),
            outputs.state(type, std::span(lastCs).first(perDirection))};
}

// One GRU step; `gates` holds the input-side pre-activations in z, r, o order and `recurrent` h·W_hhᵀ
// in the same order. With `resetAfter` the reset gate scales W_ho·h (+ bias), otherwise W_ho is applied
// to r ∘ h, which needs its own product. `scratch` holds 4 · batch · hidden working floats, every one
// written before it is read.
void gruStep(const float *gates, const float *recurrent, const DirectionWeights &w, Activation gate,
             Activation activation, bool resetAfter, std::int64_t batch, std::int64_t hidden, float *h,
             float *scratch) {
    const std::int64_t width = 3 * hidden;
    const auto size = static_cast<std::size_t>(batch * hidden);
    const std::span<float> z(scratch, size), r(scratch + size, size), candidate(scratch + 2 * size, size),
        resetState(scratch + 3 * size, size);
    for (std::int64_t b = 0; b < batch; ++b)
        for (std::int64_t k = 0; k < hidden; ++k) {
            const std::int64_t at = b * width + k;
            z[static_cast<std::size_t>(b * hidden + k)] = gates[at] + recurrent[at];
            r[static_cast<std::size_t>(b * hidden + k)] = gates[at + hidden] + recurrent[at + hidden];
        }
    gate(z.data(), static_cast<std::int64_t>(z.size()));
    gate(r.data(), static_cast<std::int64_t>(r.size()));
    if (resetAfter) {
        for (std::int64_t b = 0; b < batch; ++b)
            for (std::int64_t k = 0; k < hidden; ++k)
                candidate[static_cast<std::size_t>(b * hidden + k)] =
                    r[static_cast<std::size_t>(b * hidden + k)] * recurrent[b * width + 2 * hidden + k];
    } else {
        for (std::size_t k = 0; k < resetState.size(); ++k)
            resetState[k] = r[k] * h[k];
        std::fill(candidate.begin(), candidate.end(), 0.0f); // as a fresh product target, whatever beta does
        math::multiply(batch, hidden, hidden, {resetState.data(), hidden},
                       {w.hidden.data() + 2 * hidden * hidden, hidden, true}, candidate.data(), hidden);
    }
    for (std::int64_t b = 0; b < batch; ++b)
        for (std::int64_t k = 0; k < hidden; ++k)
            candidate[static_cast<std::size_t>(b * hidden + k)] += gates[b * width + 2 * hidden + k];
    activation(candidate.data(), static_cast<std::int64_t>(candidate.size()));
    for (std::size_t k = 0; k < candidate.size(); ++k)
        h[k] = (1.0f - z[k]) * candidate[k] + z[k] * h[k];
}

KernelOutputs gru(const OpContext &context) {
    const Tensor &x = context.input("x");
    const Sequence s = sequenceOf(x);
    const Tensor &recurrentWeight = context.input("weight_hh");
    if (recurrentWeight.rank() != 2 || recurrentWeight.shape()[0] % 3 != 0)
        throw KernelError("'weight_hh' " + shapeText(recurrentWeight.shape()) + " must be [3H, H]");
    const std::int64_t hidden = recurrentWeight.shape()[0] / 3, width = 3 * hidden;
    const std::string direction = context.stringOr("direction", "forward");
    if (direction != "forward" && direction != "reverse")
        throw KernelError("unknown direction '" + direction + "'");
    const Activation gate = activationNamed(context.stringOr(kRecurrentActivation, "sigmoid"));
    const Activation activation = activationNamed(context.stringOr("activation", "tanh"));
    const bool resetAfter = context.boolOr("reset_after", false);
    const DirectionWeights w = directionWeights(context, "", 3, hidden, s.features);
    // The hidden-side bias belongs inside the reset product when the reset comes after.
    DirectionWeights inputSide{w.input, w.hidden, resetAfter ? std::nullopt : w.bias, w.inputBias, std::nullopt};
    const FloatView xs(x);
    std::vector<float> projected = inputProjection(xs.data(), s, inputSide, width);
    RecurrentOutputs outputs(s, 1, hidden, context.boolOr("output_sequence", false));
    auto h = initialState(context, "initial_h", s.batch, 1, hidden, 0);
    // Working floats kept by the thread from one call to the next: a step allocates nothing.
    const std::span<float> recurrent(threadScratch(0, s.batch * width), static_cast<std::size_t>(s.batch * width));
    float *stepScratch = threadScratch(1, 4 * static_cast<std::int64_t>(h.size()));
    for (std::int64_t n = 0; n < s.steps; ++n) {
        const std::int64_t t = direction == "reverse" ? s.steps - 1 - n : n;
        std::fill(recurrent.begin(), recurrent.end(), 0.0f);
        if (resetAfter && w.bias)
            for (std::int64_t b = 0; b < s.batch; ++b)
                std::copy_n(w.bias->data(), width, recurrent.data() + b * width);
        addRecurrent(h.data(), w, s.batch, hidden, width, recurrent.data());
        gruStep(projected.data() + t * s.batch * width, recurrent.data(), w, gate, activation, resetAfter, s.batch,
                hidden, h.data(), stepScratch);
        outputs.step(0, t, h.data());
    }
    outputs.last(0, h.data());
    const DType type = x.isFloat() ? x.dtype() : DType::fp32;
    const float *const last[] = {h.data()};
    KernelOutputs results{outputs.takeY(type), outputs.state(type, last)};
    // The working buffers go back for the next prediction's.
    FloatBufferCache::shared().give(std::move(projected));
    FloatBufferCache::shared().give(std::move(h));
    return results;
}

} // namespace

void registerRecurrentOps(OpRegistry &registry) {
    registry.add("lstm", 15, lstm);
    registry.add("gru", 15, gru);
}

} // namespace sonvale::platform::ml

/*
 * Builds synthetic neural networks as operation graphs with random or constant weights, and
 * records for each the inputs to feed, the main output and an estimate of the dense arithmetic. A
 * public function makes an empty `ModelBlock`, wraps it in a `Builder`, and chains helpers that
 * take value names and return the name of their result. Shapes are not inferred: callers state the
 * result shape, so changing an operand means changing the declared shapes that follow from it.
 * Operations enter the block in call order, and the models with caches return the updated ones as
 * further outputs.
 */
#include "platform/ml/blocks/ModelBlocks.hpp"

#include <cmath>
#include <optional>
#include <random>

namespace sonvale::platform::ml::blocks {

using namespace writer;
using Operands = std::vector<std::pair<std::string, Value>>;

namespace {

// Names values, adds random constants scaled by their fan-in, and counts dense FLOPs.
class Builder {
public:
    // The block is held by reference and must outlive the builder, so the functions below declare
    // the block first.
    explicit Builder(ModelBlock &block) : block_(block) {}

    // Registers the input in the model and also in the block's own list, from which a caller can
    // make matching arrays. The list keeps call order.
    std::string input(const std::string &name, DType type, const Dims &shape) {
        block_.model.input(name, type, shape);
        block_.inputs.push_back({name, type, shape});
        return name;
    }

    // Draws uniformly from [-s, s) with s = 1 / sqrt(fanIn), so that sums over many inputs do not
    // grow with the width: a fan-in of 256 keeps values within 0.0625. A fan-in below 1 counts as
    // 1. The generator advances with each value, so adding or moving a weight changes those drawn
    // after it.
    std::string weight(const Dims &shape, std::int64_t fanIn) {
        std::int64_t count = 1;
        for (auto d : shape)
            count *= d;
        const float scale = 1.0f / std::sqrt(static_cast<float>(std::max<std::int64_t>(fanIn, 1)));
        std::uniform_real_distribution<float> distribution(-scale, scale);
        std::vector<float> values(static_cast<std::size_t>(count));
        for (float &v : values)
            v = distribution(generator_);
        const std::string name = fresh("w");
        block_.model.constant(name, DType::fp32, shape, values);
        return name;
    }

    std::string constantFill(const Dims &shape, float value) {
        std::int64_t count = 1;
        for (auto d : shape)
            count *= d;
        const std::string name = fresh("c");
        block_.model.constant(name, DType::fp32, shape, std::vector<float>(static_cast<std::size_t>(count), value));
        return name;
    }

    // Expects one value per element of `shape`, last axis fastest, as the mask in `retentionLayer`
    // is laid out.
    std::string constantValues(const Dims &shape, const std::vector<float> &values) {
        const std::string name = fresh("c");
        block_.model.constant(name, DType::fp32, shape, values);
        return name;
    }

    std::string op(const std::string &type, const Operands &operands, const Dims &shape, DType dtype = DType::fp32) {
        const std::string name = fresh(type);
        block_.model.op(type, operands, {{name, dtype, shape}});
        return name;
    }

    // Names inside `outputs` are ignored and replaced by fresh ones, which is why callers leave
    // them empty. The returned names keep the order of `outputs`.
    std::vector<std::string> ops(const std::string &type, const Operands &operands, const std::vector<Output> &outputs) {
        std::vector<Output> named;
        std::vector<std::string> names;
        for (const Output &output : outputs) {
            names.push_back(fresh(type));
            named.push_back({names.back(), output.type, output.shape});
        }
        block_.model.op(type, operands, named);
        return names;
    }

    // Maps the last axis to `out` and treats the axes before it as rows. Each result costs `in`
    // multiplications and about as many additions: [1, 10, 4] to 8 adds 2 · 10 · 4 · 8 = 640.
    std::string linear(const std::string &x, Dims shape, std::int64_t out) {
        const std::int64_t in = shape.back();
        std::int64_t rows = 1;
        for (std::size_t k = 0; k + 1 < shape.size(); ++k)
            rows *= shape[k];
        block_.flops += 2.0 * double(rows) * double(in) * double(out);
        const std::string w = weight({out, in}, in), b = constantFill({out}, 0.01f);
        // `shape` was taken by value, so the caller's copy still describes `x`.
        shape.back() = out;
        return op("linear", {{"x", writer::ref(x)}, {"weight", writer::ref(w)}, {"bias", writer::ref(b)}}, shape);
    }

    // Gain 1 and offset 0 leave pure normalization over the last axis. Epsilon keeps a constant
    // row from dividing by zero.
    std::string layerNorm(const std::string &x, const Dims &shape) {
        const std::int64_t width = shape.back();
        return op("layer_norm",
                  {{"x", writer::ref(x)}, {"axes", ints({-1})}, {"gamma", writer::ref(constantFill({width}, 1.0f))},
                   {"beta", writer::ref(constantFill({width}, 0.0f))}, {"epsilon", f32(1e-5f)}},
                  shape);
    }

    // `weightShape` is [outputs, inputs per group, taps…], so the fan-in already accounts for
    // grouping: a depthwise [64, 1, 3, 3] has 9. Padding and strides arrive in `extra`, and
    // `outShape` must agree with them.
    std::string conv(const std::string &x, const Dims &weightShape, const Dims &outShape, std::int64_t groups,
                     const Operands &extra) {
        std::int64_t fanIn = weightShape[1], taps = 1;
        for (std::size_t k = 2; k < weightShape.size(); ++k)
            taps *= weightShape[k];
        fanIn *= taps;
        std::int64_t outputs = 1;
        for (std::size_t k = 2; k < outShape.size(); ++k)
            outputs *= outShape[k];
        // Each output element costs two operations per weight feeding it: [1, 64, 10, 20] with a
        // fan-in of 9 gives 2 · 12800 · 9 = 230400.
        block_.flops += 2.0 * double(outShape[0] * outShape[1] * outputs) * double(fanIn);
        Operands operands{{"x", writer::ref(x)}, {"weight", writer::ref(weight(weightShape, fanIn))}, {"groups", i32(groups)}};
        operands.insert(operands.end(), extra.begin(), extra.end());
        return op("conv", operands, outShape);
    }

    // `shape` is the broadcast result, which can differ from either operand: [1, 4, 16] plus [3,
    // 1, 16] declares [3, 4, 16].
    std::string binary(const std::string &type, const std::string &x, const std::string &y, const Dims &shape) {
        return op(type, {{"x", writer::ref(x)}, {"y", writer::ref(y)}}, shape);
    }

    std::string unary(const std::string &type, const std::string &x, const Dims &shape) {
        return op(type, {{"x", writer::ref(x)}}, shape);
    }

    // Covers work that `linear` and `conv` do not count, such as attention products and LSTM
    // gates. Normalizations, activations and residual sums stay out of the total.
    void addFlops(double flops) { block_.flops += flops; }

    // An operation whose result carries a chosen name (a model output, say).
    std::string namedOp(const std::string &name, const std::string &type, const Operands &operands, const Dims &shape) {
        // The name bypasses `fresh`, so it must not equal a generated one such as `linear_7`.
        block_.model.op(type, operands, {{name, DType::fp32, shape}});
        return name;
    }

    // Declares the output in the model and records its name and shape in the block, where a caller
    // finds the main result.
    void finish(const std::string &name, const Dims &shape) {
        block_.model.output(name);
        block_.output = name;
        block_.outputShape = shape;
    }

private:
    // One counter serves all stems, so no number is used twice: a first call of `linear` makes
    // `w_0`, `c_1` and `linear_2`.
    std::string fresh(const std::string &stem) { return stem + "_" + std::to_string(counter_++); }

    ModelBlock &block_;
    // The fixed seed starts each builder on the same sequence, so building the same model twice in
    // one program gives equal weights.
    std::mt19937 generator_{2024};
    int counter_ = 0;
};

// Returns x + ½ · F(norm(x)), where F widens the last axis fourfold, applies SiLU and narrows it
// again. A conformer layer uses two of these, one on each side of attention and convolution, so
// together they weigh as one full step.
std::string halfFeedForward(Builder &b, const std::string &x, const Dims &shape) {
    const std::int64_t width = shape.back();
    Dims wide = shape;
    wide.back() = 4 * width;
    const std::string hidden = b.unary("silu", b.linear(b.layerNorm(x, shape), shape, 4 * width), wide);
    const std::string back = b.linear(hidden, wide, width);
    const std::string half = b.op("mul", {{"x", writer::ref(back)}, {"y", f32(0.5f)}}, shape);
    return b.binary("add", x, half, shape);
}

// Attention among all frames of a [1, frames, width] value, without a mask, plus the residual.
// `width` must be a multiple of `heads`: 512 over 8 gives a depth of 64, while a remainder would
// leave the split shape with fewer elements than the value has.
std::string selfAttention(Builder &b, const std::string &x, const Dims &shape, std::int64_t heads) {
    const std::int64_t frames = shape[1], width = shape[2], depth = width / heads;
    const std::string normed = b.layerNorm(x, shape);
    const Dims split{1, frames, heads, depth}, perHead{1, heads, frames, depth};
    // Splits the width into heads, then moves the head axis ahead of time so that attention runs
    // over frames and depth. Reshaping straight to `perHead` would keep the element order and mix
    // frames with heads.
    auto headsOf = [&](const std::string &projected) {
        const std::string reshaped = b.op("reshape", {{"x", writer::ref(projected)}, {"shape", ints(split)}}, split);
        return b.op("transpose", {{"x", writer::ref(reshaped)}, {"perm", ints({0, 2, 1, 3})}}, perHead);
    };
    const std::string q = headsOf(b.linear(normed, shape, width));
    const std::string k = headsOf(b.linear(normed, shape, width));
    const std::string v = headsOf(b.linear(normed, shape, width));
    // Two products per head, query by key and scores by value, each of frames × frames × depth.
    // With 8 heads, 10 frames and depth 64 that is 4 · 8 · 100 · 64 = 204800.
    b.addFlops(2.0 * 2.0 * double(heads) * double(frames) * double(frames) * double(depth));
    const std::string attended =
        b.op("scaled_dot_product_attention", {{"query", writer::ref(q)}, {"key", writer::ref(k)}, {"value", writer::ref(v)}}, perHead);
    // The transpose is undone before flattening, so that the heads of one frame lie side by side
    // again.
    const std::string merged = b.op("transpose", {{"x", writer::ref(attended)}, {"perm", ints({0, 2, 1, 3})}}, split);
    const std::string flat = b.op("reshape", {{"x", writer::ref(merged)}, {"shape", ints(shape)}}, shape);
    return b.binary("add", x, b.linear(flat, shape, width), shape);
}

// Mixes neighbouring frames through a gated pointwise layer and a depthwise convolution, then adds
// `x`. The convolutions need channels before time, hence the transposes at both ends.
std::string convolutionModule(Builder &b, const std::string &x, const Dims &shape, std::int64_t kernel) {
    const std::int64_t frames = shape[1], width = shape[2];
    const Dims channelsFirst{1, width, frames}, doubled{1, 2 * width, frames};
    const std::string normed = b.layerNorm(x, shape);
    const std::string t = b.op("transpose", {{"x", writer::ref(normed)}, {"perm", ints({0, 2, 1})}}, channelsFirst);
    const std::string expanded = b.conv(t, {2 * width, width, 1}, doubled, 1, {{"pad_type", str("valid")}});
    // One half of the doubled channels is the signal and the sigmoid of the other half is its
    // gate, which brings the count back to `width`.
    const auto halves = b.ops("split", {{"x", writer::ref(expanded)}, {"num_splits", i32(2)}, {"axis", i32(1)}},
                              {{"", DType::fp32, channelsFirst}, {"", DType::fp32, channelsFirst}});
    const std::string glu = b.binary("mul", halves[0], b.unary("sigmoid", halves[1], channelsFirst), channelsFirst);
    // One filter per channel, padded to keep the frame count. Frames near the edges therefore see
    // padding, where `cachedConvolutionModule` sees earlier frames.
    const std::string depthwise =
        b.conv(glu, {width, 1, kernel}, channelsFirst, width, {{"pad_type", str("same")}});
    // Mean 0, variance 1, gain 1 and offset 0 make this nearly an identity while keeping the
    // operation in the graph.
    const std::string normalized =
        b.op("batch_norm",
             {{"x", writer::ref(depthwise)}, {"mean", writer::ref(b.constantFill({width}, 0.0f))},
              {"variance", writer::ref(b.constantFill({width}, 1.0f))}, {"gamma", writer::ref(b.constantFill({width}, 1.0f))},
              {"beta", writer::ref(b.constantFill({width}, 0.0f))}, {"epsilon", f32(1e-5f)}},
             channelsFirst);
    const std::string activated = b.unary("silu", normalized, channelsFirst);
    const std::string projected = b.conv(activated, {width, width, 1}, channelsFirst, 1, {{"pad_type", str("valid")}});
    const std::string back = b.op("transpose", {{"x", writer::ref(projected)}, {"perm", ints({0, 2, 1})}}, shape);
    return b.binary("add", x, back, shape);
}

// Two 3 × 3 convolutions with a residual path. `shape` goes both ways: it comes in as the shape of
// `x` and leaves as that of the returned value, so blocks can be chained without working out
// sizes.
std::string basicBlock(Builder &b, const std::string &x, std::int64_t inChannels, std::int64_t channels,
                       std::int64_t stride, Dims &shape) {
    // Rounding up matches a 3-wide convolution padded by one: 81 rows at stride 2 give (81 + 2 −
    // 3) / 2 + 1 = 41, and so does (81 + 1) / 2.
    Dims out{1, channels, (shape[2] + stride - 1) / stride, (shape[3] + stride - 1) / stride};
    const Operands same{{"pad_type", str("custom")}, {"pad", ints({1, 1, 1, 1})}, {"strides", ints({stride, stride})}};
    const Operands unit{{"pad_type", str("custom")}, {"pad", ints({1, 1, 1, 1})}};
    const std::string first = b.unary("relu", b.conv(x, {channels, inChannels, 3, 3}, out, 1, same), out);
    const std::string second = b.conv(first, {channels, channels, 3, 3}, out, 1, unit);
    std::string shortcut = x;
    // The sum needs equal shapes, so a change of stride or channels sends `x` through a strided 1
    // × 1 convolution. Otherwise `x` is added as it is, without further weights.
    if (stride != 1 || inChannels != channels)
        shortcut = b.conv(x, {channels, inChannels, 1, 1}, out, 1,
                          {{"pad_type", str("valid")}, {"strides", ints({stride, stride})}});
    shape = out;
    return b.unary("relu", b.binary("add", second, shortcut, out), out);
}

} // namespace

// Builds a single conformer layer. Each of its four modules adds to its input and keeps [1,
// frames, width], so one `shape` serves the whole chain. `width` must be a multiple of `heads`.
ModelBlock conformerLayer(std::int64_t width, std::int64_t heads, std::int64_t kernel, std::int64_t frames) {
    ModelBlock block;
    Builder b(block);
    const Dims shape{1, frames, width};
    std::string x = b.input("x", DType::fp32, shape);
    x = halfFeedForward(b, x, shape);
    x = selfAttention(b, x, shape, heads);
    x = convolutionModule(b, x, shape, kernel);
    x = halfFeedForward(b, x, shape);
    b.finish(b.layerNorm(x, shape), shape);
    return block;
}

namespace {

// The 8× convolutional front end over a [1, 1, mels, frames] map and its linear layer: [1, frames / 8
// rounded up, width].
// A 3-wide stride-2 convolution padded by one on each side: half the length, rounded up.
std::int64_t halved(std::int64_t length) {
    return (length + 1) / 2;
}

// Frames left after the three halvings of the subsampling (frames / 8 when they divide evenly).
std::int64_t subsampledFrames(std::int64_t frames) {
    // 101 frames become 51, 26 and then 13, where a single division by 8 would give 12.
    return halved(halved(halved(frames)));
}

// `s.mels` must be a multiple of 8, because rows are divided without rounding while the padded
// convolutions round up: 80 goes to 40, 20 and 10. Frames have no such limit, as `halved` rounds
// the way the convolution does.
std::string subsampleMel(Builder &b, const ConformerTransformerShape &s, std::string x) {
    const std::int64_t channels = s.subsamplingChannels, frames = subsampledFrames(s.frames), rows = s.mels / 8;
    const Operands halving{{"pad_type", str("custom")}, {"pad", ints({1, 1, 1, 1})}, {"strides", ints({2, 2})}};
    Dims map{1, channels, s.mels / 2, halved(s.frames)};
    x = b.unary("relu", b.conv(x, {channels, 1, 3, 3}, map, 1, halving), map);
    // Each stage filters the channels separately at stride 2, then mixes them with a 1 × 1
    // convolution. For 64 channels that takes 576 + 4096 weights, against 36864 for a full 3 × 3
    // convolution.
    for (int stage = 0; stage < 2; ++stage) {
        map = {1, channels, map[2] / 2, halved(map[3])};
        const std::string depthwise = b.conv(x, {channels, 1, 3, 3}, map, channels, halving);
        x = b.unary("relu", b.conv(depthwise, {channels, channels, 1, 1}, map, 1, {{"pad_type", str("valid")}}), map);
    }
    // Time moves to second place before the flattening, so that one row holds all channels and mel
    // rows of one frame: 64 channels by 10 rows make 640 columns.
    x = b.op("transpose", {{"x", writer::ref(x)}, {"perm", ints({0, 3, 1, 2})}}, {1, frames, channels, rows});
    const Dims flat{1, frames, channels * rows};
    x = b.op("reshape", {{"x", writer::ref(x)}, {"shape", ints(flat)}}, flat);
    return b.linear(x, flat, s.width);
}

// The conformer and transformer stacks and the sigmoid head over [1, rows, width], named `s.output`.
void encodeAndScore(Builder &b, const ConformerTransformerShape &s, std::string x, std::int64_t rows) {
    // `shape` must follow the width of `x`. It holds for the whole conformer stack and changes
    // once, after the projection to `transformerWidth`; the row count stays the same throughout.
    Dims shape{1, rows, s.width};
    for (std::int64_t layer = 0; layer < s.conformerLayers; ++layer) {
        x = halfFeedForward(b, x, shape);
        x = selfAttention(b, x, shape, s.heads);
        x = convolutionModule(b, x, shape, s.kernel);
        x = halfFeedForward(b, x, shape);
        x = b.layerNorm(x, shape);
    }
    x = b.linear(x, shape, s.transformerWidth);
    shape = {1, rows, s.transformerWidth};
    for (std::int64_t layer = 0; layer < s.transformerLayers; ++layer) {
        x = selfAttention(b, x, shape, s.transformerHeads);
        // The feed-forward step is added at half weight in these layers too, as the helper is
        // shared.
        x = halfFeedForward(b, x, shape);
    }
    const Dims out{1, rows, s.outputs};
    const std::string logits = b.linear(b.layerNorm(x, shape), shape, s.outputs);
    // A sigmoid scores each output by itself, so several can be high in the same row; a softmax
    // would make them compete.
    b.finish(b.namedOp(s.output, "sigmoid", {{"x", writer::ref(logits)}}, out), out);
}

} // namespace

// Takes mel input as [1, mels, frames]. That is already the order the convolutions need, so a
// reshape that inserts the channel axis is enough.
ModelBlock subsampledConformerTransformer(const ConformerTransformerShape &s) {
    ModelBlock block;
    Builder b(block);
    const std::string mel = b.input(s.input, DType::fp32, {1, s.mels, s.frames});
    const std::string x = b.op("reshape", {{"x", writer::ref(mel)}, {"shape", ints({1, 1, s.mels, s.frames})}},
                               {1, 1, s.mels, s.frames});
    encodeAndScore(b, s, subsampleMel(b, s, x), subsampledFrames(s.frames));
    return block;
}

// Scores memory rows and new frames as one sequence, and also returns the embeddings of the new
// frames. These have the width of a memory row, so a caller can feed them back as memory in a
// later call.
ModelBlock memoryConformerTransformer(const ConformerTransformerShape &s, const std::vector<MemoryInput> &memories,
                                      const std::string &embeddingsOutput) {
    ModelBlock block;
    Builder b(block);
    const std::string mel = b.input(s.input, DType::fp32, {1, s.frames, s.mels});
    // Time comes before mels in this input. A reshape alone would keep the element order and
    // scramble the map, so the axes are swapped first.
    std::string x = b.op("transpose", {{"x", writer::ref(mel)}, {"perm", ints({0, 2, 1})}}, {1, s.mels, s.frames});
    x = b.op("reshape", {{"x", writer::ref(x)}, {"shape", ints({1, 1, s.mels, s.frames})}}, {1, 1, s.mels, s.frames});
    const std::string embeddings = subsampleMel(b, s, x);
    // The identity gives the embeddings the caller's name. They are taken before the memories are
    // joined, so this output covers the new frames alone.
    block.model.op("identity", {{"x", writer::ref(embeddings)}},
                   {{embeddingsOutput, DType::fp32, {1, subsampledFrames(s.frames), s.width}}});
    std::vector<std::string> joined;
    std::int64_t rows = subsampledFrames(s.frames);
    // Memories come first, in the order given, and the new frames last. Memories of 188 and 40
    // rows with 48 mel frames give 188 + 40 + 6 = 234 rows, of which the last 6 are new.
    for (const MemoryInput &memory : memories) {
        joined.push_back(b.input(memory.name, DType::fp32, {1, memory.rows, s.width}));
        rows += memory.rows;
    }
    joined.push_back(embeddings);
    x = b.op("concat", {{"values", tuple(joined)}, {"axis", i32(1)}, {"interleave", boolean(false)}}, {1, rows, s.width});
    encodeAndScore(b, s, x, rows);
    block.model.output(embeddingsOutput);
    return block;
}

// Stacks LSTMs that read the sequence in both directions, then gives class probabilities per
// frame. Time is the first axis and batch the second. `layers` must be at least 1, since the final
// projection expects the 2 · hidden columns that an LSTM layer produces.
ModelBlock bidirectionalLstmStack(std::int64_t features, std::int64_t hidden, std::int64_t layers,
                                  std::int64_t frames, std::int64_t batch, std::int64_t classes) {
    ModelBlock block;
    Builder b(block);
    std::string x = b.input("x", DType::fp32, {frames, batch, features});
    std::int64_t in = features;
    const Dims sequence{frames, batch, 2 * hidden}, state{batch, 2 * hidden};
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        Operands operands{{"x", writer::ref(x)}, {"direction", str("bidirectional")}, {"output_sequence", boolean(true)}};
        // Turning each literal into a `std::string` makes the concatenations below valid, as two
        // character pointers cannot be added. The backward direction gets weights of its own under
        // the `_back` names.
        for (const std::string suffix : {"", "_back"}) {
            // Three gates and the cell candidate share one matrix, hence 4 · hidden rows.
            operands.push_back({"weight_ih" + suffix, writer::ref(b.weight({4 * hidden, in}, in))});
            operands.push_back({"weight_hh" + suffix, writer::ref(b.weight({4 * hidden, hidden}, hidden))});
            operands.push_back({"bias" + suffix, writer::ref(b.constantFill({4 * hidden}, 0.0f))});
        }
        // Two directions, two operations per weight, and 4 · hidden rows over in + hidden columns:
        // one frame with in = 4 and hidden = 2 costs 2 · 2 · 4 · 2 · 6 = 192.
        b.addFlops(2.0 * 2.0 * double(frames * batch) * 4.0 * double(hidden) * double(in + hidden));
        // Only the sequence goes on to the next layer. Its last axis joins both directions, so
        // `in` becomes 2 · hidden from the second layer on.
        x = b.ops("lstm", operands,
                  {{"", DType::fp32, sequence}, {"", DType::fp32, state}, {"", DType::fp32, state}})[0];
        in = 2 * hidden;
    }
    const std::string logits = b.linear(x, sequence, classes);
    const Dims out{frames, batch, classes};
    b.finish(b.op("softmax", {{"x", writer::ref(logits)}, {"axis", i32(-1)}}, out), out);
    return block;
}

// A first convolution, `blocks` residual blocks of constant size, and one that doubles the
// channels while halving both map axes. Each `basicBlock` rewrites `shape`, so at `finish` it
// describes the last result: 32 channels over 80 × 200 end as [1, 64, 40, 100].
ModelBlock resnetStack(std::int64_t channels, std::int64_t blocks, std::int64_t mels, std::int64_t frames) {
    ModelBlock block;
    Builder b(block);
    Dims shape{1, channels, mels, frames};
    const std::string input = b.input("x", DType::fp32, {1, 1, mels, frames});
    std::string x = b.unary("relu", b.conv(input, {channels, 1, 3, 3}, shape, 1,
                                           {{"pad_type", str("custom")}, {"pad", ints({1, 1, 1, 1})}}),
                            shape);
    for (std::int64_t k = 0; k < blocks; ++k)
        x = basicBlock(b, x, channels, channels, 1, shape);
    x = basicBlock(b, x, channels, 2 * channels, 2, shape);
    b.finish(x, shape);
    return block;
}

// Runs one token through an embedding and an LSTM, combines the result with one encoder frame, and
// yields log probabilities over the vocabulary.
ModelBlock transducerStep(std::int64_t hidden, std::int64_t encoderWidth, std::int64_t vocabulary) {
    ModelBlock block;
    Builder b(block);
    const std::string token = b.input("token", DType::int32, {1, 1});
    const std::string h0 = b.input("h", DType::fp32, {1, hidden});
    const std::string c0 = b.input("c", DType::fp32, {1, hidden});
    const std::string encoded = b.input("encoder", DType::fp32, {1, 1, encoderWidth});
    // A lookup picks one row and sums nothing, so a fan-in of 1 is passed and entries lie in [-1,
    // 1).
    const std::string table = b.weight({vocabulary, hidden}, 1);
    const std::string embedded =
        b.op("gather", {{"x", writer::ref(table)}, {"indices", writer::ref(token)}, {"axis", i32(0)}}, {1, 1, hidden});
    // The embedding is as wide as the state, so both weight matrices together have 4 · hidden rows
    // and 2 · hidden columns. The lookup itself is not counted.
    b.addFlops(2.0 * 4.0 * double(hidden) * double(2 * hidden));
    const auto step = b.ops("lstm",
                            {{"x", writer::ref(embedded)}, {"initial_h", writer::ref(h0)}, {"initial_c", writer::ref(c0)},
                             {"weight_ih", writer::ref(b.weight({4 * hidden, hidden}, hidden))},
                             {"weight_hh", writer::ref(b.weight({4 * hidden, hidden}, hidden))},
                             {"bias", writer::ref(b.constantFill({4 * hidden}, 0.0f))}},
                            {{"", DType::fp32, {1, 1, hidden}}, {"", DType::fp32, {1, hidden}},
                             {"", DType::fp32, {1, hidden}}});
    const Dims joint{1, 1, hidden};
    // Both sides are projected to `hidden`, since the encoder may have another width and the sum
    // needs equal shapes.
    const std::string fromEncoder = b.linear(encoded, {1, 1, encoderWidth}, hidden);
    const std::string fromPrediction = b.linear(step[0], joint, hidden);
    const std::string activated = b.unary("relu", b.binary("add", fromEncoder, fromPrediction, joint), joint);
    const Dims logitsShape{1, 1, vocabulary};
    const std::string logits = b.linear(activated, joint, vocabulary);
    const std::string probabilities = b.op("softmax", {{"x", writer::ref(logits)}, {"axis", i32(-1)}}, logitsShape);
    b.finish(b.op("log", {{"x", writer::ref(probabilities)}, {"epsilon", f32(0)}}, logitsShape), logitsShape);
    return block;
}

} // namespace sonvale::platform::ml::blocks

namespace sonvale::platform::ml::blocks {

namespace {

// One layer's slice of a stacked cache: [1, rows, columns].
std::string layerCache(Builder &b, const std::string &cache, std::int64_t layer, std::int64_t rows,
                       std::int64_t columns, bool layersFirst) {
    // The layer index goes to whichever leading axis counts layers; the other has size 1. Layer 3
    // of a [17, 1, 70, 512] cache starts at {3, 0, 0, 0}, and either layout yields [1, 70, 512].
    const Dims begin = layersFirst ? Dims{layer, 0, 0, 0} : Dims{0, layer, 0, 0};
    const Dims size{1, 1, rows, columns};
    const std::string slice = b.op("slice_by_size", {{"x", writer::ref(cache)}, {"begin", ints(begin)}, {"size", ints(size)}}, size);
    return b.op("reshape", {{"x", writer::ref(slice)}, {"shape", ints({1, rows, columns})}}, {1, rows, columns});
}

// Frames `from` … `from` + count − 1 along axis `axis` of a rank-3 value.
std::string framesOf(Builder &b, const std::string &x, const Dims &shape, int axis, std::int64_t from, std::int64_t count) {
    // `size` starts as the whole shape and is cut on the chosen axis alone. `from` + `count` must
    // stay within that axis.
    Dims begin{0, 0, 0}, size = shape;
    begin[static_cast<std::size_t>(axis)] = from;
    size[static_cast<std::size_t>(axis)] = count;
    return b.op("slice_by_size", {{"x", writer::ref(x)}, {"begin", ints(begin)}, {"size", ints(size)}}, size);
}

// Parts follow each other along `axis` in list order, so callers put the cache first to keep time
// running from old to new.
std::string concatenated(Builder &b, const std::vector<std::string> &parts, int axis, const Dims &shape) {
    return b.op("concat", {{"values", tuple(parts)}, {"axis", i32(axis)}, {"interleave", boolean(false)}}, shape);
}

// Attention of the chunk's frames over the cached frames and themselves; `newCache` receives the last
// cacheFrames frames of that key sequence.
std::string cachedSelfAttention(Builder &b, const std::string &x, const Dims &shape, const std::string &cache,
                                std::int64_t cacheFrames, std::int64_t heads, std::string &newCache) {
    // With 70 cached and 4 new frames, 4 queries look at 74 keys: the cost grows with the cache,
    // but the output keeps 4 frames.
    const std::int64_t frames = shape[1], width = shape[2], depth = width / heads, keys = cacheFrames + frames;
    const std::string normed = b.layerNorm(x, shape);
    const Dims keyShape{1, keys, width};
    // The cache holds normalized frames from before the projections, so `normed` is joined to it
    // and not `x`. Keys and values of old frames are projected again in each call.
    const std::string sequence = concatenated(b, {cache, normed}, 1, keyShape);
    // Starting at `frames` drops as many of the oldest rows as came in: 74 rows from row 4 on
    // leave 70, so the cache keeps its size.
    newCache = framesOf(b, sequence, keyShape, 1, frames, cacheFrames);
    auto headsOf = [&](const std::string &projected, std::int64_t length) {
        const Dims split{1, length, heads, depth};
        const std::string reshaped = b.op("reshape", {{"x", writer::ref(projected)}, {"shape", ints(split)}}, split);
        return b.op("transpose", {{"x", writer::ref(reshaped)}, {"perm", ints({0, 2, 1, 3})}}, {1, heads, length, depth});
    };
    const std::string q = headsOf(b.linear(normed, shape, width), frames);
    const std::string k = headsOf(b.linear(sequence, keyShape, width), keys);
    const std::string v = headsOf(b.linear(sequence, keyShape, width), keys);
    b.addFlops(2.0 * 2.0 * double(heads) * double(frames) * double(keys) * double(depth));
    const Dims perHead{1, heads, frames, depth}, split{1, frames, heads, depth};
    const std::string attended = b.op(
        "scaled_dot_product_attention", {{"query", writer::ref(q)}, {"key", writer::ref(k)}, {"value", writer::ref(v)}}, perHead);
    const std::string merged = b.op("transpose", {{"x", writer::ref(attended)}, {"perm", ints({0, 2, 1, 3})}}, split);
    const std::string flat = b.op("reshape", {{"x", writer::ref(merged)}, {"shape", ints(shape)}}, shape);
    return b.binary("add", x, b.linear(flat, shape, width), shape);
}

// The convolution module whose depthwise convolution continues over the cached frames; `newCache`
// receives its last kernel − 1 input frames.
std::string cachedConvolutionModule(Builder &b, const std::string &x, const Dims &shape, const std::string &cache,
                                    std::int64_t kernel, std::string &newCache) {
    const std::int64_t frames = shape[1], width = shape[2];
    // With kernel − 1 earlier frames in front, an unpadded convolution returns exactly `frames`
    // results: a kernel of 9 and 4 frames give 12 − 9 + 1 = 4. Each result sees its own frame and
    // the 8 before it, and no later one.
    const Dims channelsFirst{1, width, frames}, doubled{1, 2 * width, frames}, extended{1, width, kernel - 1 + frames};
    const std::string normed = b.layerNorm(x, shape);
    const std::string t = b.op("transpose", {{"x", writer::ref(normed)}, {"perm", ints({0, 2, 1})}}, channelsFirst);
    const std::string expanded = b.conv(t, {2 * width, width, 1}, doubled, 1, {{"pad_type", str("valid")}});
    const auto halves = b.ops("split", {{"x", writer::ref(expanded)}, {"num_splits", i32(2)}, {"axis", i32(1)}},
                              {{"", DType::fp32, channelsFirst}, {"", DType::fp32, channelsFirst}});
    const std::string glu = b.binary("mul", halves[0], b.unary("sigmoid", halves[1], channelsFirst), channelsFirst);
    // The cache holds gated frames, channels first, which is the direct input of the depthwise
    // convolution. Old frames thus skip the pointwise layer, and time is axis 2.
    const std::string continued = concatenated(b, {cache, glu}, 2, extended);
    newCache = framesOf(b, continued, extended, 2, frames, kernel - 1);
    const std::string depthwise = b.conv(continued, {width, 1, kernel}, channelsFirst, width, {{"pad_type", str("valid")}});
    const std::string activated = b.unary("silu", depthwise, channelsFirst);
    const std::string projected = b.conv(activated, {width, width, 1}, channelsFirst, 1, {{"pad_type", str("valid")}});
    const std::string back = b.op("transpose", {{"x", writer::ref(projected)}, {"perm", ints({0, 2, 1})}}, shape);
    return b.binary("add", x, back, shape);
}

using writer::ref;

// Names of the values one layer carries from chunk to chunk. `retentionLayer` reads them and
// overwrites them with the names of the updated values. Without a `convCache` the layer has no
// convolution step, as in the decoder.
struct RetentionState {
    std::string kv;
    std::optional<std::string> convCache;
};

// `size` is both the extent of the cut and the declared result shape. The rank does not change, so
// callers drop a leading axis with `reshaped`.
std::string sliced(Builder &b, const std::string &x, const Dims &begin, const Dims &size) {
    return b.op("slice_by_size", {{"x", ref(x)}, {"begin", ints(begin)}, {"size", ints(size)}}, size);
}

std::string reshaped(Builder &b, const std::string &x, const Dims &shape) {
    return b.op("reshape", {{"x", ref(x)}, {"shape", ints(shape)}}, shape);
}

std::string joined(Builder &b, const std::vector<std::string> &parts, std::int64_t axis, const Dims &shape) {
    return b.op("concat", {{"values", tuple(parts)}, {"axis", i32(axis)}, {"interleave", boolean(false)}}, shape);
}

std::string constantOf(Builder &b, const Dims &shape, const std::vector<float> &values) {
    return b.constantValues(shape, values);
}

// Σ over taps k of x[k + first … k + first + frames) ⊙ w_k, a depthwise convolution over time.
std::string depthwiseOverTime(Builder &b, const std::string &x, std::int64_t batch, std::int64_t frames,
                              std::int64_t width, std::int64_t taps, std::int64_t first) {
    // Built from slices, products and sums, without a `conv`. With 3 taps, `first` = 1 and 4
    // frames, the slices cover rows 1–4, 2–5 and 3–6, so `x` needs first + taps + frames − 1 = 7
    // rows.
    const Dims shape{batch, frames, width};
    std::string sum;
    for (std::int64_t k = 0; k < taps; ++k) {
        const std::string tap = b.binary("mul", sliced(b, x, {0, k + first, 0}, shape), b.weight({width}, taps), shape);
        // The first tap has nothing to be added to and becomes the sum itself. `taps` must be at
        // least 1, or no value is built.
        sum = sum.empty() ? tap : b.binary("add", sum, tap, shape);
    }
    b.addFlops(2.0 * double(batch * frames * width * taps));
    return sum;
}

// One retention layer over [batch, frames, width] with its key-value memory [batch, heads, d, d] (and,
// in the encoder, its convolution cache [1, kernel, width]). Returns the output; `state` receives the
// updated memory and cache.
std::string retentionLayer(Builder &b, const std::string &x, const Dims &shape, std::int64_t heads,
                           std::int64_t kernel, RetentionState &state) {
    // There is no softmax over the scores, so all earlier chunks can be folded into one d × d
    // matrix per head, whose size does not grow with time. `width` must be a multiple of `heads`.
    const std::int64_t batch = shape[0], frames = shape[1], width = shape[2], d = width / heads;
    const float decay = 0.96875f;
    const Dims split{batch, frames, heads, d}, perHead{batch, heads, frames, d}, memory{batch, heads, d, d};
    const std::string normed = b.layerNorm(x, shape);
    auto headsOf = [&](const std::string &projected) {
        return b.op("transpose", {{"x", ref(reshaped(b, projected, split))}, {"perm", ints({0, 2, 1, 3})}}, perHead);
    };
    const std::string q = headsOf(b.linear(normed, shape, width));
    const std::string k = headsOf(b.linear(normed, shape, width));
    const std::string v = headsOf(b.linear(normed, shape, width));

    // Weights by age. `mask` fades earlier frames by 0.96875 per step and zeroes later ones: the
    // last row for three frames is 0.9385, 0.96875, 1. `rowDecay` starts at one step, because
    // frame 0 comes one step after the memory's newest frame. `columnDecay` ages the chunk's
    // frames to its last one, which leaves the memory where the next chunk's `rowDecay` expects
    // it.
    std::vector<float> mask, rowDecay, columnDecay;
    for (std::int64_t i = 0; i < frames; ++i) {
        for (std::int64_t j = 0; j < frames; ++j)
            mask.push_back(j <= i ? std::pow(decay, static_cast<float>(i - j)) : 0.0f);
        rowDecay.push_back(std::pow(decay, static_cast<float>(i + 1)));
        columnDecay.push_back(std::pow(decay, static_cast<float>(frames - 1 - i)));
    }
    const Dims scoresShape{batch, heads, frames, frames};
    const std::string scores = b.op(
        "matmul", {{"x", ref(q)}, {"y", ref(k)}, {"transpose_x", boolean(false)}, {"transpose_y", boolean(true)}},
        scoresShape);
    const std::string masked = b.binary("mul", scores, constantOf(b, {1, 1, frames, frames}, mask), scoresShape);
    const std::string inner = b.op("matmul", {{"x", ref(masked)}, {"y", ref(v)}}, perHead);
    // Reads the memory as it was before this chunk. Were `state.kv` replaced first, the chunk's
    // own frames would count twice, and later frames would leak into earlier ones.
    const std::string recalled = b.op("matmul", {{"x", ref(q)}, {"y", ref(state.kv)}}, perHead);
    const std::string faded = b.binary("mul", recalled, constantOf(b, {1, 1, frames, 1}, rowDecay), perHead);
    const std::string attended = b.binary("add", inner, faded, perHead);

    const std::string weighted = b.binary("mul", v, constantOf(b, {1, 1, frames, 1}, columnDecay), perHead);
    // Sums key-by-value outer products over the frames, so the frame axis vanishes and the result
    // has the shape of the memory.
    const std::string added = b.op(
        "matmul", {{"x", ref(k)}, {"y", ref(weighted)}, {"transpose_x", boolean(true)}, {"transpose_y", boolean(false)}},
        memory);
    // n frames age the old memory by decay^n. For the same keys and values, one chunk of 4 frames
    // therefore leaves the same memory as two chunks of 2.
    const std::string kept = b.op("mul", {{"x", ref(state.kv)}, {"y", f32(std::pow(decay, static_cast<float>(frames)))}},
                                  memory);
    state.kv = b.binary("add", kept, added, memory);
    // Four products per head: two of frames × frames × d inside the chunk, and two of frames × d ×
    // d to read and update the memory.
    b.addFlops(2.0 * double(batch * heads) * (2.0 * double(frames * frames * d) + 2.0 * double(frames * d * d)));

    const std::string merged = b.op("transpose", {{"x", ref(attended)}, {"perm", ints({0, 2, 1, 3})}}, split);
    std::string y = b.binary("add", x, b.linear(reshaped(b, merged, shape), shape, width), shape);

    if (state.convCache) {
        const std::string normedY = b.layerNorm(y, shape);
        const Dims history{batch, kernel + frames, width};
        const std::string withCache = joined(b, {*state.convCache, normedY}, 1, history);
        // Starting at row 1 skips the oldest cached row. With a kernel of 3 the slices begin at
        // rows 1, 2 and 3, and row 3 is the chunk's first frame, so a frame sees itself and the
        // two before it.
        const std::string convolved = depthwiseOverTime(b, withCache, batch, frames, width, kernel, 1);
        y = b.binary("add", y, b.unary("silu", convolved, shape), shape);
        // The last `kernel` rows of the normalized input are kept, not the convolved result,
        // because the next chunk convolves over them again.
        state.convCache = sliced(b, withCache, {0, frames, 0}, {batch, kernel, width});
    }

    // This feed-forward step uses ReLU and is added at full weight, unlike `halfFeedForward`.
    Dims wide = shape;
    wide.back() = 4 * width;
    const std::string hidden = b.unary("relu", b.linear(b.layerNorm(y, shape), shape, 4 * width), wide);
    return b.binary("add", y, b.linear(hidden, wide, width), shape);
}

} // namespace

// Gives the encoder's output length without building the model. The rounding must stay the same as
// in the subsampling of `cacheAwareConformer`: 9 earlier and 56 new mel frames make 65, then 33,
// 17 and 9.
std::int64_t cacheAwareConformerFrames(const CacheAwareConformerShape &s) {
    std::int64_t frames = s.preCacheFrames + s.frames;
    for (int stage = 0; stage < 3; ++stage)
        frames = (frames + 1) / 2;
    return frames;
}

// One streaming step of a conformer encoder. The cache outputs have the shapes of the cache
// inputs, so a caller can pass them straight to the next call.
ModelBlock cacheAwareConformer(const CacheAwareConformerShape &s) {
    ModelBlock block;
    Builder b(block);
    const std::int64_t timeFrames = s.kernel - 1, total = s.preCacheFrames + s.frames;
    const Dims channelCacheShape = s.layersFirst ? Dims{s.layers, 1, s.cacheFrames, s.width}
                                                 : Dims{1, s.layers, s.cacheFrames, s.width};
    const Dims timeCacheShape = s.layersFirst ? Dims{s.layers, 1, s.width, timeFrames} : Dims{1, s.layers, s.width, timeFrames};
    const std::string mel = b.input(s.melInput, DType::fp32, {1, s.mels, s.frames});
    std::string x = mel;
    // With no earlier mel frames this input is not declared at all. Otherwise they go before the
    // chunk in time and are subsampled with it, so they count towards the output frames.
    if (s.preCacheFrames > 0)
        x = concatenated(b, {b.input(s.preCacheInput, DType::fp32, {1, s.mels, s.preCacheFrames}), mel}, 2, {1, s.mels, total});
    const std::string channelCache = b.input(s.channelCacheInput, DType::fp32, channelCacheShape);
    const std::string timeCache = b.input(s.timeCacheInput, DType::fp32, timeCacheShape);

    x = b.op("reshape", {{"x", writer::ref(x)}, {"shape", ints({1, 1, s.mels, total})}}, {1, 1, s.mels, total});
    const Operands halving{{"pad_type", str("custom")}, {"pad", ints({1, 1, 1, 1})}, {"strides", ints({2, 2})}};
    const std::int64_t channels = s.subsamplingChannels;
    // Rows round up here, unlike in `subsampleMel`, so the mel count need not be a multiple of 8:
    // 100 gives 50, 25 and 13.
    Dims map{1, channels, (s.mels + 1) / 2, (total + 1) / 2};
    x = b.unary("relu", b.conv(x, {channels, 1, 3, 3}, map, 1, halving), map);
    for (int stage = 0; stage < 2; ++stage) {
        map = {1, channels, (map[2] + 1) / 2, (map[3] + 1) / 2};
        const std::string depthwise = b.conv(x, {channels, 1, 3, 3}, map, channels, halving);
        x = b.unary("relu", b.conv(depthwise, {channels, channels, 1, 1}, map, 1, {{"pad_type", str("valid")}}), map);
    }
    const std::int64_t frames = map[3], rows = map[2];
    x = b.op("transpose", {{"x", writer::ref(x)}, {"perm", ints({0, 3, 1, 2})}}, {1, frames, channels, rows});
    const Dims flat{1, frames, channels * rows}, shape{1, frames, s.width};
    x = b.op("reshape", {{"x", writer::ref(x)}, {"shape", ints(flat)}}, flat);
    x = b.linear(x, flat, s.width);

    std::vector<std::string> channelCaches, timeCaches;
    // Each layer's new cache gets back two leading axes of size 1, so joining along `layerAxis`
    // yields either layout.
    const Dims stackedChannel{1, 1, s.cacheFrames, s.width}, stackedTime{1, 1, s.width, timeFrames};
    for (std::int64_t layer = 0; layer < s.layers; ++layer) {
        std::string newChannel, newTime;
        x = halfFeedForward(b, x, shape);
        x = cachedSelfAttention(b, x, shape, layerCache(b, channelCache, layer, s.cacheFrames, s.width, s.layersFirst),
                                s.cacheFrames, s.heads, newChannel);
        // Time caches are stored channels first, so `width` is passed as the rows and `timeFrames`
        // as the columns.
        x = cachedConvolutionModule(b, x, shape, layerCache(b, timeCache, layer, s.width, timeFrames, s.layersFirst),
                                    s.kernel, newTime);
        x = halfFeedForward(b, x, shape);
        x = b.layerNorm(x, shape);
        channelCaches.push_back(b.op("reshape", {{"x", writer::ref(newChannel)}, {"shape", ints(stackedChannel)}}, stackedChannel));
        timeCaches.push_back(b.op("reshape", {{"x", writer::ref(newTime)}, {"shape", ints(stackedTime)}}, stackedTime));
    }
    const int layerAxis = s.layersFirst ? 0 : 1;
    // The parts were collected in layer order, so each layer finds its own cache at the same index
    // in the next call.
    for (const auto &[name, parts, stacked] :
         {std::tuple{s.channelCacheOutput, channelCaches, channelCacheShape}, std::tuple{s.timeCacheOutput, timeCaches, timeCacheShape}}) {
        block.model.op("concat", {{"values", tuple(parts)}, {"axis", i32(layerAxis)}, {"interleave", boolean(false)}},
                       {{name, DType::fp32, stacked}});
        block.model.output(name);
    }
    b.finish(b.namedOp(s.output, "identity", {{"x", writer::ref(x)}}, shape), shape);
    return block;
}

// One streaming step of a speaker diarizer: spliced features pass a retention encoder, a delay
// convolution and a decoder with one batch row per speaker state, and leave as activity per frame
// and speaker. Each output ending in `_new` has the shape of the input without that suffix and is
// meant for it in the next call.
ModelBlock retentionDiarizer(const RetentionDiarizerShape &s) {
    ModelBlock block;
    Builder b(block);
    const std::int64_t frames = s.chunk, width = s.width, heads = s.heads, d = width / heads;
    // Frame t reads `splice` mel frames from t · subsampling on. With a context of 7, a
    // subsampling of 10 and 10 frames, the last window starts at 90 and ends at 9 · 10 + 15 = 105,
    // the input length.
    const std::int64_t splice = 2 * s.context + 1, melFrames = (frames - 1) * s.subsampling + splice;
    const std::int64_t window = 2 * s.delay, rows = s.speakerStates;
    b.input("features", DType::fp32, {1, melFrames, s.mels});
    b.input("enc_kv", DType::fp32, {s.encoderLayers, 1, heads, d, d});
    b.input("enc_scale", DType::fp32, {s.encoderLayers, 1});
    b.input("enc_conv_cache", DType::fp32, {s.encoderLayers, 1, s.kernel, width});
    b.input("cnn_window", DType::fp32, {1, width, window});
    b.input("dec_kv", DType::fp32, {s.decoderLayers, rows, heads, d, d});
    b.input("dec_scale", DType::fp32, {s.decoderLayers, 1});
    b.input("valid_mask", DType::fp32, {frames});

    std::vector<std::string> spliced;
    // Flattens each window into one row; neighbouring windows share mel frames when `splice`
    // exceeds the subsampling.
    for (std::int64_t t = 0; t < frames; ++t)
        spliced.push_back(reshaped(b, sliced(b, "features", {0, t * s.subsampling, 0}, {1, splice, s.mels}),
                                   {1, 1, splice * s.mels}));
    const Dims shape{1, frames, width};
    std::string x = b.linear(joined(b, spliced, 1, {1, frames, splice * s.mels}), {1, frames, splice * s.mels}, width);

    std::vector<std::string> encoderMemories, encoderCaches;
    for (std::int64_t l = 0; l < s.encoderLayers; ++l) {
        // Cuts out layer l and drops the layer axis. After the call below, `state` holds the
        // updated names, which get the axis back for the join.
        RetentionState state{reshaped(b, sliced(b, "enc_kv", {l, 0, 0, 0, 0}, {1, 1, heads, d, d}), {1, heads, d, d}),
                             reshaped(b, sliced(b, "enc_conv_cache", {l, 0, 0, 0}, {1, 1, s.kernel, width}),
                                      {1, s.kernel, width})};
        x = retentionLayer(b, x, shape, heads, s.kernel, state);
        encoderMemories.push_back(reshaped(b, state.kv, {1, 1, heads, d, d}));
        encoderCaches.push_back(reshaped(b, *state.convCache, {1, 1, s.kernel, width}));
    }
    b.namedOp("enc_kv_new", "concat",
              {{"values", tuple(encoderMemories)}, {"axis", i32(0)}, {"interleave", boolean(false)}},
              {s.encoderLayers, 1, heads, d, d});
    b.namedOp("enc_conv_cache_new", "concat",
              {{"values", tuple(encoderCaches)}, {"axis", i32(0)}, {"interleave", boolean(false)}},
              {s.encoderLayers, 1, s.kernel, width});
    // Applies s → 0.96875 · s + 1 once per call: 0 becomes 1, then 1.96875.
    const std::string encScale = b.op("mul", {{"x", ref("enc_scale")}, {"y", f32(0.96875f)}}, {s.encoderLayers, 1});
    b.namedOp("enc_scale_new", "add", {{"x", ref(encScale)}, {"y", f32(1.0f)}}, {s.encoderLayers, 1});

    // The delay convolution reads the window of earlier frames before the chunk's own.
    const std::string previous = b.op("transpose", {{"x", ref("cnn_window")}, {"perm", ints({0, 2, 1})}}, {1, window, width});
    const std::string history = joined(b, {previous, x}, 1, {1, window + frames, width});
    // With a delay of 2 the window is 4 frames and there are 5 taps. Output 0 reads history rows 0
    // to 4, where row 4 is the chunk's first frame, so the middle of its view lies 2 frames back
    // and 2 frames of look-ahead are covered.
    const std::string delayed = depthwiseOverTime(b, history, 1, frames, width, window + 1, 0);
    b.namedOp("cnn_window_new", "transpose",
              {{"x", ref(sliced(b, history, {0, frames, 0}, {1, window, width}))}, {"perm", ints({0, 2, 1})}},
              {1, width, window});

    const Dims speakerShape{rows, frames, width};
    // One random vector per speaker state is broadcast against the shared frames, [1, frames,
    // width] plus [rows, 1, width]. It is what makes the decoder's rows differ at this point.
    std::string e = b.binary("add", delayed, b.weight({rows, 1, width}, 1), speakerShape);
    std::vector<std::string> decoderMemories;
    for (std::int64_t l = 0; l < s.decoderLayers; ++l) {
        RetentionState state{reshaped(b, sliced(b, "dec_kv", {l, 0, 0, 0, 0}, {1, rows, heads, d, d}), {rows, heads, d, d}),
                             std::nullopt};
        // Speaker states fill the batch axis, so each has its own memory and the layer does not
        // mix them.
        e = retentionLayer(b, e, speakerShape, heads, s.kernel, state);
        decoderMemories.push_back(reshaped(b, state.kv, {1, rows, heads, d, d}));
    }
    b.namedOp("dec_kv_new", "concat",
              {{"values", tuple(decoderMemories)}, {"axis", i32(0)}, {"interleave", boolean(false)}},
              {s.decoderLayers, rows, heads, d, d});
    const std::string decScale = b.op("mul", {{"x", ref("dec_scale")}, {"y", f32(0.96875f)}}, {s.decoderLayers, 1});
    b.namedOp("dec_scale_new", "add", {{"x", ref(decScale)}, {"y", f32(1.0f)}}, {s.decoderLayers, 1});

    const std::string logits = b.linear(e, speakerShape, 1);
    // The projection leaves [rows, frames, 1]; reversing the axes puts frames before speakers and
    // makes the last axis the leading 1.
    const std::string frameMajor = b.op("transpose", {{"x", ref(logits)}, {"perm", ints({2, 1, 0})}}, {1, frames, rows});
    // Reports the first `s.speakers` states, so that number must not exceed `rows`. The other
    // states still keep their memory.
    const std::string heard = sliced(b, frameMajor, {0, 0, 0}, {1, frames, s.speakers});
    const std::string activity = b.unary("sigmoid", heard, {1, frames, s.speakers});
    // Shaped to broadcast over the speakers, so a 0 in the mask silences a frame for all of them.
    const std::string valid = reshaped(b, "valid_mask", {1, frames, 1});
    b.namedOp("probs", "mul", {{"x", ref(activity)}, {"y", ref(valid)}}, {1, frames, s.speakers});
    for (const char *name : {"probs", "enc_kv_new", "enc_scale_new", "enc_conv_cache_new", "cnn_window_new",
                             "dec_kv_new", "dec_scale_new"})
        block.model.output(name);
    // Set directly, since the loop above has already declared `probs` and `finish` would declare
    // it again.
    block.output = "probs";
    block.outputShape = {1, frames, s.speakers};
    return block;
}

} // namespace sonvale::platform::ml::blocks

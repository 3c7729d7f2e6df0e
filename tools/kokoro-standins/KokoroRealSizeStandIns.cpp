#include "kokoro-standins/KokoroRealSizeStandIns.hpp"

#include "kokoro-standins/KokoroStageStandIns.hpp"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "kokoro-standins/KokoroV3StandIns.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "platform/ml/writer/PackageWriter.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <utility>

namespace sonvale::kokorostandins {

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::writer;
using R = KokoroRealSize;

constexpr std::int64_t kMaxTokens = 512;
// Two loudness values per frame times 300 make 600 samples per frame, the same as 120 spectral
// frames of 5 samples each.
constexpr std::int64_t kSamplesPerValue = 300;
// Generator positions per frame after the first and the second upsampling, and spectral frames per frame.
constexpr std::int64_t kFirstUpsampled = 20;
// Follows from the generator's strides: 2 positions per frame times 10 give 20, and times 6 give
// 120. A changed stride needs these two constants changed as well, or the FLOPs come out wrong.
constexpr std::int64_t kSecondUpsampled = 120;
// Marks a dimension of flexible length in a declared shape. As it is negative, it must not enter
// arithmetic on lengths, which is why doubled or multiplied lengths are tested for it first.
constexpr std::int64_t any = -1;

// Writes a random-weight network into a model, counting its dense FLOPs per token, per frame or per
// prediction as the caller says what one position of the layer stands for.
class Layers {
public:
    // What the cost of a layer grows with: nothing, the token count or the frame count. Models of
    // fixed length use `fixed` and multiply their length into the number of positions.
    enum class Unit { fixed, token, frame };
    using Operands = std::vector<std::pair<std::string, Value>>;

    Layers(ModelWriter &model, unsigned seed) : model_(model), generator_(seed) {}

    ModelWriter &model() { return model_; }
    // Raised by count() as layers are added. Attention and alignment costs are set by their
    // callers, since count() has no slot for squared tokens or for tokens times frames.
    RealSizeFlops flops;

    // Adds one operation with a single fp32 result and returns the generated name, which the next
    // layer refers to. The counter is shared with the constants, so names do not collide within a
    // model. Operands are evaluated before this body runs, so a weight created inside an operand
    // list is declared ahead of the operation that reads it.
    std::string op(const std::string &type, const Operands &operands, const Dims &shape) {
        const std::string name = type + "_" + std::to_string(counter_++);
        model_.op(type, operands, {{name, DType::fp32, shape}});
        return name;
    }

    // Half-precision weights drawn uniformly within ±1/sqrt(fan-in).
    std::string weight(const Dims &shape, std::int64_t fanIn) {
        std::int64_t count = 1;
        for (const auto d : shape)
            count *= d;
        // Keeps the spread of a layer's output near that of its input however wide it is: a fan-in
        // of 256 gives weights within ±0.0625. Embedding tables pass a fan-in of 1, as a lookup
        // sums nothing, and get values within ±1.
        const float scale = 1.0F / std::sqrt(static_cast<float>(fanIn));
        std::uniform_real_distribution<float> distribution(-scale, scale);
        std::vector<float> values(static_cast<std::size_t>(count));
        for (float &v : values)
            v = distribution(generator_);
        const std::string name = "w_" + std::to_string(counter_++);
        model_.constant(name, DType::fp16, shape, values);
        return name;
    }

    // Used as bias and as the shift of a layer normalization, where zeros leave the result as it
    // is.
    std::string zeros(std::int64_t count) {
        const std::string name = "z_" + std::to_string(counter_++);
        model_.constant(name, DType::fp32, {count}, std::vector<float>(static_cast<std::size_t>(count), 0.0F));
        return name;
    }

    // `positions` positions of the unit run the layer.
    void count(Unit unit, double positions, double flopsPerPosition) {
        // A chained choice that ends in `fixed` for the remaining unit. `positions` says how many
        // positions there are per one unit: 2 for a layer that runs at two values per frame.
        double &slot = unit == Unit::token ? flops.perToken : unit == Unit::frame ? flops.perFrame : flops.fixed;
        slot += positions * flopsPerPosition;
    }

    // x [1, rows, in] → [1, rows, out] with the given weight.
    std::string linearWith(const std::string &x, std::int64_t rows, std::int64_t in, std::int64_t out,
                           const std::string &weightName, Unit unit, double positions) {
        // One multiply and one add per weight: 512 values to 512 cost 2 * 512 * 512 = 524,288
        // FLOPs per position. Each call counts in full, also when several calls share a weight.
        count(unit, positions, 2.0 * static_cast<double>(in * out));
        return op("linear", {{"x", ref(x)}, {"weight", ref(weightName)}, {"bias", ref(zeros(out))}}, {1, rows, out});
    }
    std::string linear(const std::string &x, std::int64_t rows, std::int64_t in, std::int64_t out, Unit unit,
                       double positions = 1) {
        // Draws a new weight for this call; layers that share weights create one first and pass it
        // to linearWith. The weight's shape is output first, then input.
        return linearWith(x, rows, in, out, weight({out, in}, in), unit, positions);
    }

    // x [1, in, length] → [1, out, length], "same" padding.
    std::string conv(const std::string &x, std::int64_t in, std::int64_t out, std::int64_t kernel,
                     std::int64_t dilation, std::int64_t length, Unit unit, double positions) {
        // Dilation spreads the taps without adding any, so it does not enter the cost: 512 rows to
        // 512 with 3 taps cost 1,572,864 FLOPs per position.
        count(unit, positions, 2.0 * static_cast<double>(in * out * kernel));
        return op("conv",
                  {{"x", ref(x)},
                   {"weight", ref(weight({out, in, kernel}, in * kernel))},
                   {"strides", ints({1})},
                   {"pad_type", str("same")},
                   {"dilations", ints({dilation})},
                   {"groups", i32(1)}},
                  {1, out, length});
    }

    // x [1, in, length] → [1, out, length × stride]: a transposed convolution of `kernel` taps.
    std::string upsample(const std::string &x, std::int64_t in, std::int64_t out, std::int64_t stride,
                         std::int64_t kernel, std::int64_t groups, std::int64_t length, Unit unit,
                         double inputPositions) {
        // Counted per input position, since a transposed convolution spreads each input value over
        // `kernel` outputs. With as many groups as rows, each row feeds only itself: 512 rows and
        // 2 taps cost 2 * 512 * 1 * 2 = 2,048 FLOPs.
        count(unit, inputPositions, 2.0 * static_cast<double>(in * (out / groups) * kernel));
        // The output has (length - 1) * stride + kernel - 2 * pad positions. When kernel - stride
        // is even this is exactly length * stride: 20 taps at stride 10 give a pad of 5 and 10 *
        // length positions.
        const std::int64_t pad = (kernel - stride) / 2;
        return op("conv_transpose",
                  {{"x", ref(x)},
                   {"weight", ref(weight({in, out / groups, kernel}, in / groups * kernel))},
                   {"strides", ints({stride})},
                   {"pad_type", str("custom")},
                   {"pad", ints({pad, pad})},
                   {"dilations", ints({1})},
                   {"groups", i32(groups)}},
                  {1, out, length < 0 ? any : length * stride});
    }

    // A bidirectional LSTM over x [1, rows, in] → [1, rows, 2 × hidden].
    std::string lstm(const std::string &x, std::int64_t rows, std::int64_t in, std::int64_t hidden, Unit unit,
                     double positions) {
        // The factors are multiply and add, two directions, and four gate blocks, each of which
        // reads the input and the previous hidden state. With 512 inputs and 256 hidden values
        // that is 16 * 256 * 768 = 3,145,728 FLOPs per step.
        count(unit, positions, 2.0 * 2.0 * 4.0 * static_cast<double>(hidden * (in + hidden)));
        // The recurrence runs along the first axis, so the rows move there and the batch of one
        // goes second; the last transpose restores the batch-first layout the other layers use.
        const std::string steps = op("transpose", {{"x", ref(x)}, {"perm", ints({1, 0, 2})}}, {rows, 1, in});
        Operands operands{{"x", ref(steps)}, {"direction", str("bidirectional")}, {"output_sequence", boolean(true)}};
        // The backward direction has its own weights under the same operand names with "_back"
        // appended. The factor 4 in the shapes stacks the four gate blocks in one matrix.
        for (const std::string suffix : {"", "_back"}) {
            operands.push_back({"weight_ih" + suffix, ref(weight({4 * hidden, in}, in))});
            operands.push_back({"weight_hh" + suffix, ref(weight({4 * hidden, hidden}, hidden))});
            operands.push_back({"bias" + suffix, ref(zeros(4 * hidden))});
        }
        // op() can declare one result, while this operation has three: the sequence and the final
        // hidden and cell states. It is therefore added directly, with a name taken from the same
        // counter.
        const std::string sequence = "lstm_" + std::to_string(counter_++);
        model_.op("lstm", operands,
                  {{sequence, DType::fp32, {rows, 1, 2 * hidden}},
                   {sequence + "_h", DType::fp32, {1, 2 * hidden}},
                   {sequence + "_c", DType::fp32, {1, 2 * hidden}}});
        return op("transpose", {{"x", ref(sequence)}, {"perm", ints({1, 0, 2})}}, {1, rows, 2 * hidden});
    }

    std::string unary(const std::string &type, const std::string &x, const Dims &shape) {
        return op(type, {{"x", ref(x)}}, shape);
    }
    // `shape` is that of the result after broadcasting, which may be larger than that of an
    // operand such as a per-row scale.
    std::string binary(const std::string &type, const std::string &x, const std::string &y, const Dims &shape) {
        return op(type, {{"x", ref(x)}, {"y", ref(y)}}, shape);
    }
    // Unlike in the other helpers, `shape` here is that of the input, and the result swaps its
    // last two dimensions: {1, 512, any} gives {1, any, 512}. Convolutions want the rows before
    // the length and the recurrent and linear layers want them last, so this sits between the two
    // kinds.
    std::string transpose(const std::string &x, const Dims &shape) {
        return op("transpose", {{"x", ref(x)}, {"perm", ints({0, 2, 1})}}, {shape[0], shape[2], shape[1]});
    }
    // A gamma of ones and a beta of zeros make this plain normalization. Its cost is not counted,
    // as the totals cover dense multiply-adds only.
    std::string layerNorm(const std::string &x, std::int64_t rows, std::int64_t width) {
        const std::string gamma = "g_" + std::to_string(counter_++);
        model_.constant(gamma, DType::fp32, {width}, std::vector<float>(static_cast<std::size_t>(width), 1.0F));
        return op("layer_norm",
                  {{"x", ref(x)},
                   {"axes", ints({-1})},
                   {"gamma", ref(gamma)},
                   {"beta", ref(zeros(width))},
                   {"epsilon", f32(1e-5F)}},
                  {1, rows, width});
    }
    // The style the style-conditioned normalizations read: the [1, 128] half-precision input `name`.
    void useStyle(const std::string &name) {
        // Has to run before the first adain or adaLayerNorm, which throw otherwise. The style is
        // cast and reshaped once and then shared by those layers, each of which projects it with
        // weights of its own.
        const std::string style32 = castFloat(name, {1, R::style});
        style_ = op("reshape", {{"x", ref(style32)}, {"shape", ints({1, 1, R::style})}}, {1, 1, R::style});
    }
    // Instance normalization of x [1, rows, length], then a scale and shift per row projected from the style.
    std::string adain(const std::string &x, std::int64_t rows, std::int64_t length) {
        const Dims shape{1, rows, length};
        const std::string normed = op("instance_norm", {{"x", ref(x)}, {"epsilon", f32(1e-5F)}}, shape);
        // Scale and shift have the shape [1, rows, 1] and broadcast along the length, so one style
        // projection serves a sequence of any length and its cost stays independent of it.
        const auto [scale, shift] = styleAffine(rows, {1, rows, 1});
        return binary("add", binary("mul", normed, scale, shape), shift, shape);
    }
    // Layer normalization of x [1, rows, width], then a scale and shift per value projected from the style.
    std::string adaLayerNorm(const std::string &x, std::int64_t rows, std::int64_t width) {
        const Dims shape{1, rows, width};
        // Here the shape [1, 1, width] broadcasts over the rows instead, so each token gets the
        // same scale and shift.
        const auto [scale, shift] = styleAffine(width, {1, 1, width});
        return binary("add", binary("mul", layerNorm(x, rows, width), scale, shape), shift, shape);
    }
    // op() declares its results as fp32, so half-precision inputs pass through here before they
    // meet computed values.
    std::string castFloat(const std::string &x, const Dims &shape) {
        return op("cast", {{"x", ref(x)}, {"dtype", str("fp32")}}, shape);
    }
    // `value` plus zero times the mean of `network`: the network runs, the value is kept.
    void keep(const std::string &name, const std::string &value, const std::string &network, const Dims &shape,
              DType type = DType::fp32) {
        // With no axes given the mean covers the whole network output and is a scalar, so the
        // network's shape need not match that of `value`. The result depends on it in the graph,
        // which stops the network from being dropped as unused. The mean has to be finite, since
        // zero times infinity or NaN is NaN and would spoil the value.
        const std::string mean = op("reduce_mean", {{"x", ref(network)}, {"keep_dims", boolean(false)}}, {});
        const std::string nothing = op("mul", {{"x", ref(mean)}, {"y", f32(0.0F)}}, {});
        // These results are added to the model directly because they need the caller's feature
        // name, not a generated one. A half-precision result is summed in fp32 first and cast
        // last.
        if (type == DType::fp32) {
            model_.op("add", {{"x", ref(value)}, {"y", ref(nothing)}}, {{name, DType::fp32, shape}});
            return;
        }
        const std::string sum = binary("add", value, nothing, shape);
        model_.op("cast", {{"x", ref(sum)}, {"dtype", str("fp16")}}, {{name, type, shape}});
    }

private:
    // One plus the first `count` values of the style's projection, and the next `count`, each as `shape`.
    std::pair<std::string, std::string> styleAffine(std::int64_t count, const Dims &shape) {
        // Without this check an empty name would be referred to in the model, and the mistake
        // would surface far from the missing call.
        if (style_.empty())
            throw std::logic_error("style-conditioned normalization before useStyle");
        // The style does not change within a prediction, so the projection counts as fixed cost:
        // for 512 rows it is 2 * 128 * 1,024 = 262,144 FLOPs.
        const std::string both = linear(style_, 1, R::style, 2 * count, Unit::fixed);
        const auto part = [&](std::int64_t begin) {
            const std::string sliced =
                op("slice_by_index",
                   {{"x", ref(both)}, {"begin", ints({0, 0, begin})}, {"end", ints({1, 1, begin + count})}},
                   {1, 1, count});
            return op("reshape", {{"x", ref(sliced)}, {"shape", ints(shape)}}, shape);
        };
        // The added one centres the scale on 1, so small random projections alter the normalized
        // values mildly and do not shrink them towards zero. With a count of 512 the scale reads
        // values 0 to 511 and the shift 512 to 1,023.
        return {op("add", {{"x", ref(part(0))}, {"y", f32(1.0F)}}, shape), part(count)};
    }

    // Held by reference, so the writer has to outlive this object; the stages declare the writer
    // first for that reason.
    ModelWriter &model_;
    std::string style_;
    // Seeded by the caller, so one standard library gives the same weights in each run. The values
    // also depend on the order of the weight() calls, so a layer added in the middle changes the
    // weights behind it.
    std::mt19937 generator_;
    int counter_ = 0;
};

using Unit = Layers::Unit;
// A package when the bundle's name says so, else a compiled bundle.
void save(const ModelWriter &model, const fs::path &bundle) {
    if (bundle.extension() == ".mlpackage")
        writePackage(model, bundle);
    else
        model.write(bundle);
}

// The shape {1, 8} is the default one; the length may range from 1 to 512 tokens.
void tokenInput(ModelWriter &model, const std::string &name, DType type) {
    model.rangeInput(name, type, {1, 8}, {{1, 1}, {1, kMaxTokens}});
}

// ---- Text encoder

// The embedding, its projection and twelve layers that share one set of weights, over `ids` of `tokens`
// (flexible when negative); returns the last layer's rows [1, tokens, 768].
std::string albertLayers(Layers &net, const std::string &ids, std::int64_t tokens) {
    // The width has to divide evenly by the number of heads, since the heads are cut out of one
    // projected row and later joined to that width again.
    const std::int64_t w = R::albertWidth, heads = R::albertHeads, headWidth = w / heads;
    // A flexible model counts one position per token, whereas a model of fixed length multiplies
    // its whole token count in and books the sum as fixed. With 128 tokens a layer that costs c
    // FLOPs per token adds 128 * c to the fixed part.
    const double fixedTokens = tokens < 0 ? 1.0 : static_cast<double>(tokens);
    const Unit unit = tokens < 0 ? Unit::token : Unit::fixed;
    const std::string table = net.weight({R::symbols, R::embedding}, 1);
    const std::string embedded =
        net.op("gather", {{"x", ref(table)}, {"indices", ref(ids)}, {"axis", i32(0)}}, {1, tokens, R::embedding});
    std::string x = net.linear(embedded, tokens, R::embedding, w, unit, fixedTokens);
    // Drawn once, outside the loop, which is what makes the twelve layers share them: the model
    // stores one set, while linearWith counts the work in each round.
    const std::string q = net.weight({w, w}, w), k = net.weight({w, w}, w), v = net.weight({w, w}, w),
                      o = net.weight({w, w}, w), up = net.weight({R::albertFeedForward, w}, w),
                      down = net.weight({w, R::albertFeedForward}, R::albertFeedForward);
    const Dims split{1, tokens, heads, headWidth}, perHead{1, heads, tokens, headWidth}, rows{1, tokens, w};
    const auto byHead = [&](const std::string &projected) {
        // The -1 lets the token count be inferred at run time, so the same reshape serves flexible
        // and fixed models. The transpose then puts the heads before the tokens, so that attention
        // runs within each head.
        const std::string reshaped =
            net.op("reshape", {{"x", ref(projected)}, {"shape", ints({1, -1, heads, headWidth})}}, split);
        return net.op("transpose", {{"x", ref(reshaped)}, {"perm", ints({0, 2, 1, 3})}}, perHead);
    };
    for (std::int64_t layer = 0; layer < R::albertLayers; ++layer) {
        const std::string attended =
            net.op("scaled_dot_product_attention",
                   {{"query", ref(byHead(net.linearWith(x, tokens, w, w, q, unit, fixedTokens)))},
                    {"key", ref(byHead(net.linearWith(x, tokens, w, w, k, unit, fixedTokens)))},
                    {"value", ref(byHead(net.linearWith(x, tokens, w, w, v, unit, fixedTokens)))}},
                   perHead);
        // Each pair of tokens costs 2 * w for the query-key products and 2 * w for weighting the
        // values, summed over the heads; at a width of 768 that is 3,072 FLOPs. The cost grows
        // with the square of the tokens, so a fixed length of 128 adds 3,072 * 128 * 128 =
        // 50,331,648 per layer.
        if (tokens < 0)
            net.flops.perTokenSquared += 4.0 * static_cast<double>(w);
        else
            net.flops.fixed += 4.0 * static_cast<double>(w) * fixedTokens * fixedTokens;
        // Undoes byHead: the heads move back behind the tokens and are joined to one row of the
        // full width.
        const std::string merged = net.op("transpose", {{"x", ref(attended)}, {"perm", ints({0, 2, 1, 3})}}, split);
        const std::string flat = net.op("reshape", {{"x", ref(merged)}, {"shape", ints({1, -1, w})}}, rows);
        // Normalization follows each addition, here after attention and below after the
        // feed-forward part, which keeps the values bounded through the repeated layers and so
        // keeps the mean that `keep` reads finite.
        const std::string mixed = net.layerNorm(
            net.binary("add", x, net.linearWith(flat, tokens, w, w, o, unit, fixedTokens), rows), tokens, w);
        const std::string wide =
            net.unary("gelu", net.linearWith(mixed, tokens, w, R::albertFeedForward, up, unit, fixedTokens),
                      {1, tokens, R::albertFeedForward});
        x = net.layerNorm(net.binary("add", mixed,
                                     net.linearWith(wide, tokens, R::albertFeedForward, w, down, unit, fixedTokens),
                                     rows),
                          tokens, w);
    }
    return x;
}

// A negative `tokens` makes a model of flexible length, any other value one with exactly that many
// tokens. Both get the same seed and draw their weights in the same order, so they hold the same
// random weights.
RealSizeFlops writeAlbert(const fs::path &bundle, std::int64_t tokens) {
    ModelWriter model;
    Layers net(model, 41);
    if (tokens < 0) {
        tokenInput(model, "input_ids", DType::int32);
        tokenInput(model, "attention_mask", DType::int32);
    } else {
        model.input("input_ids", DType::int32, {1, tokens}).input("attention_mask", DType::int32, {1, tokens});
    }
    const std::string hidden = albertLayers(net, "input_ids", tokens);
    // Adds the value named "sounds_by_id", which is what leaves the model as "bert_dur"; the
    // network's rows merely join in through `keep`.
    gatherSounds(model, "input_ids", {1, tokens, kBertWidth}, "sounds_by_id");
    net.keep("bert_dur", "sounds_by_id", hidden, {1, tokens, kBertWidth});
    model.output("bert_dur");
    save(model, bundle);
    return net.flops;
}

// ---- Duration and prosody predictors

// Three recurrent layers of the prosody text encoder over the projected text rows, then the duration
// recurrence and its projection to 50 duration bins: the rows that go on as d (512 per token).
std::string prosodyTextEncoder(Layers &net, const std::string &bert) {
    std::string x = net.linear(bert, any, R::albertWidth, R::width, Unit::token);
    // Half the width goes to each direction, and the two halves joined give the full 512 again, so
    // the layers can be stacked.
    for (int layer = 0; layer < 3; ++layer)
        x = net.adaLayerNorm(net.lstm(x, any, R::width, R::width / 2, Unit::token, 1), any, R::width);
    const std::string durations = net.lstm(x, any, R::width, R::width / 2, Unit::token, 1);
    net.linear(durations, any, R::width, 50, Unit::token);
    return x;
}

// The phoneme text encoder: embedding, three convolutions of kernel 5, one recurrent layer; [1, 512, T].
std::string phonemeTextEncoder(Layers &net, const std::string &ids) {
    const std::string table = net.weight({R::symbols, R::width}, 1);
    const std::string embedded =
        net.op("gather", {{"x", ref(table)}, {"indices", ref(ids)}, {"axis", i32(0)}}, {1, any, R::width});
    // The convolutions work on [1, rows, length], while the lookup gives the rows last, hence this
    // transpose and the one back before the recurrent layer.
    std::string x = net.transpose(embedded, {1, any, R::width});
    for (int layer = 0; layer < 3; ++layer)
        x = net.unary("leaky_relu", net.conv(x, R::width, R::width, 5, 1, any, Unit::token, 1), {1, R::width, any});
    const std::string rows =
        net.lstm(net.transpose(x, {1, R::width, any}), any, R::width, R::width / 2, Unit::token, 1);
    return net.transpose(rows, {1, any, R::width});
}

RealSizeFlops writePostAlbert(const fs::path &bundle) {
    ModelWriter model;
    Layers net(model, 42);
    // One token's d is its 512 text values and 128 more of the style's width, 640 in all.
    const std::int64_t dWidth = R::width + R::style;
    model.rangeInput("bert_dur", DType::fp16, {1, 8, kBertWidth}, {{1, 1}, {1, kMaxTokens}, {kBertWidth, kBertWidth}});
    tokenInput(model, "input_ids", DType::int32);
    model.input("style_s", DType::fp16, {1, 128}).input("speed", DType::fp16, {1});
    tokenInput(model, "attention_mask", DType::int32);
    const std::string sounds = net.castFloat("bert_dur", {1, any, kBertWidth});
    const std::string speed = net.castFloat("speed", {1});
    // The stand-ins' durations and the pitch and loudness in the first two values of d.
    const std::string frames = net.op("slice_by_index",
                                      {{"x", ref(sounds)},
                                       {"begin", ints({0, 0, 0})},
                                       {"end", ints({1, 0, 1})},
                                       {"end_mask", bools({false, true, false})}},
                                      {1, any, 1});
    const std::string frameRow = net.op("reshape", {{"x", ref(frames)}, {"shape", ints({1, -1})}}, {1, any});
    // Column 0 of the sounds holds the duration and columns 1 and 2 the pitch and loudness. In
    // both slices the end mask on the middle axis ignores the given end of 0 and runs to the last
    // token, which is what makes the slices work at any length.
    const std::string steered = net.op("slice_by_index",
                                       {{"x", ref(sounds)},
                                        {"begin", ints({0, 0, 1})},
                                        {"end", ints({1, 0, 3})},
                                        {"end_mask", bools({false, true, false})}},
                                       {1, any, 2});
    net.useStyle("style_s");
    const std::string prosody = prosodyTextEncoder(net, sounds);
    // Two columns are left out because the steering values take their place in front: 2 + 638 =
    // 640. As this projection is part of d itself, the text encoder's work reaches an output
    // without `keep`.
    const std::string rest = net.linear(prosody, any, R::width, dWidth - 2, Unit::token);
    model.op("concat", {{"values", tuple({steered, rest})}, {"axis", i32(2)}, {"interleave", boolean(false)}},
             {{"d", DType::fp32, {1, any, dWidth}}});
    const std::string textRows = phonemeTextEncoder(net, "input_ids");
    // An identity gives the rows the feature name "t_en", since op() would have generated one.
    model.op("identity", {{"x", ref(textRows)}}, {{"t_en", DType::fp32, {1, R::width, any}}});
    // A higher speed shortens each token: a duration of 10 at speed 2 becomes 5. A speed of zero
    // would divide by zero, so the caller has to pass a positive one.
    const std::string perSpeed = net.binary("real_div", frameRow, speed, {1, any});
    net.keep("duration", perSpeed, prosody, {1, any});
    model.output("duration").output("d").output("t_en");
    save(model, bundle);
    return net.flops;
}

RealSizeFlops writeAlignment(const fs::path &bundle) {
    const std::int64_t dWidth = R::width + R::style;
    save(alignmentModel(dWidth, R::width), bundle);
    RealSizeFlops flops;
    // Spreading tokens over frames is a matrix product: for each frame, each of the 640 + 512 rows
    // sums over the tokens. That makes 2 * 1,152 = 2,304 FLOPs per token and frame, a cost that
    // neither the per-token nor the per-frame part can express.
    flops.perTokenFrame = 2.0 * static_cast<double>(dWidth + R::width);
    return flops;
}

// One F0 or energy branch: a residual block at 512 rows, one that halves the rows and doubles the rate,
// one at 256 rows, and a projection to one row at two values per frame.
std::string prosodyBranch(Layers &net, const std::string &rows) {
    std::string x = rows;
    for (int conv = 0; conv < 2; ++conv)
        x = net.unary("leaky_relu",
                      net.conv(net.adain(x, R::width, any), R::width, R::width, 3, 1, any, Unit::frame, 1),
                      {1, R::width, any});
    // The block's input is added back after the two convolutions, which works without a projection
    // because both have 512 rows.
    x = net.binary("add", x, rows, {1, R::width, any});
    const std::int64_t half = R::width / 2;
    // Each row is stretched on its own, as there are as many groups as rows. The layer is counted
    // at its one input position per frame, and the layers after it at two.
    std::string up = net.upsample(x, R::width, R::width, 2, 2, R::width, any, Unit::frame, 1);
    up = net.unary("leaky_relu", net.conv(net.adain(up, R::width, any), R::width, half, 3, 1, any, Unit::frame, 2),
                   {1, half, any});
    for (int block = 0; block < 2; ++block)
        up = net.unary("leaky_relu", net.conv(net.adain(up, half, any), half, half, 3, 1, any, Unit::frame, 2),
                       {1, half, any});
    return net.conv(up, half, 1, 1, 1, any, Unit::frame, 2);
}

// `x` [1, N] with each value repeated `times` times.
std::string repeated(Layers &net, const std::string &x, std::int64_t times) {
    // Tiling along a new last axis keeps the copies of a value side by side: [a, b] repeated twice
    // becomes a, a, b, b. Tiling the row itself would give a, b, a, b and break the timing.
    const std::string column = net.op("expand_dims", {{"x", ref(x)}, {"axes", ints({2})}}, {1, any, 1});
    const std::string tiled = net.op("tile", {{"x", ref(column)}, {"reps", ints({1, 1, times})}}, {1, any, times});
    return net.op("reshape", {{"x", ref(tiled)}, {"shape", ints({1, -1})}}, {1, any});
}

// Takes row `index` of [1, rows, N] as [1, N]. The end mask is set on the last axis only, so the
// length stays free while exactly one row is cut out.
std::string row(Layers &net, const std::string &x, int index) {
    const std::string sliced = net.op("slice_by_index",
                                      {{"x", ref(x)},
                                       {"begin", ints({0, index, 0})},
                                       {"end", ints({1, index + 1, 0})},
                                       {"end_mask", bools({false, false, true})}},
                                      {1, 1, any});
    return net.op("reshape", {{"x", ref(sliced)}, {"shape", ints({1, -1})}}, {1, any});
}

RealSizeFlops writeProsody(const fs::path &bundle) {
    ModelWriter model;
    Layers net(model, 43);
    const std::int64_t enWidth = R::width + R::style;
    // An upper bound of -1 leaves the number of frames unlimited, unlike the token inputs, which
    // stop at 512.
    model.rangeInput("en", DType::fp16, {1, enWidth, 8}, {{1, 1}, {enWidth, enWidth}, {1, -1}});
    model.input("style_s", DType::fp16, {1, 128});
    net.useStyle("style_s");
    const std::string en = net.castFloat("en", {1, enWidth, any});
    // One recurrent pass serves both branches, so its cost is counted once; the branches then draw
    // separate weights.
    const std::string shared =
        net.lstm(net.transpose(en, {1, enWidth, any}), any, enWidth, R::width / 2, Unit::frame, 1);
    const std::string rows = net.transpose(shared, {1, any, R::width});
    // Rows 0 and 1 carry the pitch and loudness that the duration stage put in the first two
    // values of d. Each is doubled to match the two values per frame of the output.
    const std::string pitch = repeated(net, row(net, en, 0), 2), loudness = repeated(net, row(net, en, 1), 2);
    const std::string pitchNet = prosodyBranch(net, rows), loudnessNet = prosodyBranch(net, rows);
    net.keep("F0", pitch, pitchNet, {1, any});
    net.keep("N", loudness, loudnessNet, {1, any});
    model.output("F0").output("N");
    save(model, bundle);
    return net.flops;
}

// ---- Decoder and generator

// The decoder over asr [1, 512, frames] and the pitch and loudness curves [1, 2 × frames]: the curves
// brought to one value per frame by stride-2 convolutions, an encoding residual block to 1024 rows, three
// decoding blocks at 1024 and one to 512 rows that doubles the rate. Returns [1, 512, 2 × frames].
std::string decoder(Layers &net, const std::string &asr, const std::string &pitch, const std::string &loudness,
                    std::int64_t frames, Unit unit) {
    // A flexible decoder counts per frame, and a bucket multiplies its whole frame count in, in
    // the same way as the text encoder does with tokens.
    const double perFrame = unit == Unit::frame ? 1.0 : static_cast<double>(frames);
    const std::int64_t wide = R::decoderWidth, half = R::width;
    const auto curve = [&](const std::string &values) {
        const std::string column = net.op("reshape", {{"x", ref(values)}, {"shape", ints({1, 1, -1})}}, {1, 1, any});
        net.count(unit, perFrame, 2.0 * 3.0);
        // Written out because conv() has a fixed stride of 1. Three taps at stride 2 with one
        // value of padding at each end turn 2 * F values into exactly F: 200 values give (200 + 2
        // - 3) / 2 + 1 = 100, rounded down, so the curves line up with `asr` when they are joined.
        return net.op("conv",
                      {{"x", ref(column)},
                       {"weight", ref(net.weight({1, 1, 3}, 3))},
                       {"strides", ints({2})},
                       {"pad_type", str("custom")},
                       {"pad", ints({1, 1})},
                       {"dilations", ints({1})},
                       {"groups", i32(1)}},
                      {1, 1, frames});
    };
    const std::string f0 = curve(pitch), n = curve(loudness);
    const std::string joined =
        net.op("concat", {{"values", tuple({asr, f0, n})}, {"axis", i32(1)}, {"interleave", boolean(false)}},
               {1, half + 2, frames});
    // The shortcut needs its own convolution of one tap because the number of rows may change, as
    // from 514 to 1,024 in the first block, and the addition needs equal shapes.
    const auto residual = [&](const std::string &x, std::int64_t in, std::int64_t out) {
        const std::string inner = net.unary(
            "leaky_relu", net.conv(net.adain(x, in, frames), in, out, 3, 1, frames, unit, perFrame), {1, out, frames});
        const std::string convolved = net.conv(net.adain(inner, out, frames), out, out, 3, 1, frames, unit, perFrame);
        return net.binary("add", convolved, net.conv(x, in, out, 1, 1, frames, unit, perFrame), {1, out, frames});
    };
    std::string x = residual(joined, half + 2, wide);
    const std::string asrRes = net.conv(asr, half, 64, 1, 1, frames, unit, perFrame);
    // The block before gives 1,024 rows, the narrowed text rows 64 and the two curves one each:
    // 1,090. They are joined again ahead of each block, so pitch and loudness reach the later
    // blocks directly.
    const std::int64_t decodeIn = wide + 64 + 2;
    for (int block = 0; block < 4; ++block) {
        const std::string input =
            net.op("concat", {{"values", tuple({x, asrRes, f0, n})}, {"axis", i32(1)}, {"interleave", boolean(false)}},
                   {1, decodeIn, frames});
        if (block < 3) {
            x = residual(input, decodeIn, wide);
            continue;
        }
        const std::string narrowed = net.unary(
            "leaky_relu", net.conv(net.adain(input, decodeIn, frames), decodeIn, half, 3, 1, frames, unit, perFrame),
            {1, half, frames});
        // Guards against doubling the flexible marker, which would declare a length of -2.
        const std::int64_t doubled = frames < 0 ? any : 2 * frames;
        // Counted at the input rate of one position per frame, while the convolution after it runs
        // at two and is counted so.
        const std::string up = net.upsample(narrowed, half, half, 2, 2, half, frames, unit, perFrame);
        x = net.conv(net.adain(up, half, doubled), half, half, 3, 1, doubled, unit, 2 * perFrame);
    }
    return x;
}

// One residual block of `kernel` over [1, rows, length]: three dilations (1, 3, 5), two convolutions each.
std::string resblock(Layers &net, const std::string &x, std::int64_t rows, std::int64_t kernel, double positions) {
    std::string y = x;
    // The first convolution of each round is dilated and the second is not; a kernel of 3 at
    // dilation 5 spans 11 positions at the cost of 3. Each round adds onto the result of the one
    // before, which needs the length unchanged and so relies on "same" padding. For 128 rows, 3
    // taps and 120 positions the six convolutions cost 70,778,880 FLOPs per frame.
    for (const std::int64_t dilation : {1, 3, 5}) {
        const std::string a = net.unary("leaky_relu", net.adain(y, rows, any), {1, rows, any});
        const std::string b = net.unary(
            "leaky_relu", net.adain(net.conv(a, rows, rows, kernel, dilation, any, Unit::frame, positions), rows, any),
            {1, rows, any});
        y = net.binary("add", y, net.conv(b, rows, rows, kernel, 1, any, Unit::frame, positions), {1, rows, any});
    }
    return y;
}

// The residual blocks of kernels 3, 7 and 11 over [1, rows, length], averaged.
std::string resblocks(Layers &net, const std::string &x, std::int64_t rows, double positions) {
    std::vector<std::string> outputs;
    // The three blocks read the same input side by side, not one after the other, so their costs
    // add up while the shape stays the same and the average below is possible.
    for (const std::int64_t kernel : {3, 7, 11})
        outputs.push_back(resblock(net, x, rows, kernel, positions));
    const std::string sum =
        net.binary("add", net.binary("add", outputs[0], outputs[1], {1, rows, any}), outputs[2], {1, rows, any});
    return net.op("mul", {{"x", ref(sum)}, {"y", f32(1.0F / 3.0F)}}, {1, rows, any});
}

// The harmonic source's spectrum [1, 22, length] brought to `rows` rows at the generator's rate by a
// convolution (`kernel` taps, `stride`, `pad` at each end), then through its residual block.
std::string noiseBranch(Layers &net, const std::string &spectrum, std::int64_t rows, std::int64_t kernel,
                        std::int64_t stride, std::int64_t padBefore, std::int64_t padAfter, std::int64_t resKernel,
                        double positions) {
    // Counted per output position, because each output reads `kernel` values in each spectral row.
    // `positions` is therefore the rate after the stride: 20 per frame for stride 6 on 120 values.
    net.count(Unit::frame, positions, 2.0 * static_cast<double>(R::spectralRows * rows * kernel));
    const std::string source =
        net.op("conv",
               {{"x", ref(spectrum)},
                {"weight", ref(net.weight({rows, R::spectralRows, kernel}, R::spectralRows * kernel))},
                {"strides", ints({stride})},
                {"pad_type", str("custom")},
                {"pad", ints({padBefore, padAfter})},
                {"dilations", ints({1})},
                {"groups", i32(1)}},
               {1, rows, any});
    return resblock(net, source, rows, resKernel, positions);
}

// The generator over decoder features [1, 512, 2 × frames]: upsampling by 10 to 256 rows and by 6 to 128,
// each joined by the harmonic source's spectrum `source` (its 22 rows at 120 values per frame, one more
// when `extraColumn`) through its own convolution and residual block and followed by the residual blocks
// of kernels 3, 7 and 11, a projection to 22 spectral rows, and the inverse transform (magnitude and phase
// through a stride-5 transposed convolution). Returns the waveform.
std::string generator(Layers &net, const std::string &features, const std::string &source, bool extraColumn) {
    // The rows halve as the rate grows: 512 at 2 positions per frame, 256 at 20 and 128 at 120.
    const std::int64_t first = R::generatorWidth / 2, second = R::generatorWidth / 4;
    std::string x = net.unary("leaky_relu", features, {1, R::generatorWidth, any});
    x = net.upsample(x, R::generatorWidth, first, 10, 20, 1, any, Unit::frame, 2);
    // Twelve taps at stride 6 with 3 values of padding at each end turn 120 * F spectral frames
    // into 20 * F, the length of the upsampled features. One extra column does not change this, as
    // the division rounds it away.
    x = net.binary("add", x, noiseBranch(net, source, first, 12, 6, 3, 3, 7, kFirstUpsampled), {1, first, any});
    x = resblocks(net, x, first, kFirstUpsampled);
    x = net.upsample(net.unary("leaky_relu", x, {1, first, any}), first, second, 6, 12, 1, any, Unit::frame,
                     kFirstUpsampled);
    // This branch has stride 1 and no padding, so k taps shorten the spectrum by k - 1. One tap
    // keeps 120 * F columns, and two taps bring 120 * F + 1 down to 120 * F, so that the addition
    // fits either way.
    const std::int64_t taps = extraColumn ? 2 : 1;
    x = net.binary("add", x, noiseBranch(net, source, second, taps, 1, 0, 0, 11, kSecondUpsampled), {1, second, any});
    x = resblocks(net, x, second, kSecondUpsampled);
    const std::string spectrum = net.conv(net.unary("leaky_relu", x, {1, second, any}), second, R::spectralRows, 7, 1,
                                          any, Unit::frame, kSecondUpsampled);
    // The first 11 of the 22 rows give the magnitudes and the other 11 the phases.
    const std::int64_t bins = R::spectralRows / 2;
    const auto half = [&](int begin) {
        return net.op("slice_by_index",
                      {{"x", ref(spectrum)},
                       {"begin", ints({0, begin, 0})},
                       {"end", ints({1, begin + bins, 0})},
                       {"end_mask", bools({false, false, true})}},
                      {1, bins, any});
    };
    // tanh limits the exponent to -1 to 1, so the magnitude stays between about 0.37 and 2.72
    // whatever the random weights give, and the waveform cannot overflow.
    const std::string magnitude = net.unary("exp", net.unary("tanh", half(0), {1, bins, any}), {1, bins, any});
    const std::string phase = net.unary("sin", half(static_cast<int>(bins)), {1, bins, any});
    // Turns magnitude and phase into real and imaginary parts, the form the transposed convolution
    // adds up into samples.
    const std::string real = net.binary("mul", magnitude, net.unary("cos", phase, {1, bins, any}), {1, bins, any});
    const std::string imaginary = net.binary("mul", magnitude, net.unary("sin", phase, {1, bins, any}), {1, bins, any});
    const std::string joined =
        net.op("concat", {{"values", tuple({real, imaginary})}, {"axis", i32(1)}, {"interleave", boolean(false)}},
               {1, R::spectralRows, any});
    return net.upsample(joined, R::spectralRows, 1, 5, 20, 1, any, Unit::frame, kSecondUpsampled);
}

RealSizeFlops writeVocoder(const fs::path &bundle) {
    ModelWriter model;
    Layers net(model, 44);
    // The default shapes describe the same 8 frames: 16 values at two per frame and 4,800 samples
    // at 600 per frame. Callers have to keep these ratios when they change the length, or the
    // additions inside no longer fit.
    model.rangeInput("asr", DType::fp16, {1, R::width, 8}, {{1, 1}, {R::width, R::width}, {1, -1}});
    model.rangeInput("F0_curve", DType::fp16, {1, 16}, {{1, 1}, {1, -1}});
    model.rangeInput("N_pred", DType::fp16, {1, 16}, {{1, 1}, {1, -1}});
    model.rangeInput("x_source_0", DType::fp16, {1, 4800}, {{1, 1}, {1, -1}});
    model.rangeInput("x_source_1", DType::fp16, {1, 4800}, {{1, 1}, {1, -1}});
    model.input("style_timbre", DType::fp16, {1, 128});
    net.useStyle("style_timbre");
    const std::string asr = net.castFloat("asr", {1, R::width, any});
    const std::string pitch = net.castFloat("F0_curve", {1, any});
    const std::string loudness = net.castFloat("N_pred", {1, any});
    const std::string source = net.castFloat("x_source_0", {1, any});
    const std::string features = decoder(net, asr, pitch, loudness, any, Unit::frame);
    // The source's spectrum: 20-sample windows every 5 samples, 22 rows.
    const std::string column = net.op("reshape", {{"x", ref(source)}, {"shape", ints({1, 1, -1})}}, {1, 1, any});
    // 120 windows per frame, each with 20 samples for 22 rows, cost 2 * 20 * 22 * 120 = 105,600
    // FLOPs per frame.
    net.count(Unit::frame, kSecondUpsampled, 2.0 * 20.0 * static_cast<double>(R::spectralRows));
    // With 8 and 7 samples of padding, 600 * F samples give (600 * F + 15 - 20) / 5 + 1 = 120 * F
    // windows, with no extra column, which is why the generator is called with `false`.
    const std::string spectrum = net.op("conv",
                                        {{"x", ref(column)},
                                         {"weight", ref(net.weight({R::spectralRows, 1, 20}, 20))},
                                         {"strides", ints({5})},
                                         {"pad_type", str("custom")},
                                         {"pad", ints({8, 7})},
                                         {"dilations", ints({1})},
                                         {"groups", i32(1)}},
                                        {1, R::spectralRows, any});
    const std::string waveform = generator(net, features, spectrum, false);
    // Two loudness values per frame, each held for 300 samples, match the 600 source samples per
    // frame, so the product below pairs each sample with its own loudness.
    const std::string gain = repeated(net, loudness, kSamplesPerValue);
    const std::string spoken = net.binary("mul", source, gain, {1, any});
    net.keep("x_pre", spoken, waveform, {1, any});
    model.output("x_pre");
    save(model, bundle);
    return net.flops;
}

// ---- The v3 set

RealSizeFlops writeRealDecoderBucket(const fs::path &bundle, std::int64_t frames) {
    ModelWriter model;
    Layers net(model, 45);
    // The model has one fixed length, so its whole cost lands in the fixed part. Shorter speech
    // has to be padded to the bucket, and the mask says which frames are real.
    const std::int64_t values = 2 * frames;
    model.input("asr", DType::fp16, {1, R::width, frames})
        .input("F0_curve", DType::fp16, {1, values})
        .input("N_pred", DType::fp16, {1, values})
        .input("style_timbre", DType::fp16, {1, 128})
        .input("mask", DType::fp16, {1, 1, frames});
    net.useStyle("style_timbre");
    const std::string asr = net.castFloat("asr", {1, R::width, frames});
    const std::string pitch = net.castFloat("F0_curve", {1, values});
    const std::string loudness = net.castFloat("N_pred", {1, values});
    const std::string mask =
        net.op("reshape", {{"x", ref(net.castFloat("mask", {1, 1, frames}))}, {"shape", ints({1, -1})}}, {1, frames});
    // Stretches the mask from one value per frame to two, so that it fits the loudness: 1, 1, 0
    // becomes 1, 1, 1, 1, 0, 0. The copies lie side by side for the same reason as in `repeated`.
    const std::string maskValues = net.op(
        "reshape",
        {{"x", ref(net.op("tile",
                          {{"x", ref(net.op("expand_dims", {{"x", ref(mask)}, {"axes", ints({2})}}, {1, frames, 1}))},
                           {"reps", ints({1, 1, 2})}},
                          {1, frames, 2}))},
         {"shape", ints({1, values})}},
        {1, values});
    // Row 0: the loudness of the real frames (silence where the mask ends); the decoder's other rows.
    const std::string masked = net.op(
        "reshape", {{"x", ref(net.binary("mul", loudness, maskValues, {1, values}))}, {"shape", ints({1, 1, values})}},
        {1, 1, values});
    const std::string decoded = decoder(net, asr, pitch, loudness, frames, Unit::fixed);
    // Row 0 of the network gives way to the loudness, and the other 511 rows leave as they are.
    // They are part of the output, so the decoder's work is needed without `keep`.
    const std::string others = net.op("slice_by_index",
                                      {{"x", ref(decoded)},
                                       {"begin", ints({0, 1, 0})},
                                       {"end", ints({1, R::width, 0})},
                                       {"end_mask", bools({false, false, true})}},
                                      {1, R::width - 1, values});
    const std::string joined =
        net.op("concat", {{"values", tuple({masked, others})}, {"axis", i32(1)}, {"interleave", boolean(false)}},
               {1, R::width, values});
    model.op("cast", {{"x", ref(joined)}, {"dtype", str("fp16")}}, {{"features", DType::fp16, {1, R::width, values}}})
        .output("features");
    save(model, bundle);
    return net.flops;
}

RealSizeFlops writeRealSourceGenerator(const fs::path &bundle) {
    ModelWriter model;
    Layers net(model, 46);
    // The defaults describe 4 frames: 8 feature columns at two per frame and 4 * 120 + 1 = 481
    // spectral columns. That one additional column is what the generator is told about with
    // `true`.
    model.rangeInput("features", DType::fp32, {1, R::width, 8}, {{1, 1}, {R::width, R::width}, {1, -1}})
        .rangeInput("har", DType::fp32, {1, R::spectralRows, 481},
                    {{1, 1}, {R::spectralRows, R::spectralRows}, {1, -1}})
        .input("style_timbre", DType::fp16, {1, 128});
    net.useStyle("style_timbre");
    // The stand-in's audio: the harmonic source's waveform scaled by the loudness in row 0.
    const std::string loudnessRow = net.op("slice_by_index",
                                           {{"x", ref("features")},
                                            {"begin", ints({0, 0, 0})},
                                            {"end", ints({1, 1, 0})},
                                            {"end_mask", bools({false, false, true})}},
                                           {1, 1, any});
    // Adds the value under the name given here, which the product below refers to by that same
    // string.
    sourceWaveform(model, "har", "stand_in_waveform");
    const std::string loudness = net.op("reshape", {{"x", ref(loudnessRow)}, {"shape", ints({1, -1})}}, {1, any});
    // Where the decoder's mask set the loudness to zero, the product is silent for the 300 samples
    // of each such value.
    const std::string spoken =
        net.binary("mul", "stand_in_waveform", repeated(net, loudness, kSamplesPerValue), {1, any});
    const std::string waveform = generator(net, "features", "har", true);
    net.keep("audio", spoken, waveform, {1, any});
    model.output("audio");
    save(model, bundle);
    return net.flops;
}

void writeJson(const fs::path &file, const nlohmann::json &value) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::trunc);
    out << value.dump(2);
    // The stream raises no exception by itself, so a file that could not be opened or written is
    // noticed here.
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

nlohmann::json flopsJson(const std::map<std::string, RealSizeFlops> &flops) {
    nlohmann::json table = nlohmann::json::object();
    // Stores the coefficients, not a total, so that a reader can work out the cost for any length
    // as `at` does.
    for (const auto &[name, f] : flops)
        table[name] = {{"fixed", f.fixed},
                       {"per_token", f.perToken},
                       {"per_token_squared", f.perTokenSquared},
                       {"per_frame", f.perFrame},
                       {"per_token_frame", f.perTokenFrame}};
    return table;
}

} // namespace

double RealSizeFlops::at(std::int64_t tokens, std::int64_t frames) const {
    const auto t = static_cast<double>(tokens), f = static_cast<double>(frames);
    // For a flexible model, 100 fixed, 10 per token and 1 per token squared at 4 tokens give 100 +
    // 40 + 16 = 156. A model of fixed length has nothing but the fixed part and gives the same
    // number whatever lengths are passed.
    return fixed + perToken * t + perTokenSquared * t * t + perFrame * f + perTokenFrame * t * f;
}

std::map<std::string, RealSizeFlops> writeRealSizeStages(const fs::path &folder,
                                                         const std::function<bool(const std::string &)> &packaged) {
    fs::create_directories(folder);
    std::map<std::string, RealSizeFlops> flops;
    // `packaged` is asked once per stage by its stem, and the extension chosen here is what `save`
    // later goes by.
    const auto bundle = [&](const std::string &stem) {
        return folder / (stem + (packaged(stem) ? ".mlpackage" : ".mlmodelc"));
    };
    flops["KokoroAlbert"] = writeAlbert(bundle("KokoroAlbert"), any);
    flops["KokoroPostAlbert"] = writePostAlbert(bundle("KokoroPostAlbert"));
    flops["KokoroAlignment"] = writeAlignment(bundle("KokoroAlignment"));
    flops["KokoroProsody_v2"] = writeProsody(bundle("KokoroProsody_v2"));
    // The harmonic source is a few sines per sample in the real model too.
    save(stageModel("KokoroNoise_v2"), bundle("KokoroNoise_v2"));
    // An empty entry counts as zero FLOPs but keeps the stage in the table, so a reader finds a
    // row for each bundle; the tail is treated the same way.
    flops["KokoroNoise_v2"] = {};
    flops["KokoroVocoder"] = writeVocoder(bundle("KokoroVocoder"));
    save(stageModel("KokoroTail_v2"), bundle("KokoroTail_v2"));
    flops["KokoroTail_v2"] = {};
    return flops;
}

std::map<std::string, RealSizeFlops> writeRealSizeV3(const fs::path &root) {
    std::map<std::string, RealSizeFlops> flops;
    // Maps bundle stems to the shorter names used in the FLOPs table. A stage added to
    // writeRealSizeStages needs an entry here, as `at` throws std::out_of_range for a missing one.
    const std::map<std::string, std::string> keys{{"KokoroAlbert", "Albert"},       {"KokoroPostAlbert", "PostAlbert"},
                                                  {"KokoroAlignment", "Alignment"}, {"KokoroProsody_v2", "Prosody"},
                                                  {"KokoroNoise_v2", "Noise"},      {"KokoroVocoder", "Vocoder"},
                                                  {"KokoroTail_v2", "Tail"}};
    for (const auto &[stem, stageFlops] : writeRealSizeStages(root / "base", publishedAsPackage))
        flops[keys.at(stem)] = stageFlops;
    const fs::path fast = root / "fast", decoderFolder = root / "decoder";
    fs::create_directories(fast);
    fs::create_directories(decoderFolder);
    // One bundle per length, with the length in both the file name and the table key, such as
    // "Albert_" followed by the token count.
    for (const int tokens : kV3AlbertBuckets)
        flops["Albert_" + std::to_string(tokens)] =
            writeAlbert(fast / ("KokoroAlbert_" + std::to_string(tokens) + ".mlpackage"), tokens);
    flops["SourceGenerator"] = writeRealSourceGenerator(fast / "KokoroSourceGenerator.mlpackage");
    std::ofstream(fast / "native-source.json") << nativeSourceJSON();
    for (const int frames : kV3DecoderBuckets)
        flops["Decoder_" + std::to_string(frames)] = writeRealDecoderBucket(
            decoderFolder / ("KokoroDecoderPre_" + std::to_string(frames) + ".mlpackage"), frames);
    return flops;
}

void writeRealSizeRepository(const fs::path &folder) {
    const fs::path ane = folder / "ANE";
    // The callback answers false for each stem, so this set consists of compiled bundles. The call
    // also creates the folder, so it has to come before the vocabulary and voice files are written
    // there.
    const auto stages = writeRealSizeStages(ane, [](const std::string &) { return false; });
    std::ofstream(ane / "vocab.json") << vocabularyJSON();
    std::ofstream(ane / "af_heart.bin", std::ios::binary) << voicePack(1);
    std::ofstream(ane / "af_bella.bin", std::ios::binary) << voicePack(2);
    const auto v3 = writeRealSizeV3(folder / "ANE-v3");
    // Comes last because the coefficients are known only once both sets have been built.
    writeJson(folder / "flops.json", {{"ANE", flopsJson(stages)}, {"ANE-v3", flopsJson(v3)}});
}

} // namespace sonvale::kokorostandins

#include "diarizer-standins/RealSizeModels.hpp"

#include "diarizer-standins/ModelShapes.hpp"
#include "diarizer-standins/StandInModels.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <cmath>
#include <string>

namespace sonvale::standins {
namespace {

using namespace platform::ml::writer;

// Multiplies the extents, so {7, 128} gives 896 and an empty shape gives 1. The cast is unsigned,
// so this suits the fixed shapes of constants, not operation shapes that carry -1 for a flexible
// axis.
std::size_t countOf(const Dims &shape) {
    std::size_t count = 1;
    for (std::int64_t extent : shape)
        count *= static_cast<std::size_t>(extent);
    return count;
}

// Builds one network statement by statement, naming every intermediate after a running counter.
class NetworkBuilder {
public:
    // Keeps references to both arguments, so the writer and the weight source must outlive the
    // builder.
    NetworkBuilder(ModelWriter &model, RandomWeights &random) : model_(model), random_(random) {}

    // Draws the values at once and stores them as a constant. The fan-in is passed separately
    // because it cannot be read off a bias shape: a {60} bias of a {60, 80, 5} convolution still
    // uses 400.
    std::string weight(const Dims &shape, std::int64_t fanIn) {
        const std::string name = fresh("w");
        model_.constant(name, DType::fp32, shape, random_.uniform(countOf(shape), fanIn));
        return name;
    }

    std::string conv(const std::string &x, const Dims &weightShape, const Dims &strides, const std::string &padType,
                     const Dims &outShape) {
        // The fan-in is the product of all extents but the first, which counts output channels:
        // {60, 80, 5} gives 80 × 5 = 400, hence weights within ±0.05.
        std::int64_t fanIn = 1;
        for (std::size_t d = 1; d < weightShape.size(); ++d)
            fanIn *= weightShape[d];
        const std::string w = weight(weightShape, fanIn);
        const std::string b = weight({weightShape[0]}, fanIn);
        // One dilation of 1 for each stride entry, so the same method serves one-axis audio layers
        // and two-axis filter-bank layers.
        Dims dilations(strides.size(), 1);
        return apply("conv",
                     {{"x", ref(x)},
                      {"weight", ref(w)},
                      {"bias", ref(b)},
                      {"strides", ints(strides)},
                      {"pad_type", str(padType)},
                      {"dilations", ints(dilations)},
                      {"groups", i32(1)}},
                     outShape);
    }

    // The weight is stored as [out, in], with the output size first, and the bias has one value
    // per output.
    std::string linear(const std::string &x, std::int64_t in, std::int64_t out, Dims outShape) {
        const std::string w = weight({out, in}, in);
        const std::string b = weight({out}, in);
        return apply("linear", {{"x", ref(x)}, {"weight", ref(w)}, {"bias", ref(b)}}, std::move(outShape));
    }

    std::string apply(const std::string &type, const std::vector<std::pair<std::string, Value>> &operands,
                      const Dims &outShape, const std::string &name = "") {
        // An empty name asks for a generated one; a given name is used as it stands, which is how
        // followStandIn fixes the name of the network's output. The name is returned so that the
        // next step can refer to it.
        const std::string out = name.empty() ? fresh(type) : name;
        model_.op(type, operands, {{out, DType::fp32, outShape}});
        return out;
    }

    std::string unary(const std::string &type, const std::string &x, const Dims &shape) {
        return apply(type, {{"x", ref(x)}}, shape);
    }

    std::string fresh(const std::string &stem) { return stem + "_" + std::to_string(counter_++); }

    // Gives direct access for operations that apply cannot express, such as the recurrent layer
    // with its three outputs.
    ModelWriter &model() { return model_; }

private:
    ModelWriter &model_;
    RandomWeights &random_;
    int counter_ = 0;
};

// One bidirectional layer over [steps, batch, in] → [steps, batch, 256].
std::string bidirectionalLstm(NetworkBuilder &net, const std::string &x, std::int64_t in, std::int64_t hidden) {
    std::vector<std::pair<std::string, Value>> operands{{"x", ref(x)}};
    // The forward direction has no suffix and the backward one has "_back"; each gets its own
    // three weights. The first extent is 4 × hidden because the gates and the cell input are
    // stacked in one matrix: 512 rows for 128 cells.
    for (const std::string suffix : {"", "_back"}) {
        operands.emplace_back("weight_ih" + suffix, ref(net.weight({4 * hidden, in}, hidden)));
        operands.emplace_back("weight_hh" + suffix, ref(net.weight({4 * hidden, hidden}, hidden)));
        operands.emplace_back("bias" + suffix, ref(net.weight({4 * hidden}, hidden)));
    }
    operands.emplace_back("direction", str("bidirectional"));
    operands.emplace_back("output_sequence", boolean(true));
    operands.emplace_back("recurrent_activation", str("sigmoid"));
    operands.emplace_back("cell_activation", str("tanh"));
    operands.emplace_back("activation", str("tanh"));
    const std::string y = net.fresh("lstm_y");
    // All three results must be declared, although just the sequence output is passed on. Its last
    // axis is 2 × hidden, since both directions are concatenated: 256 for 128 cells, which is the
    // input width of the next layer.
    net.model().op("lstm", operands,
                   {{y, DType::fp32, {kSegmentationFrames, -1, 2 * hidden}},
                    {net.fresh("lstm_h"), DType::fp32, {-1, 2 * hidden}},
                    {net.fresh("lstm_c"), DType::fp32, {-1, 2 * hidden}}});
    return y;
}

// Windows of 3 that do not overlap, without padding, cut the length to a third rounded down: 5321
// becomes 1773. The caller must pass that length in outShape, as nothing here computes it.
std::string pooled(NetworkBuilder &net, const std::string &x, const Dims &outShape) {
    const std::string pooledOut = net.apply(
        "max_pool", {{"x", ref(x)}, {"kernel_sizes", ints({3})}, {"strides", ints({3})}, {"pad_type", str("valid")}},
        outShape);
    return net.apply("leaky_relu", {{"x", ref(pooledOut)}, {"alpha", f32(0.01F)}}, outShape);
}

// Two 3×3 convolutions with a shortcut; a stride of 2 halves both axes and projects the shortcut.
std::string residualBlock(NetworkBuilder &net, const std::string &x, std::int64_t in, std::int64_t out,
                          std::int64_t stride, const Dims &outShape) {
    const std::string first = net.conv(x, {out, in, 3, 3}, {stride, stride}, "same", outShape);
    const std::string activated = net.unary("relu", first, outShape);
    const std::string second = net.conv(activated, {out, out, 3, 3}, {1, 1}, "same", outShape);
    // The addition needs equal shapes. The input can serve as its own shortcut when neither size
    // nor channel count changes; otherwise a 1×1 convolution with the same stride brings it to the
    // shape of the second convolution.
    const std::string shortcut =
        stride == 1 && in == out ? x : net.conv(x, {out, in, 1, 1}, {stride, stride}, "same", outShape);
    const std::string sum = net.apply("add", {{"x", ref(second)}, {"y", ref(shortcut)}}, outShape);
    return net.unary("relu", sum, outShape);
}

// `name` = the stand-in's output plus a hundredth of the squashed output of the random network: the
// copy does all of the production network's work, while its decisions, and so the number of speakers
// and embeddings the diarizer handles, follow the tone voices as in a real recording.
void followStandIn(NetworkBuilder &net, const std::string &network, const std::string &standIn, const std::string &name,
                   const Dims &shape) {
    // The hyperbolic tangent bounds the random part to ±1 whatever its scale, so each output moves
    // by at most 0.01. Two class scores can therefore swap order only if they lie within 0.02 of
    // each other.
    const std::string squashed = net.unary("tanh", network, shape);
    const std::string faint = net.apply("mul", {{"x", ref(squashed)}, {"y", f32(1e-2F)}}, shape);
    net.apply("add", {{"x", ref(standIn)}, {"y", ref(faint)}}, shape, name);
}

} // namespace

std::vector<float> RandomWeights::uniform(std::size_t count, std::int64_t fanIn) {
    // A fan-in of 256 gives a bound of 1/16. The lower limit of 1 keeps a fan-in of zero from
    // dividing by zero.
    const float bound = 1.0F / std::sqrt(static_cast<float>(std::max<std::int64_t>(fanIn, 1)));
    std::uniform_real_distribution<float> distribution(-bound, bound);
    std::vector<float> values(count);
    for (float &value : values)
        value = distribution(engine_);
    return values;
}

std::vector<float> RandomWeights::positive(std::size_t count) {
    std::uniform_real_distribution<float> distribution(0.5F, 4.0F);
    std::vector<float> values(count);
    for (float &value : values)
        value = distribution(engine_);
    return values;
}

void writeRealSizeSegmentationModel(const std::filesystem::path &bundle, RandomWeights &random) {
    ModelWriter model;
    NetworkBuilder net(model, random);
    // The default shape is a single window; the pairs are the lowest and highest extent of each
    // axis, so the batch alone may vary.
    model.rangeInput("audio", DType::fp32, {1, 1, kWindowSamples},
                     {{1, kMaxBatch}, {1, 1}, {kWindowSamples, kWindowSamples}});
    // Each declared length follows from the layer before it: (160000 − 251) / 10 + 1 rounds down
    // to 15975, pooling gives 5325, the 5-tap filter 5321, and so on until the last pooling turns
    // 1769 into 589. Changing a kernel or stride means recomputing all later shapes.
    std::string x = net.conv("audio", {80, 1, 251}, {10}, "valid", {-1, 80, 15975});
    x = net.unary("abs", x, {-1, 80, 15975});
    x = pooled(net, x, {-1, 80, 5325});
    x = net.conv(x, {60, 80, 5}, {1}, "valid", {-1, 60, 5321});
    x = pooled(net, x, {-1, 60, 1773});
    x = net.conv(x, {60, 60, 5}, {1}, "valid", {-1, 60, 1769});
    x = pooled(net, x, {-1, 60, kSegmentationFrames});
    // The recurrent layers take time first, so [batch, channels, frames] becomes [frames, batch,
    // channels]; the transpose after them puts the batch in front again.
    x = net.apply("transpose", {{"x", ref(x)}, {"perm", ints({2, 0, 1})}}, {kSegmentationFrames, -1, 60});
    std::int64_t width = 60;
    for (int layer = 0; layer < 4; ++layer) {
        x = bidirectionalLstm(net, x, width, 128);
        // The first layer reads the 60 filter channels, the later ones the 256 values that both
        // directions of the layer before produce.
        width = 256;
    }
    x = net.apply("transpose", {{"x", ref(x)}, {"perm", ints({1, 0, 2})}}, {-1, kSegmentationFrames, 256});
    x = net.linear(x, 256, 128, {-1, kSegmentationFrames, 128});
    x = net.apply("leaky_relu", {{"x", ref(x)}, {"alpha", f32(0.01F)}}, {-1, kSegmentationFrames, 128});
    x = net.linear(x, 128, 128, {-1, kSegmentationFrames, 128});
    x = net.apply("leaky_relu", {{"x", ref(x)}, {"alpha", f32(0.01F)}}, {-1, kSegmentationFrames, 128});
    const std::string w = net.weight({7, 128}, 128);
    const std::string b = net.weight({7}, 128);
    x = net.apply("linear", {{"x", ref(x)}, {"weight", ref(w)}, {"bias", ref(b)}}, {-1, kSegmentationFrames, 7});
    // The scores must exist in the program before followStandIn refers to them by name.
    addSegmentationScores(model, "audio", "standInScores");
    followStandIn(net, x, "standInScores", "segments", {-1, kSegmentationFrames, kPowersetClasses});
    model.output("segments").write(bundle);
}

void writeRealSizeEmbeddingModel(const std::filesystem::path &bundle, RandomWeights &random) {
    ModelWriter model;
    NetworkBuilder net(model, random);
    model.input("fbank_features", DType::fp32, {1, 1, kFbankRows, kFbankFrames})
        .input("weights", DType::fp32, {1, kSegmentationFrames});
    std::int64_t rows = kFbankRows, frames = kFbankFrames, channels = 32;
    std::string x = net.conv("fbank_features", {channels, 1, 3, 3}, {1, 1}, "same", {1, channels, rows, frames});
    x = net.unary("relu", x, {1, channels, rows, frames});
    const std::int64_t blocks[] = {3, 4, 6, 3};
    for (int stage = 0; stage < 4; ++stage) {
        for (std::int64_t block = 0; block < blocks[stage]; ++block) {
            // The first stage keeps the 32 channels and the full size; each later stage halves the
            // axes in its first block.
            const bool downsample = stage > 0 && block == 0;
            // Taken before the doubling, since the block needs both the old and the new channel
            // count.
            const std::int64_t in = channels;
            if (downsample) {
                channels *= 2;
                // "same" padding with stride 2 rounds up, so the frames go 998, 499, 250, 125 and
                // the rows 80, 40, 20, 10.
                rows = (rows + 1) / 2;
                frames = (frames + 1) / 2;
            }
            x = residualBlock(net, x, in, channels, downsample ? 2 : 1, {1, channels, rows, frames});
        }
    }
    // Statistics pooling over time, each frame weighted by the speaker's weight at that time.
    const std::int64_t features = channels * rows;
    // Each pair of channel and row becomes one feature: 256 × 10 = 2560 features over 125 frames.
    x = net.apply("reshape", {{"x", ref(x)}, {"shape", ints({features, frames})}}, {features, frames});
    std::vector<std::int64_t> segmentFrameOf;
    for (std::int64_t frame = 0; frame < frames; ++frame)
        segmentFrameOf.push_back(frame * kSegmentationFrames / frames);
    // Maps each of the 125 pooled frames to one of the 589 weight frames: frame 124 reads 124 ×
    // 589 / 125 = 584. The name differs from the "segmentFrameOf" that addEmbedding puts into this
    // program later.
    model.constantInts("poolFrameOf", DType::int32, {frames}, segmentFrameOf);
    const std::string picked =
        net.apply("gather", {{"x", ref("weights")}, {"indices", ref("poolFrameOf")}, {"axis", i32(1)}}, {1, frames});
    const std::string total =
        net.apply("reduce_sum", {{"x", ref(picked)}, {"axes", ints({1})}, {"keep_dims", boolean(true)}}, {1, 1});
    // If all weights are zero, the division yields zeros instead of an undefined value.
    const std::string divisor = net.apply("maximum", {{"x", ref(total)}, {"y", f32(1e-6F)}}, {1, 1});
    const std::string normalized = net.apply("real_div", {{"x", ref(picked)}, {"y", ref(divisor)}}, {1, frames});
    const std::string column = net.apply("transpose", {{"x", ref(normalized)}, {"perm", ints({1, 0})}}, {frames, 1});
    const std::string mean = net.apply("matmul", {{"x", ref(x)}, {"y", ref(column)}}, {features, 1});
    const std::string squares = net.unary("square", x, {features, frames});
    const std::string meanSquare = net.apply("matmul", {{"x", ref(squares)}, {"y", ref(column)}}, {features, 1});
    const std::string squaredMean = net.unary("square", mean, {features, 1});
    const std::string variance = net.apply("sub", {{"x", ref(meanSquare)}, {"y", ref(squaredMean)}}, {features, 1});
    // Rounding can leave a tiny negative variance for a constant feature; clipping it at zero
    // keeps the square root defined.
    const std::string spread = net.unary("sqrt", net.unary("relu", variance, {features, 1}), {features, 1});
    const std::string stats =
        net.apply("concat", {{"values", tuple({mean, spread})}, {"axis", i32(0)}, {"interleave", boolean(false)}},
                  {2 * features, 1});
    const std::string row =
        net.apply("reshape", {{"x", ref(stats)}, {"shape", ints({1, 2 * features})}}, {1, 2 * features});
    const std::string w = net.weight({256, 2 * features}, 2 * features);
    const std::string b = net.weight({256}, 2 * features);
    x = net.apply("linear", {{"x", ref(row)}, {"weight", ref(w)}, {"bias", ref(b)}}, {1, kEmbeddingSize});
    addEmbedding(model, "fbank_features", "weights", "standInEmbedding");
    followStandIn(net, x, "standInEmbedding", "embedding", {1, kEmbeddingSize});
    model.output("embedding").write(bundle);
}

void writeRealSizePldaRhoModel(const std::filesystem::path &bundle, RandomWeights &random) {
    ModelWriter model;
    NetworkBuilder net(model, random);
    model.rangeInput("embeddings", DType::fp32, {1, 256}, {{1, kMaxBatch}, {256, 256}});
    const std::string centred = net.linear("embeddings", 256, 256, {-1, 256});
    // The summed axis is kept, so the lengths have shape [n, 1] and divide each row of [n, 256] by
    // its own length.
    const std::string length =
        net.unary("sqrt",
                  net.apply("reduce_sum_square",
                            {{"x", ref(centred)}, {"axes", ints({1})}, {"keep_dims", boolean(true)}}, {-1, 1}),
                  {-1, 1});
    const std::string divisor = net.apply("maximum", {{"x", ref(length)}, {"y", f32(1e-6F)}}, {-1, 1});
    const std::string unit = net.apply("real_div", {{"x", ref(centred)}, {"y", ref(divisor)}}, {-1, 256});
    const std::string w = net.weight({128, 256}, 256);
    const std::string b = net.weight({128}, 256);
    const std::string network =
        net.apply("linear", {{"x", ref(unit)}, {"weight", ref(w)}, {"bias", ref(b)}}, {-1, 128});
    addPldaRho(model, "embeddings", "standInRho");
    followStandIn(net, network, "standInRho", "rho", {-1, kRhoSize});
    model.output("rho").write(bundle);
}

} // namespace sonvale::standins

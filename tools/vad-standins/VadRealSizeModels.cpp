/*
 * Writes voice-activity models with random weights in layers of fixed sizes, and gives the FLOPs
 * of those layers by formula. There are three models: a recurrent one for blocks of 4160 samples,
 * a preprocessor that turns a waveform into 400 features per frame, and a scorer that reads such
 * features. In each, a helper called first adds the scores or energy computed from the input
 * directly, and the random layers are built beside it. The helpers here add one op each and return
 * its output name, which the next layer takes as input. The formulas use the same constants as the
 * writers, so both change together.
 */
#include "vad-standins/VadRealSizeModels.hpp"

#include "diarizer-standins/RealSizeModels.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "vad-standins/VadStandInModels.hpp"

#include <string>

namespace sonvale::standins {
namespace {

using namespace platform::ml::writer;

constexpr std::int64_t kState = 128;
constexpr std::int64_t kFrontFilters = 258;
constexpr std::int64_t kFrontTaps = 256;
constexpr std::int64_t kFrontStride = 128;
// (4160 − 256) / 128 is 30.5; the integer division drops the half step that has no full window,
// and the first window adds 1.
constexpr std::int64_t kFrontFrames = (4160 - kFrontTaps) / kFrontStride + 1; // 31

// `framesOut` is written by hand and must agree with the stride and the frames coming in, since it
// declares the op's output shape and enters the FLOPs.
struct ConvLayer {
    std::int64_t in, out, stride, framesOut;
};
// With 3 taps and one frame of padding on each side, stride 2 turns 31 frames into (31 + 2 − 3) /
// 2 + 1 = 16, and 16 into 8. Each `in` equals the `out` before it, and the last `out` must equal
// `kState`, because its pooled channels feed the LSTM.
constexpr ConvLayer kSileroConvs[] = {
    {kFrontFilters, 128, 1, kFrontFrames}, {128, 64, 2, 16}, {64, 64, 2, 8}, {64, 128, 1, 8}};

constexpr std::int64_t kFsmnFilters = 399;
constexpr std::int64_t kFsmnProjection = 250;
constexpr std::int64_t kFsmnMemory = 128;
constexpr std::int64_t kFsmnMemoryTaps = 20;
constexpr std::int64_t kFsmnBlocks = 4;
constexpr std::int64_t kFsmnClasses = 248;

// Adds a convolution without bias. `weightShape` is {filters, input channels per group, taps} and
// `pad` holds the frames added before and after. The weight is named after `name`, so a name may
// be used once per model.
std::string convOp(ModelWriter &model, RandomWeights &random, const std::string &x, const std::string &name,
                   const Dims &weightShape, std::int64_t stride, const std::vector<std::int64_t> &pad,
                   std::int64_t groups, const Dims &outShape) {
    std::int64_t count = 1;
    for (auto d : weightShape)
        count *= d;
    // Number of inputs summed into one output value. For a depthwise layer this is the taps alone,
    // as each group has one channel.
    const std::int64_t fanIn = weightShape[1] * weightShape[2];
    model.constant(name + "_w", DType::fp32, weightShape, random.uniform(static_cast<std::size_t>(count), fanIn))
        .op("conv",
            {{"x", ref(x)},
             {"weight", ref(name + "_w")},
             {"strides", ints({stride})},
             {"pad_type", str("custom")},
             {"pad", ints(pad)},
             {"dilations", ints({1})},
             {"groups", i32(groups)}},
            {{name, DType::fp32, outShape}});
    return name;
}

std::string linearOp(ModelWriter &model, RandomWeights &random, const std::string &x, const std::string &name,
                     std::int64_t in, std::int64_t out, const Dims &outShape) {
    model.constant(name + "_w", DType::fp32, {out, in}, random.uniform(static_cast<std::size_t>(out * in), in))
        .constant(name + "_b", DType::fp32, {out}, std::vector<float>(static_cast<std::size_t>(out), 0.0F))
        .op("linear", {{"x", ref(x)}, {"weight", ref(name + "_w")}, {"bias", ref(name + "_b")}},
            {{name, DType::fp32, outShape}});
    return name;
}

// Builds the output name from input and op, such as "conv0_relu", so the same op can be applied to
// one value only once.
std::string unaryOp(ModelWriter &model, const std::string &type, const std::string &x, const Dims &shape) {
    const std::string name = x + "_" + type;
    model.op(type, {{"x", ref(x)}}, {{name, DType::fp32, shape}});
    return name;
}

} // namespace

void writeSileroRealSize(const std::filesystem::path &bundle, RandomWeights &random) {
    const Dims state{1, kState};
    ModelWriter model;
    model.input("audio_input", DType::fp32, {1, 4160})
        .input("hidden_state", DType::fp32, state)
        .input("cell_state", DType::fp32, state);
    // `vad_output` is computed from the audio here. The random layers below reach only the two
    // state outputs, so their weights do not alter the probability.
    addSileroProbability(model, "audio_input", "level", "vad_output");

    model.op("expand_dims", {{"x", ref("audio_input")}, {"axes", ints({1})}}, {{"signal", DType::fp32, {1, 1, 4160}}});
    const Dims front{1, kFrontFilters, kFrontFrames};
    std::string x =
        convOp(model, random, "signal", "front", {kFrontFilters, 1, kFrontTaps}, kFrontStride, {0, 0}, 1, front);
    x = unaryOp(model, "square", x, front);
    // The filters have no bias, so silent audio gives exact zeros, whose logarithm would be minus
    // infinity. The added 1e-6 limits it to about −13.8.
    model.op("add", {{"x", ref(x)}, {"y", f32(1e-6F)}}, {{"frontFloored", DType::fp32, front}});
    x = unaryOp(model, "log", "frontFloored", front);
    int index = 0;
    for (const auto &layer : kSileroConvs) {
        const Dims shape{1, layer.out, layer.framesOut};
        x = convOp(model, random, x, "conv" + std::to_string(index++), {layer.out, layer.in, 3}, layer.stride, {1, 1},
                   1, shape);
        x = unaryOp(model, "relu", x, shape);
    }
    // The 8 remaining frames are averaged into one vector, so the LSTM runs a single step per
    // block. Its weights have 4 × 128 rows, one set of 128 for each of the three gates and the
    // cell candidate. The new states have the shape of the state inputs, so a caller can pass them
    // on to the next block.
    model
        .op("reduce_mean", {{"x", ref(x)}, {"axes", ints({2})}, {"keep_dims", boolean(false)}},
            {{"pooled", DType::fp32, {1, kState}}})
        .op("expand_dims", {{"x", ref("pooled")}, {"axes", ints({0})}}, {{"step", DType::fp32, {1, 1, kState}}})
        .constant("lstm_ih", DType::fp32, {4 * kState, kState}, random.uniform(4 * kState * kState, kState))
        .constant("lstm_hh", DType::fp32, {4 * kState, kState}, random.uniform(4 * kState * kState, kState))
        .constant("lstm_b", DType::fp32, {4 * kState}, std::vector<float>(4 * kState, 0.0F))
        .op("lstm",
            {{"x", ref("step")},
             {"initial_h", ref("hidden_state")},
             {"initial_c", ref("cell_state")},
             {"weight_ih", ref("lstm_ih")},
             {"weight_hh", ref("lstm_hh")},
             {"bias", ref("lstm_b")}},
            {{"sequence", DType::fp32, {1, 1, kState}},
             {"new_hidden_state", DType::fp32, state},
             {"new_cell_state", DType::fp32, state}})
        .output("vad_output")
        .output("new_hidden_state")
        .output("new_cell_state")
        .write(bundle);
}

// Counts a multiply and an add per weight use: about 4.1 million for the front, 7.5 million for
// the four convolutions and 0.26 million for the LSTM's two 512 × 128 matrices, 11.9 million in
// all. Biases, activations and the probability helper are left out.
double sileroRealSizeFlopsPerBlock() {
    double flops = 2.0 * kFrontFilters * kFrontTaps * kFrontFrames;
    for (const auto &layer : kSileroConvs)
        flops += 2.0 * layer.out * layer.in * 3 * layer.framesOut;
    return flops + 2.0 * 4 * kState * 2 * kState;
}

void writeFsmnPreprocessorRealSize(const std::filesystem::path &bundle, RandomWeights &random) {
    ModelWriter model;
    model.rangeInput("waveform", DType::fp32, {1, 16000}, {{1, 1}, {160, -1}});
    addFrameLogEnergy(model, "waveform", "energy");
    const Dims filtered{1, kFsmnFilters, -1};
    model.op("expand_dims", {{"x", ref("waveform")}, {"axes", ints({1})}}, {{"signal", DType::fp32, {1, 1, -1}}});
    // Window and stride are both 160, so frames do not overlap and an incomplete tail is dropped:
    // 16000 and 16100 samples both give 100 frames. The energy must have the same frame count,
    // because the two are joined per frame below.
    std::string x = convOp(model, random, "signal", "filters", {kFsmnFilters, 1, 160}, 160, {0, 0}, 1, filtered);
    x = unaryOp(model, "square", x, filtered);
    // Adding 1 before the logarithm keeps these features at 0 or above, with 0 for silence. The
    // energy comes first in the join, so it is feature 0 and the 399 filters follow, 400 together.
    model.op("add", {{"x", ref(x)}, {"y", f32(1.0F)}}, {{"filterShifted", DType::fp32, filtered}})
        .op("log", {{"x", ref("filterShifted")}}, {{"filterLog", DType::fp32, filtered}})
        .op("transpose", {{"x", ref("filterLog")}, {"perm", ints({0, 2, 1})}},
            {{"filterFrames", DType::fp32, {1, -1, kFsmnFilters}}})
        .op("concat", {{"values", tuple({"energy", "filterFrames"})}, {"axis", i32(2)}, {"interleave", boolean(false)}},
            {{"features", DType::fp32, {1, -1, 400}}})
        .output("features")
        .write(bundle);
}

void writeFsmnScorerRealSize(const std::filesystem::path &bundle, RandomWeights &random) {
    ModelWriter model;
    // Only these four frame counts are accepted, so a shorter input has to be brought up to one of
    // them before prediction.
    model.enumeratedInput("feats", DType::fp32, {1, 512, 400},
                          {{1, 512, 400}, {1, 1024, 400}, {1, 2048, 400}, {1, 3072, 400}});
    // Supplies the first two score columns straight from the features, independent of the random
    // layers.
    addSilenceScores(model, "feats", -1, "silence");
    const Dims wide{1, -1, kFsmnProjection};
    const Dims narrow{1, -1, kFsmnMemory};
    std::string x = unaryOp(model, "relu", linearOp(model, random, "feats", "input", 400, kFsmnProjection, wide), wide);
    for (std::int64_t b = 0; b < kFsmnBlocks; ++b) {
        const std::string n = "block" + std::to_string(b);
        const std::string down = linearOp(model, random, x, n + "_down", kFsmnProjection, kFsmnMemory, narrow);
        // The convolution runs along the last axis, so time is moved there and moved back
        // afterwards.
        model.op("transpose", {{"x", ref(down)}, {"perm", ints({0, 2, 1})}},
                 {{n + "_t", DType::fp32, {1, kFsmnMemory, -1}}});
        // One filter per channel over 20 frames: 10 earlier ones, the current one and 9 later
        // ones. Padding 10 + 9 equals taps − 1, so the frame count stays the same through all
        // blocks, as the final join with the silence scores requires.
        const std::string memory =
            convOp(model, random, n + "_t", n + "_memory", {kFsmnMemory, 1, kFsmnMemoryTaps}, 1,
                   {kFsmnMemoryTaps / 2, kFsmnMemoryTaps / 2 - 1}, kFsmnMemory, {1, kFsmnMemory, -1});
        model.op("transpose", {{"x", ref(memory)}, {"perm", ints({0, 2, 1})}}, {{n + "_back", DType::fp32, narrow}});
        x = unaryOp(model, "relu", linearOp(model, random, n + "_back", n + "_up", kFsmnMemory, kFsmnProjection, wide),
                    wide);
    }
    const Dims classes{1, -1, kFsmnClasses};
    // The sigmoid acts on each class separately, so the 248 values lie between 0 and 1 but need
    // not sum to 1. After the join, class c is in column c + 2.
    x = unaryOp(model, "sigmoid", linearOp(model, random, x, "head", kFsmnProjection, kFsmnClasses, classes), classes);
    model
        .op("concat", {{"values", tuple({"silence", x})}, {"axis", i32(2)}, {"interleave", boolean(false)}},
            {{"scores", DType::fp32, {1, -1, 2 + kFsmnClasses}}})
        .output("scores")
        .write(bundle);
}

double fsmnPreprocessorFlopsPerFrame() {
    return 2.0 * kFsmnFilters * 160;
}

// `block` counts multiply-adds: 250 × 128 twice, for the way down and up, plus 128 × 20 for the
// memory, 66,560. The leading 2 turns multiply-adds into FLOPs: 2 × (100,000 + 4 × 66,560 +
// 62,000) = 856,480 per frame. Multiply by the padded frame count, not the speech length, for a
// whole prediction.
double fsmnScorerFlopsPerFrame() {
    const double block = kFsmnProjection * kFsmnMemory * 2.0 + kFsmnMemory * kFsmnMemoryTaps;
    return 2.0 * (400.0 * kFsmnProjection + kFsmnBlocks * block + kFsmnProjection * kFsmnClasses);
}

} // namespace sonvale::standins

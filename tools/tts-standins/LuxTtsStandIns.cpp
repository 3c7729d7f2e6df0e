/*
 * Writes a LuxTTS repository either with models whose output follows from simple formulas or with
 * random-weight models that cost a realistic amount of computation. Both kinds share the input
 * declarations, the folder layout and the side files, so one can replace the other. The checkable
 * models are fixed chains of operations built from the LuxTtsDesign constants. The random-weight
 * ones are built through Network, which names the values, draws the weights and adds up the FLOPs
 * that the writers return.
 */
#include "tts-standins/LuxTtsStandIns.hpp"

#include "platform/ml/writer/ModelWriter.hpp"
#include "tts-standins/StandInNetwork.hpp"

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <stdexcept>

namespace sonvale::ttsstandins {

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::writer;
using D = LuxTtsDesign;

// These sizes are fixed into the declared model inputs; kDim also has to agree with the feat_dim
// written to the configuration file.
constexpr std::int64_t kTokens = 256;
constexpr std::int64_t kFrames = 1024;
constexpr std::int64_t kDim = 100;
// The real-size writer spells these two lengths out again, because each has its own result field;
// change both places together.
constexpr std::int64_t kBuckets[] = {282, 555};
const char *const kVariants[] = {"gpu", "ane"};

// Each line of the token table is a symbol, a tab and its id. The pad takes 0, so the first listed
// symbol, "a", gets 1.
void writeSideFiles(const fs::path &root) {
    std::string tokens = "_\t0\n";
    std::int64_t id = 1;
    for (const auto &symbol : D::symbols())
        tokens += symbol + "\t" + std::to_string(id++) + "\n";
    writeFile(root / "tokens.txt", tokens);
    writeFile(root / "config.json", "{\"sampling_rate\": 24000, \"feat_dim\": 100}\n");
}

ModelWriter &encoderInputs(ModelWriter &model) {
    return model.input("tokens", DType::int32, {1, kTokens}).input("padding_mask", DType::fp32, {1, kTokens});
}

ModelWriter &decoderInputs(ModelWriter &model) {
    return model.input("t", DType::fp32, {1})
        .input("x", DType::fp32, {1, kFrames, kDim})
        .input("text_condition", DType::fp32, {1, kFrames, kDim})
        .input("speech_condition", DType::fp32, {1, kFrames, kDim})
        .input("guidance_scale", DType::fp32, {1})
        .input("padding_mask", DType::fp32, {1, kFrames});
}

// Spreads the id itself over the row instead of looking up a table: token 7 becomes 100 values of
// 0.07. The cast comes first because the scaling is done in floating point.
void writeTextEncoder(const fs::path &bundle) {
    ModelWriter model;
    encoderInputs(model)
        .op("cast", {{"x", ref("tokens")}, {"dtype", str("fp32")}}, {{"ids", DType::fp32, {1, kTokens}}})
        .op("reshape", {{"x", ref("ids")}, {"shape", ints({1, kTokens, 1})}},
            {{"id_column", DType::fp32, {1, kTokens, 1}}})
        .op("tile", {{"x", ref("id_column")}, {"reps", ints({1, 1, kDim})}},
            {{"id_rows", DType::fp32, {1, kTokens, kDim}}})
        .op("mul", {{"x", ref("id_rows")}, {"y", f32(D::embeddingPerId)}},
            {{"token_embeds", DType::fp32, {1, kTokens, kDim}}})
        .output("token_embeds")
        .write(bundle);
}

// Multiplying x by 0 and adding the constant gives the velocity in the shape of the state, for any
// finite x.
void writeDecoder(const fs::path &bundle) {
    ModelWriter model;
    decoderInputs(model)
        .op("mul", {{"x", ref("x")}, {"y", f32(0.0F)}}, {{"nothing", DType::fp32, {1, kFrames, kDim}}})
        .op("add", {{"x", ref("nothing")}, {"y", f32(D::velocity)}}, {{"v", DType::fp32, {1, kFrames, kDim}}})
        .output("v")
        .write(bundle);
}

// The tone table holds one frame with the gain already folded in. As a frame contains whole
// periods, the tone's phase runs on across frame borders, and only the frame's scale changes
// there.
void writeVocoder(const fs::path &bundle, std::int64_t bucket) {
    std::vector<float> tone(static_cast<std::size_t>(D::hop));
    for (std::int64_t n = 0; n < D::hop; ++n)
        tone[static_cast<std::size_t>(n)] = D::tone(n) * D::gain;
    const Dims row{1, 1, bucket};
    ModelWriter model;
    // sign followed by relu gives 1 strictly above the threshold and 0 at or below it. The pooling
    // window of 10 with 9 padded frames in front and none behind keeps the length and looks only
    // backwards, so a crossing at frame 20 silences frames 20 to 29. One minus that is the gate.
    // The {1, bucket, 1} column times the {1, 1, 512} tone then broadcasts to one row of samples
    // per frame, which the last reshape joins in time order: 282 frames make 144,384 samples.
    model.input("mel", DType::fp32, {1, kDim, bucket})
        .constant("tone", DType::fp32, {1, 1, D::hop}, tone)
        .op("reduce_mean", {{"x", ref("mel")}, {"axes", ints({1})}, {"keep_dims", boolean(true)}},
            {{"frame_mean", DType::fp32, row}})
        // The gate: 0 for a frame where the pause channel crossed the threshold and the frames after it.
        .op("slice_by_index",
            {{"x", ref("mel")},
             {"begin", ints({0, D::pauseChannel, 0})},
             {"end", ints({1, D::pauseChannel + 1, bucket})}},
            {{"pause_channel", DType::fp32, row}})
        .op("sub", {{"x", ref("pause_channel")}, {"y", f32(D::pauseThreshold)}}, {{"above", DType::fp32, row}})
        .op("sign", {{"x", ref("above")}}, {{"above_sign", DType::fp32, row}})
        .op("relu", {{"x", ref("above_sign")}}, {{"crossed", DType::fp32, row}})
        .op("max_pool",
            {{"x", ref("crossed")},
             {"kernel_sizes", ints({D::pauseFrames})},
             {"strides", ints({1})},
             {"pad_type", str("custom")},
             {"pad", ints({D::pauseFrames - 1, 0})}},
            {{"silenced", DType::fp32, row}})
        .op("mul", {{"x", ref("silenced")}, {"y", f32(-1.0F)}}, {{"negated", DType::fp32, row}})
        .op("add", {{"x", ref("negated")}, {"y", f32(1.0F)}}, {{"gate", DType::fp32, row}})
        .op("mul", {{"x", ref("frame_mean")}, {"y", ref("gate")}}, {{"gated_mean", DType::fp32, row}})
        .op("reshape", {{"x", ref("gated_mean")}, {"shape", ints({1, bucket, 1})}},
            {{"frame_column", DType::fp32, {1, bucket, 1}}})
        .op("mul", {{"x", ref("frame_column")}, {"y", ref("tone")}}, {{"frames", DType::fp32, {1, bucket, D::hop}}})
        .op("reshape", {{"x", ref("frames")}, {"shape", ints({1, bucket * D::hop})}},
            {{"audio", DType::fp32, {1, bucket * D::hop}}})
        .output("audio")
        .write(bundle);
}

// Names values, adds random half-precision weights scaled by their fan-in, and counts dense FLOPs.
class Network {
public:
    // Keeps a reference to the writer, which must therefore outlive this object. The fixed seed
    // makes the weights repeatable from run to run.
    Network(ModelWriter &model, unsigned seed) : model_(model), generator_(seed) {}

    // Without a given name the value is called after its type and the running counter. Weights and
    // biases draw from the same counter, so generated names don't collide. Pass a name where the
    // value is to be a model output.
    std::string op(const std::string &type, const std::vector<std::pair<std::string, Value>> &operands,
                   const Dims &shape, const std::string &name = {}) {
        const std::string out = name.empty() ? type + "_" + std::to_string(counter_++) : name;
        model_.op(type, operands, {{out, DType::fp32, shape}});
        return out;
    }
    // Acts on the last axis and treats all the others as rows. Mapping {1, 1024, 300} to 512
    // counts 2 × 1024 × 300 × 512 = 314,572,800 FLOPs, a multiplication and an addition per
    // weight; the bias is not counted.
    std::string linear(const std::string &x, Dims shape, std::int64_t out, const std::string &name = {}) {
        const std::int64_t in = shape.back();
        std::int64_t rows = 1;
        for (std::size_t k = 0; k + 1 < shape.size(); ++k)
            rows *= shape[k];
        flops += 2.0 * static_cast<double>(rows * in * out);
        // The bound shrinks with the input width, about ±0.044 for 512 inputs, so that sums over
        // many inputs don't grow with the width of the layer.
        const float scale = 1.0F / std::sqrt(static_cast<float>(in));
        std::uniform_real_distribution<float> distribution(-scale, scale);
        std::vector<float> weights(static_cast<std::size_t>(in * out));
        for (float &w : weights)
            w = distribution(generator_);
        const std::string weight = "w_" + std::to_string(counter_++);
        const std::string bias = "b_" + std::to_string(counter_++);
        // The weight matrix is laid out as outputs by inputs, the reverse of the order in the
        // arguments.
        model_.constant(weight, DType::fp16, {out, in}, weights);
        model_.constant(bias, DType::fp32, {out}, std::vector<float>(static_cast<std::size_t>(out), 0.0F));
        shape.back() = out;
        return op("linear", {{"x", ref(x)}, {"weight", ref(weight)}, {"bias", ref(bias)}}, shape, name);
    }
    std::string silu(const std::string &x, const Dims &shape) { return op("silu", {{"x", ref(x)}}, shape); }

    // Grows only in linear(); other operations add nothing. Read it once the whole network is
    // built.
    double flops = 0;

private:
    ModelWriter &model_;
    std::mt19937 generator_;
    int counter_ = 0;
};

// Feeds the raw ids as a single feature into the first layer, so no embedding table is needed.
double writeRealTextEncoder(const fs::path &bundle) {
    using R = LuxTtsRealSize;
    ModelWriter model;
    Network net(model, 21);
    encoderInputs(model);
    const std::string ids = net.op("cast", {{"x", ref("tokens")}, {"dtype", str("fp32")}}, {1, kTokens});
    const std::string column = net.op("reshape", {{"x", ref(ids)}, {"shape", ints({1, kTokens, 1})}}, {1, kTokens, 1});
    std::string x = net.silu(net.linear(column, {1, kTokens, 1}, R::width), {1, kTokens, R::width});
    for (std::int64_t layer = 0; layer < R::encoderLayers; ++layer)
        x = net.silu(net.linear(x, {1, kTokens, R::width}, R::width), {1, kTokens, R::width});
    // The explicit name is what the output declaration below refers to.
    net.linear(x, {1, kTokens, R::width}, kDim, "token_embeds");
    model.output("token_embeds").write(bundle);
    return net.flops;
}

double writeRealDecoder(const fs::path &bundle) {
    using R = LuxTtsRealSize;
    ModelWriter model;
    Network net(model, 22);
    decoderInputs(model);
    // Joins the state and both conditions along the feature axis, giving each frame 300 inputs.
    const std::string joined = net.op("concat",
                                      {{"values", tuple({"x", "text_condition", "speech_condition"})},
                                       {"axis", i32(2)},
                                       {"interleave", boolean(false)}},
                                      {1, kFrames, 3 * kDim});
    std::string h = net.silu(net.linear(joined, {1, kFrames, 3 * kDim}, R::width), {1, kFrames, R::width});
    for (std::int64_t layer = 0; layer < R::decoderLayers; ++layer)
        h = net.silu(net.linear(h, {1, kFrames, R::width}, R::width), {1, kFrames, R::width});
    const std::string velocity = net.linear(h, {1, kFrames, R::width}, kDim);
    // The one-element guidance scale broadcasts over all frames and channels of the result.
    net.op("mul", {{"x", ref(velocity)}, {"y", ref("guidance_scale")}}, {1, kFrames, kDim}, "v");
    model.output("v").write(bundle);
    return net.flops;
}

double writeRealVocoder(const fs::path &bundle, std::int64_t bucket) {
    using R = LuxTtsRealSize;
    ModelWriter model;
    Network net(model, 23);
    model.input("mel", DType::fp32, {1, kDim, bucket});
    // Linear layers work on the last axis, so the channels have to move there for each frame to be
    // processed on its own.
    const std::string frames = net.op("transpose", {{"x", ref("mel")}, {"perm", ints({0, 2, 1})}}, {1, bucket, kDim});
    std::string h = net.silu(net.linear(frames, {1, bucket, kDim}, R::vocoderWidth), {1, bucket, R::vocoderWidth});
    h = net.silu(net.linear(h, {1, bucket, R::vocoderWidth}, R::vocoderWidth), {1, bucket, R::vocoderWidth});
    // tanh keeps the samples within ±1 whatever the random weights produce.
    const std::string samples =
        net.op("tanh", {{"x", ref(net.linear(h, {1, bucket, R::vocoderWidth}, D::hop))}}, {1, bucket, D::hop});
    net.op("reshape", {{"x", ref(samples)}, {"shape", ints({1, bucket * D::hop})}}, {1, bucket * D::hop}, "audio");
    model.output("audio").write(bundle);
    return net.flops;
}

} // namespace

// One period is 512 / 4 = 128 samples, so n = 32 is the first peak with value 1 and n = 64 is back
// at zero.
float LuxTtsDesign::tone(std::int64_t n) {
    return static_cast<float>(
        std::sin(2.0 * std::numbers::pi * static_cast<double>(tonePeriods * n) / static_cast<double>(hop)));
}

// The position sets the id written to the token table: the space is the 15th entry and gets id 15.
// Inserting a symbol in the middle shifts every id after it.
std::vector<std::string> LuxTtsDesign::symbols() {
    return {"a", "b", "d", "e", "h", "i", "k",      "l",      "m",      "n",      "o",
            "s", "t", "u", " ", ",", ".", "\u0259", "\u026A", "\u02C8", "\u0283", "\u028A"};
}

// Both variant folders receive identical encoder and decoder models, while the vocoders are
// written once and stand beside them.
void writeLuxTtsRepository(const fs::path &root) {
    for (const char *variant : kVariants) {
        writeTextEncoder(root / variant / "TextEncoder.mlmodelc");
        writeDecoder(root / variant / "FmDecoder.mlmodelc");
    }
    for (const std::int64_t bucket : kBuckets)
        writeVocoder(root / "vocoder" / ("Vocoder" + std::to_string(bucket) + ".mlmodelc"), bucket);
    writeSideFiles(root);
}

LuxTtsRealSizeFlops writeLuxTtsRealSizeRepository(const fs::path &root) {
    LuxTtsRealSizeFlops flops;
    // The second variant overwrites the first one's counts with equal values, as both are built
    // with the same sizes.
    for (const char *variant : kVariants) {
        flops.textEncoder = writeRealTextEncoder(root / variant / "TextEncoder.mlmodelc");
        flops.fmDecoder = writeRealDecoder(root / variant / "FmDecoder.mlmodelc");
    }
    flops.vocoder282 = writeRealVocoder(root / "vocoder" / "Vocoder282.mlmodelc", 282);
    flops.vocoder555 = writeRealVocoder(root / "vocoder" / "Vocoder555.mlmodelc", 555);
    writeSideFiles(root);
    return flops;
}

} // namespace sonvale::ttsstandins

/*
 * Writes two sets of Corvane model bundles: one whose output can be worked out by hand, and one
 * with filler weights that does a realistic amount of arithmetic. Each public writer makes one
 * encoder and then one synthesizer per frame bucket, all with the same channel count, because the
 * latent z_p has as many channels as the prior m_p. Both sets declare their inputs through the
 * same two helpers, so they accept the same features. The checkable encoder bakes
 * CorvaneDesign::frames and CorvaneDesign::mean into lookup tables, so a caller can compute the
 * expected result with those same functions.
 */
#include "tts-standins/CorvaneStandIns.hpp"

#include "platform/ml/writer/ModelWriter.hpp"
#include "tts-standins/StandInNetwork.hpp"

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace sonvale::ttsstandins {

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::writer;
using D = CorvaneDesign;
using R = CorvaneRealSize;

// Both variant writers loop over this list, so a bucket added here appears in both sets.
constexpr std::array<std::int64_t, 8> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};

fs::path synthesizerBundle(const fs::path &folder, std::int64_t bucket) {
    return folder / ("synthesizer_f" + std::to_string(bucket) + ".mlmodelc");
}

// Hands back the writer it was given, so callers can go on chaining operations after the inputs.
ModelWriter &encoderInputs(ModelWriter &model) {
    return model.input("tokens", DType::int32, {1, D::encoderTokens})
        .input("x_mask", DType::fp32, {1, 1, D::encoderTokens});
}

// The mask has a single channel and broadcasts over the latent's channels.
ModelWriter &synthesizerInputs(ModelWriter &model, std::int64_t channels, std::int64_t bucket) {
    return model.input("z_p", DType::fp32, {1, channels, bucket}).input("y_mask", DType::fp32, {1, 1, bucket});
}

// m_p = the means table by id, logs_p = 0, logw = ln frames(id).
void writeEncoder(const fs::path &bundle, std::int64_t channels) {
    // Row-major with one row per symbol, so that a gather on axis 0 by token id fetches all
    // channels of that symbol at once.
    std::vector<float> means(static_cast<std::size_t>(D::symbolCount * channels));
    std::vector<float> logDurations(static_cast<std::size_t>(D::symbolCount));
    for (std::int32_t id = 0; id < D::symbolCount; ++id) {
        // Every symbol has at least one frame, which keeps the logarithm finite; id 2 lasts 3
        // frames and stores ln 3, about 1.099.
        logDurations[id] = std::log(static_cast<float>(D::frames(id)));
        for (std::int64_t c = 0; c < channels; ++c)
            means[static_cast<std::size_t>(id * channels + c)] = D::mean(id, c);
    }
    // The gather yields channels last, while the prior is channels first, hence the transpose to
    // m_p.
    const Dims rows{1, D::encoderTokens, channels}, prior{1, channels, D::encoderTokens};
    ModelWriter model;
    encoderInputs(model)
        .constant("means", DType::fp32, {D::symbolCount, channels}, means)
        .constant("log_durations", DType::fp32, {D::symbolCount}, logDurations)
        .op("gather", {{"x", ref("means")}, {"indices", ref("tokens")}, {"axis", i32(0)}},
            {{"rows", DType::fp32, rows}})
        .op("transpose", {{"x", ref("rows")}, {"perm", ints({0, 2, 1})}}, {{"m_p", DType::fp32, prior}})
        .op("mul", {{"x", ref("m_p")}, {"y", f32(0.0F)}}, {{"logs_p", DType::fp32, prior}})
        .op("gather", {{"x", ref("log_durations")}, {"indices", ref("tokens")}, {"axis", i32(0)}},
            {{"durations", DType::fp32, {1, D::encoderTokens}}})
        .op("expand_dims", {{"x", ref("durations")}, {"axes", ints({1})}},
            {{"logw", DType::fp32, {1, 1, D::encoderTokens}}})
        .output("m_p")
        .output("logs_p")
        .output("logw")
        .write(bundle);
}

// Channel 0 of z_p under the mask, each frame repeated hop times: [1, bucket × hop].
void writeSynthesizer(const fs::path &bundle, std::int64_t channels, std::int64_t bucket) {
    // Turning the masked channel into a column before tiling makes each value repeat next to
    // itself: frames a, b become a…a, b…b. Tiling the flat row would give a, b, a, b instead.
    // Bucket 256 yields 256 × 256 = 65,536 samples.
    ModelWriter model;
    synthesizerInputs(model, channels, bucket)
        .op("slice_by_index", {{"x", ref("z_p")}, {"begin", ints({0, 0, 0})}, {"end", ints({1, 1, bucket})}},
            {{"first", DType::fp32, {1, 1, bucket}}})
        .op("mul", {{"x", ref("first")}, {"y", ref("y_mask")}}, {{"masked", DType::fp32, {1, 1, bucket}}})
        .op("reshape", {{"x", ref("masked")}, {"shape", ints({bucket, 1})}}, {{"column", DType::fp32, {bucket, 1}}})
        .op("tile", {{"x", ref("column")}, {"reps", ints({1, D::hop})}}, {{"held", DType::fp32, {bucket, D::hop}}})
        .op("reshape", {{"x", ref("held")}, {"shape", ints({1, bucket * D::hop})}},
            {{"audio", DType::fp32, {1, bucket * D::hop}}})
        .output("audio")
        .write(bundle);
}

double writeRealEncoder(const fs::path &bundle, std::int64_t channels) {
    ModelWriter model;
    Network net(model, 71);
    const Dims rows{1, D::encoderTokens, channels}, prior{1, channels, D::encoderTokens};
    std::vector<float> table(static_cast<std::size_t>(D::symbolCount * channels));
    for (std::size_t k = 0; k < table.size(); ++k)
        table[k] = 0.1F * std::sin(0.37F * static_cast<float>(k));
    encoderInputs(model).constant("embedding_table", DType::fp16, {D::symbolCount, channels}, table);
    std::string x =
        net.op("gather", {{"x", ref("embedding_table")}, {"indices", ref("tokens")}, {"axis", i32(0)}}, rows);
    // Each block projects back to the channel count, because the residual sum needs both operands
    // in the same shape.
    for (std::int64_t layer = 0; layer < R::encoderLayers; ++layer) {
        const auto normed = net.layerNorm(x, rows);
        const auto hidden = net.op("relu", {{"x", ref(net.linear(normed, rows, R::encoderHidden))}},
                                   {1, D::encoderTokens, R::encoderHidden});
        x = net.binary("add", x, net.linear(hidden, {1, D::encoderTokens, R::encoderHidden}, channels), rows);
    }
    // The heads read the final x, so this must stay below the layer loop.
    const auto head = [&](std::int64_t width) { return net.linear(x, rows, width); };
    net.named("m_p", "transpose", {{"x", ref(head(channels))}, {"perm", ints({0, 2, 1})}}, prior);
    const auto deviations = net.op("mul", {{"x", ref(head(channels))}, {"y", f32(0.1F)}}, rows);
    net.named("logs_p", "transpose", {{"x", ref(deviations)}, {"perm", ints({0, 2, 1})}}, prior);
    // ln 2 plus a small learned-looking wobble: about two frames per symbol.
    const auto wobble = net.op("tanh", {{"x", ref(head(1))}}, {1, D::encoderTokens, 1});
    // tanh stays within ±1, so logw lies between 0.4 and 0.8, which is about 1.5 to 2.2 frames per
    // symbol whatever the weights are.
    const auto scaled = net.op("mul", {{"x", ref(wobble)}, {"y", f32(0.2F)}}, {1, D::encoderTokens, 1});
    const auto shifted = net.op("add", {{"x", ref(scaled)}, {"y", f32(0.6F)}}, {1, D::encoderTokens, 1});
    net.named("logw", "transpose", {{"x", ref(shifted)}, {"perm", ints({0, 2, 1})}}, {1, 1, D::encoderTokens});
    model.output("m_p").output("logs_p").output("logw").write(bundle);
    return net.flops;
}

// Returns the count divided by the bucket length, which makes the figure one for a single frame.
double writeRealSynthesizer(const fs::path &bundle, std::int64_t channels, std::int64_t bucket) {
    ModelWriter model;
    Network net(model, 72);
    synthesizerInputs(model, channels, bucket);
    const Dims rows{1, bucket, channels}, wide{1, bucket, R::decoderWidth};
    // The mask is applied while the latent is still channels first, the layout its {1, 1, bucket}
    // shape broadcasts against; after the transpose the axes would no longer line up.
    const auto masked = net.binary("mul", "z_p", "y_mask", {1, channels, bucket});
    std::string x = net.op("transpose", {{"x", ref(masked)}, {"perm", ints({0, 2, 1})}}, rows);
    x = net.op("relu", {{"x", ref(net.linear(x, rows, R::decoderWidth))}}, wide);
    for (std::int64_t layer = 0; layer < R::decoderLayers; ++layer)
        x = net.op("relu", {{"x", ref(net.linear(x, wide, R::decoderWidth))}}, wide);
    const auto samples = net.op("tanh", {{"x", ref(net.linear(x, wide, D::hop))}}, {1, bucket, D::hop});
    net.named("audio", "reshape", {{"x", ref(samples)}, {"shape", ints({1, bucket * D::hop})}}, {1, bucket * D::hop});
    model.output("audio").write(bundle);
    return net.flops / static_cast<double>(bucket);
}

} // namespace

// Ids 1, 2, 3 give 2, 3, 1 frames, and the cycle repeats from there.
std::int64_t CorvaneDesign::frames(std::int32_t id) {
    return id == 0 ? 1 : 1 + id % 3;
}

// In channel 0, ids 0, 4 and 8 give −0.4, 0 and 0.4, and id 9 starts again at −0.4. Channel 5
// holds 0.005 for every id.
float CorvaneDesign::mean(std::int32_t id, std::int64_t channel) {
    if (channel == 0)
        return 0.1F * static_cast<float>(id % 9 - 4);
    return 0.001F * static_cast<float>(channel);
}

void writeCorvaneVariant(const fs::path &variantFolder, std::int64_t channels) {
    writeEncoder(variantFolder / "encoder.mlmodelc", channels);
    for (const auto bucket : frameBuckets)
        writeSynthesizer(synthesizerBundle(variantFolder, bucket), channels, bucket);
}

CorvaneRealSizeFlops writeCorvaneRealSizeVariant(const fs::path &variantFolder, std::int64_t channels) {
    CorvaneRealSizeFlops flops;
    flops.encoder = writeRealEncoder(variantFolder / "encoder.mlmodelc", channels);
    // Each pass overwrites perFrame, so the value returned is that of the last bucket in the list.
    for (const auto bucket : frameBuckets)
        flops.perFrame = writeRealSynthesizer(synthesizerBundle(variantFolder, bucket), channels, bucket);
    return flops;
}

} // namespace sonvale::ttsstandins

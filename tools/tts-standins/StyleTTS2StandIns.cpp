/*
 * Writes two sets of models with the same bundle names and the same input and output names: small
 * ones whose results can be worked out by hand, and random-weight ones whose writers return dense
 * FLOP counts. Within each set the shapes fit from stage to stage: bert_dur matches the sampler's
 * embedding, d_en the duration predictor's input, ref_s the sampler's features, and x_pre and
 * har_source the final decoder. A change to one stage's output shape therefore has to be made in
 * the stage that takes it too. As the names coincide, each set needs a stage folder of its own.
 */
#include "tts-standins/StyleTTS2StandIns.hpp"

#include "platform/ml/writer/ModelWriter.hpp"
#include "tts-standins/StandInNetwork.hpp"

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace sonvale::ttsstandins {

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::writer;
using D = StyleTTS2Design;

// Stands for an extent known only at run time. Network multiplies it into its FLOP count like a
// number, which perRow relies on.
constexpr std::int64_t any = -1;
constexpr std::int64_t styleDim = 256;
// The style vectors ref_s and s_pred have 256 values, while the inputs `s` and `ref` of the later
// stages take 128.
constexpr std::int64_t halfStyle = 128;
constexpr std::int64_t melBands = 80;
constexpr std::int64_t decoderChannels = 512;

// A fixed axis written as a range whose lower and upper bounds are equal.
std::pair<std::int64_t, std::int64_t> one() {
    return {1, 1};
}
std::pair<std::int64_t, std::int64_t> tokens() {
    return {1, D::maxTokens};
}
// Bounds of an axis with `factor` entries per frame: frames(2) runs from 2 to 2 · maxFrames, and
// frames(D::hop) counts samples.
std::pair<std::int64_t, std::int64_t> frames(std::int64_t factor = 1) {
    return {factor, factor * D::maxFrames};
}

// Text features: one channel holding the token ids, [1, 1, N].
void writeTextEncoder(const fs::path &bundle) {
    // The ids pass through as plain numbers, so tokens 5, 9 give [[[5, 9]]]. No op reads
    // text_mask, so padding positions show their ids as well.
    ModelWriter model;
    model.rangeInput("tokens", DType::int32, {1, 8}, {one(), tokens()})
        .input("input_lengths", DType::int32, {1})
        .rangeInput("text_mask", DType::int32, {1, 8}, {one(), tokens()})
        .op("cast", {{"x", ref("tokens")}, {"dtype", str("fp32")}}, {{"ids", DType::fp32, {1, any}}})
        .op("expand_dims", {{"x", ref("ids")}, {"axes", ints({1})}}, {{"text_features", DType::fp32, {1, 1, any}}})
        .output("text_features")
        .write(bundle);
}

// bert_dur [1, T, 1] and d_en [1, 1, T], both the attention mask.
void writeBert(const fs::path &bundle, std::int64_t t) {
    // Both outputs hold the same numbers and differ only in where the token axis lies: a mask 1,
    // 1, 0 reads down the rows of bert_dur and along the last axis of d_en. The token count t is
    // baked into the shapes, so each length needs its own bundle.
    ModelWriter model;
    model.input("tokens", DType::int32, {1, t})
        .input("attention_mask", DType::int32, {1, t})
        .op("cast", {{"x", ref("attention_mask")}, {"dtype", str("fp32")}}, {{"mask", DType::fp32, {1, t}}})
        .op("expand_dims", {{"x", ref("mask")}, {"axes", ints({2})}}, {{"bert_dur", DType::fp32, {1, t, 1}}})
        .op("expand_dims", {{"x", ref("mask")}, {"axes", ints({1})}}, {{"d_en", DType::fp32, {1, 1, t}}})
        .output("bert_dur")
        .output("d_en")
        .write(bundle);
}

// exp(mean of the mel) in all 256 values.
void writeRefEncoder(const fs::path &bundle) {
    // A mel of zeros gives 1 everywhere, and a mean of −0.693 gives about 0.5. Because all values
    // are equal, the average that writeDecoderUpsample takes over a 128-value half returns the
    // same number, and the level of the reference can be read off the waveform.
    ModelWriter model;
    model.rangeInput("mel", DType::fp32, {1, 1, melBands, 8}, {one(), one(), {melBands, melBands}, frames()})
        .op("reduce_mean", {{"x", ref("mel")}, {"axes", ints({1, 2, 3})}, {"keep_dims", boolean(false)}},
            {{"level", DType::fp32, {1}}})
        .op("exp", {{"x", ref("level")}}, {{"loudness", DType::fp32, {1}}})
        .op("expand_dims", {{"x", ref("loudness")}, {"axes", ints({1})}}, {{"column", DType::fp32, {1, 1}}})
        .op("tile", {{"x", ref("column")}, {"reps", ints({1, styleDim})}}, {{"ref_s", DType::fp32, {1, styleDim}}})
        .output("ref_s")
        .write(bundle);
}

// The reference style, unchanged; the noise is taken and not used.
void writeSampler(const fs::path &bundle, std::int64_t t) {
    // The identity op gives the result its own name, s_pred, apart from the input it copies. Only
    // the embedding depends on t, and its shape must stay that of bert_dur for the same t.
    ModelWriter model;
    model.input("noise_init", DType::fp32, {1, 1, styleDim})
        .input("noise_steps", DType::fp32, {4, 1, 1, styleDim})
        .input("embedding", DType::fp32, {1, t, 1})
        .input("features", DType::fp32, {1, styleDim})
        .op("identity", {{"x", ref("features")}}, {{"s_pred", DType::fp32, {1, styleDim}}})
        .output("s_pred")
        .write(bundle);
}

// d [1, N, 1] (the d_en values) and logits [1, N, framesPerToken] of +40 for every real token.
void writeDurationPredictor(const fs::path &bundle) {
    // Multiplying by 0 and adding 40 makes a constant that still has the run-time length N, which
    // a stored constant could not have. In single precision the sigmoid of 40 is 1, so summing the
    // sigmoids of one token's logits gives exactly framesPerToken. The value is the same at every
    // position, as text_mask is not read.
    ModelWriter model;
    model.rangeInput("d_en", DType::fp32, {1, 1, 8}, {one(), one(), tokens()})
        .input("s", DType::fp32, {1, halfStyle})
        .rangeInput("text_mask", DType::int32, {1, 8}, {one(), tokens()})
        .op("transpose", {{"x", ref("d_en")}, {"perm", ints({0, 2, 1})}}, {{"d", DType::fp32, {1, any, 1}}})
        .op("mul", {{"x", ref("d")}, {"y", f32(0.0F)}}, {{"zero", DType::fp32, {1, any, 1}}})
        .op("add", {{"x", ref("zero")}, {"y", f32(40.0F)}}, {{"certain", DType::fp32, {1, any, 1}}})
        .op("tile", {{"x", ref("certain")}, {"reps", ints({1, 1, D::framesPerToken})}},
            {{"logits", DType::fp32, {1, any, D::framesPerToken}}})
        .output("d")
        .output("logits")
        .write(bundle);
}

// F0_pred and N_pred of 2F values; har_source: the tone of every frame, [1, 1, hop · F].
void writeF0nHarSource(const fs::path &bundle) {
    // One frame of tone, later repeated for each frame.
    std::vector<float> tone(static_cast<std::size_t>(D::hop));
    for (std::int64_t n = 0; n < D::hop; ++n)
        tone[static_cast<std::size_t>(n)] = D::tone(n);
    // `en` supplies only the frame count F: times 0 plus 1 turns it into F ones, and joining these
    // to themselves gives 2F, so 3 frames give 6 values of 1 in F0_pred and 6 of 0.5 in N_pred.
    // For the source, F rows of one value broadcast against the tone to [1, F, hop]; the reshape
    // then lays the rows end to end, F copies of the tone in a row.
    ModelWriter model;
    model.rangeInput("en", DType::fp32, {1, 1, 8}, {one(), one(), frames()})
        .input("s", DType::fp32, {1, halfStyle})
        .op("mul", {{"x", ref("en")}, {"y", f32(0.0F)}}, {{"silent", DType::fp32, {1, 1, any}}})
        .op("add", {{"x", ref("silent")}, {"y", f32(1.0F)}}, {{"ones", DType::fp32, {1, 1, any}}})
        .op("concat", {{"values", tuple({"ones", "ones"})}, {"axis", i32(2)}, {"interleave", boolean(false)}},
            {{"doubled", DType::fp32, {1, 1, any}}})
        .op("reshape", {{"x", ref("doubled")}, {"shape", ints({1, -1})}}, {{"F0_pred", DType::fp32, {1, any}}})
        .op("mul", {{"x", ref("F0_pred")}, {"y", f32(0.5F)}}, {{"N_pred", DType::fp32, {1, any}}})
        .op("transpose", {{"x", ref("ones")}, {"perm", ints({0, 2, 1})}}, {{"frame_rows", DType::fp32, {1, any, 1}}})
        .op("mul", {{"x", ref("frame_rows")}, {"y", floats({1, 1, D::hop}, tone)}},
            {{"tones", DType::fp32, {1, any, D::hop}}})
        .op("reshape", {{"x", ref("tones")}, {"shape", ints({1, 1, -1})}}, {{"har_source", DType::fp32, {1, 1, any}}})
        .output("F0_pred")
        .output("N_pred")
        .output("har_source")
        .write(bundle);
}

// x_pre: 512 × 2F zeros.
void writeDecoderPre(const fs::path &bundle) {
    ModelWriter model;
    model.rangeInput("asr", DType::fp32, {1, 1, 8}, {one(), one(), frames()})
        .rangeInput("f0_pred", DType::fp32, {1, 16}, {one(), frames(2)})
        .rangeInput("n_pred", DType::fp32, {1, 16}, {one(), frames(2)})
        .input("ref", DType::fp32, {1, halfStyle})
        .op("mul",
            {{"x", ref("asr")}, {"y", floats({1, decoderChannels, 1}, std::vector<float>(decoderChannels, 0.0F))}},
            {{"blank", DType::fp32, {1, decoderChannels, any}}})
        .op("concat", {{"values", tuple({"blank", "blank"})}, {"axis", i32(2)}, {"interleave", boolean(false)}},
            {{"x_pre", DType::fp32, {1, decoderChannels, any}}})
        .output("x_pre")
        .write(bundle);
}

// The harmonic source scaled by the acoustic style's level, [1, hop · F].
void writeDecoderUpsample(const fs::path &bundle) {
    // The level is widened to [1, 1, 1] so that it broadcasts over all samples. The tone peaks at
    // 0.5, so a ref filled with 0.5 gives a waveform peaking at 0.25.
    ModelWriter model;
    model
        .rangeInput("x_pre", DType::fp32, {1, decoderChannels, 16},
                    {one(), {decoderChannels, decoderChannels}, frames(2)})
        .input("ref", DType::fp32, {1, halfStyle})
        .rangeInput("har_source", DType::fp32, {1, 1, D::hop}, {one(), one(), frames(D::hop)})
        .op("reduce_mean", {{"x", ref("ref")}, {"axes", ints({1})}, {"keep_dims", boolean(true)}},
            {{"level", DType::fp32, {1, 1}}})
        .op("expand_dims", {{"x", ref("level")}, {"axes", ints({2})}}, {{"scale", DType::fp32, {1, 1, 1}}})
        .op("mul", {{"x", ref("har_source")}, {"y", ref("scale")}}, {{"scaled", DType::fp32, {1, 1, any}}})
        .op("reshape", {{"x", ref("scaled")}, {"shape", ints({1, -1})}}, {{"waveform", DType::fp32, {1, any}}})
        .output("waveform")
        .write(bundle);
}

} // namespace

// With a whole number of periods per hop, tone(hop) is back at tone(0), so the copies that
// writeF0nHarSource lays end to end join without a jump.
float StyleTTS2Design::tone(std::int64_t n) {
    return 0.5F * static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(tonePeriods * n) /
                                              static_cast<double>(hop)));
}

void writeStyleTTS2Stages(const fs::path &stageFolder) {
    writeTextEncoder(stageFolder / "text_encoder_fp16.mlmodelc");
    // The bundles without a length suffix are the 57-token ones. The sampler takes the same t as
    // its bert, since bert_dur is its embedding.
    writeBert(stageFolder / "bert_fp16.mlmodelc", 57);
    writeRefEncoder(stageFolder / "ref_encoder_fp16.mlmodelc");
    writeSampler(stageFolder / "fused_diffusion_sampler_fp16.mlmodelc", 57);
    writeDurationPredictor(stageFolder / "duration_predictor_fp16.mlmodelc");
    writeF0nHarSource(stageFolder / "fused_f0n_har_source.mlmodelc");
    writeDecoderPre(stageFolder / "decoder_pre_fp16.mlmodelc");
    writeDecoderUpsample(stageFolder / "decoder_upsample_fp16.mlmodelc");
    for (const std::int64_t t : {64, 128, 256}) {
        writeBert(stageFolder / ("bert_fp16_t" + std::to_string(t) + ".mlmodelc"), t);
        writeSampler(stageFolder / ("fused_diffusion_sampler_fp16_t" + std::to_string(t) + ".mlmodelc"), t);
    }
}

} // namespace sonvale::ttsstandins

// The random-weight copies.

namespace sonvale::ttsstandins {

namespace {

using R = StyleTTS2RealSize;
// Rows of the embedding tables, so token ids have to lie within 0 to 177.
constexpr std::int64_t symbolCount = 178;

// Network counts rows × in × out; a row count of −1 (the flexible axis) makes that minus one row's FLOPs.
double perRow(const Network &net) {
    // Holds only if each counted layer had exactly one flexible extent. From 80 to 10 values over
    // [1, −1] rows, linear adds 2 · −1 · 80 · 10 = −1600, which becomes 1600. A layer with a known
    // row count would enter with the wrong sign.
    return -net.flops;
}

// The layers work on token rows, and the final transpose puts the channels first, as the `asr`
// input of writeRealDecoderPre expects. The lookup is not counted, which leaves 2 · textLayers ·
// textWidth² FLOPs per token.
double writeRealTextEncoder(const fs::path &bundle) {
    ModelWriter model;
    Network net(model, 31);
    model.rangeInput("tokens", DType::int32, {1, 8}, {one(), tokens()})
        .input("input_lengths", DType::int32, {1})
        .rangeInput("text_mask", DType::int32, {1, 8}, {one(), tokens()})
        .constant("embedding_table", DType::fp16, {symbolCount, R::textWidth},
                  randomTable(symbolCount, R::textWidth, 1));
    const auto embedded =
        net.op("gather", {{"x", ref("embedding_table")}, {"indices", ref("tokens")}, {"axis", i32(0)}},
               {1, any, R::textWidth});
    const auto hidden = net.reluStack(embedded, {1, any}, R::textWidth, R::textWidth, R::textLayers);
    net.named("text_features", "transpose", {{"x", ref(hidden)}, {"perm", ints({0, 2, 1})}}, {1, R::textWidth, any});
    model.output("text_features").write(bundle);
    return perRow(net);
}

// Here t is known, so the count is already positive and covers the whole window; it is returned
// without perRow. The token rows never mix: each layer is a residual feed-forward block without
// attention, costing 4 · t · bertWidth · bertHidden.
double writeRealBert(const fs::path &bundle, std::int64_t t) {
    ModelWriter model;
    Network net(model, 32);
    model.input("tokens", DType::int32, {1, t})
        .input("attention_mask", DType::int32, {1, t})
        .constant("embedding_table", DType::fp16, {symbolCount, R::bertWidth},
                  randomTable(symbolCount, R::bertWidth, 2));
    std::string x = net.op("gather", {{"x", ref("embedding_table")}, {"indices", ref("tokens")}, {"axis", i32(0)}},
                           {1, t, R::bertWidth});
    for (std::int64_t layer = 0; layer < R::bertLayers; ++layer) {
        const auto normed = net.layerNorm(x, {1, t, R::bertWidth});
        const auto inner = net.op("gelu", {{"x", ref(net.linear(normed, {1, t, R::bertWidth}, R::bertHidden))}},
                                  {1, t, R::bertHidden});
        x = net.binary("add", x, net.linear(inner, {1, t, R::bertHidden}, R::bertWidth), {1, t, R::bertWidth});
    }
    const auto dur = net.linear(x, {1, t, R::bertWidth}, R::bertDurWidth);
    // Network::linear names its own result, so an identity op puts the value under the output
    // name.
    net.named("bert_dur", "identity", {{"x", ref(dur)}}, {1, t, R::bertDurWidth});
    const auto en = net.linear(x, {1, t, R::bertWidth}, R::textWidth);
    net.named("d_en", "transpose", {{"x", ref(en)}, {"perm", ints({0, 2, 1})}}, {1, R::textWidth, t});
    model.output("bert_dur").output("d_en").write(bundle);
    return net.flops;
}

double writeRealRefEncoder(const fs::path &bundle) {
    ModelWriter model;
    Network net(model, 33);
    model.rangeInput("mel", DType::fp32, {1, 1, melBands, 8}, {one(), one(), {melBands, melBands}, frames()});
    // Drops the single channel and turns the mel into one row of 80 bands per frame, because the
    // linear layers work on the last axis.
    const auto bands = net.op("reshape", {{"x", ref("mel")}, {"shape", ints({1, melBands, -1})}}, {1, melBands, any});
    const auto rows = net.op("transpose", {{"x", ref(bands)}, {"perm", ints({0, 2, 1})}}, {1, any, melBands});
    const auto hidden = net.reluStack(rows, {1, any}, melBands, R::refWidth, 3);
    // Must be read before the pooling: up to here every layer runs once per mel frame, whereas the
    // projection below runs once per recording and is not part of the returned figure.
    const double perFrame = perRow(net);
    const auto pooled = net.op("reduce_mean", {{"x", ref(hidden)}, {"axes", ints({1})}, {"keep_dims", boolean(false)}},
                               {1, R::refWidth});
    net.flops = 0;
    // Every weight is 0.002, so all 256 values are the same: 0.002 times the sum of the pooled
    // row. ReLU outputs are never negative, so neither is ref_s.
    net.named("ref_s", "linear",
              {{"x", ref(pooled)},
               {"weight", ref(net.fill({styleDim, R::refWidth}, 0.002F))},
               {"bias", ref(net.fill({styleDim}, 0.0F))}},
              {1, styleDim});
    model.output("ref_s").write(bundle);
    return perFrame;
}

double writeRealSampler(const fs::path &bundle, std::int64_t t) {
    ModelWriter model;
    Network net(model, 34);
    model.input("noise_init", DType::fp32, {1, 1, styleDim})
        .input("noise_steps", DType::fp32, {4, 1, 1, styleDim})
        .input("embedding", DType::fp32, {1, t, R::bertDurWidth})
        .input("features", DType::fp32, {1, styleDim});
    // Averaging over the tokens removes t from everything that follows, so the returned FLOPs are
    // the same for each length.
    const auto pooled =
        net.op("reduce_mean", {{"x", ref("embedding")}, {"axes", ints({1})}, {"keep_dims", boolean(false)}},
               {1, R::bertDurWidth});
    const auto noise = net.op("reshape", {{"x", ref("noise_init")}, {"shape", ints({1, styleDim})}}, {1, styleDim});
    std::string x = net.op(
        "concat", {{"values", tuple({pooled, "features", noise})}, {"axis", i32(1)}, {"interleave", boolean(false)}},
        {1, R::bertDurWidth + 2 * styleDim});
    // Only the first step takes the joined row of bertDurWidth + 512 values; from the second on,
    // the input is the previous step's samplerWidth. Each step adds two layers.
    std::int64_t width = R::bertDurWidth + 2 * styleDim;
    for (std::int64_t step = 0; step < R::samplerSteps; ++step) {
        x = net.reluStack(x, {1}, width, R::samplerWidth, 2);
        width = R::samplerWidth;
    }
    const auto style = net.linear(x, {1, width}, styleDim);
    net.named("s_pred", "identity", {{"x", ref(style)}}, {1, styleDim});
    model.output("s_pred").write(bundle);
    return net.flops;
}

double writeRealDurationPredictor(const fs::path &bundle) {
    ModelWriter model;
    Network net(model, 35);
    model.rangeInput("d_en", DType::fp32, {1, R::textWidth, 8}, {one(), {R::textWidth, R::textWidth}, tokens()})
        .input("s", DType::fp32, {1, halfStyle})
        .rangeInput("text_mask", DType::int32, {1, 8}, {one(), tokens()});
    std::string x = net.op("transpose", {{"x", ref("d_en")}, {"perm", ints({0, 2, 1})}}, {1, any, R::textWidth});
    for (std::int64_t layer = 0; layer < R::durationLayers; ++layer) {
        // Each round widens to four times textWidth and comes back, so it costs 2 · 4 + 2 · 4 = 16
        // times textWidth² per token.
        const auto gates = net.reluStack(x, {1, any}, R::textWidth, 4 * R::textWidth, 1);
        x = net.linear(gates, {1, any, 4 * R::textWidth}, R::textWidth);
    }
    const auto d = net.linear(x, {1, any, R::textWidth}, R::prosodyWidth);
    net.named("d", "identity", {{"x", ref(d)}}, {1, any, R::prosodyWidth});
    const auto raw = net.linear(d, {1, any, R::prosodyWidth}, R::framesPerToken);
    // Random logits would give random durations. Multiplying by 0 and adding 40 fixes them at the
    // small model's value, while the output still depends on the layers before it.
    const auto zero = net.op("mul", {{"x", ref(raw)}, {"y", f32(0.0F)}}, {1, any, R::framesPerToken});
    net.named("logits", "add", {{"x", ref(zero)}, {"y", f32(40.0F)}}, {1, any, R::framesPerToken});
    model.output("d").output("logits").write(bundle);
    return perRow(net);
}

double writeRealSource(const fs::path &bundle) {
    ModelWriter model;
    Network net(model, 36);
    model.rangeInput("en", DType::fp32, {1, R::prosodyWidth, 8}, {one(), {R::prosodyWidth, R::prosodyWidth}, frames()})
        .input("s", DType::fp32, {1, halfStyle});
    const auto rows = net.op("transpose", {{"x", ref("en")}, {"perm", ints({0, 2, 1})}}, {1, any, R::prosodyWidth});
    const auto hidden = net.reluStack(rows, {1, any}, R::prosodyWidth, R::prosodyWidth, R::sourceLayers);
    // Two values per frame. The reshape flattens row by row, so frame k fills entries 2k and 2k +
    // 1, and 3 frames give 6 values.
    const auto f0 = net.linear(hidden, {1, any, R::prosodyWidth}, 2);
    net.named("F0_pred", "reshape", {{"x", ref(f0)}, {"shape", ints({1, -1})}}, {1, any});
    const auto energy = net.linear(hidden, {1, any, R::prosodyWidth}, 2);
    net.named("N_pred", "reshape", {{"x", ref(energy)}, {"shape", ints({1, -1})}}, {1, any});
    // Each frame row becomes hop samples, held within ±1 by tanh; flattened, they follow each
    // other in time.
    const auto source =
        net.op("tanh", {{"x", ref(net.linear(hidden, {1, any, R::prosodyWidth}, D::hop))}}, {1, any, D::hop});
    net.named("har_source", "reshape", {{"x", ref(source)}, {"shape", ints({1, 1, -1})}}, {1, 1, any});
    model.output("F0_pred").output("N_pred").output("har_source").write(bundle);
    return perRow(net);
}

double writeRealDecoderPre(const fs::path &bundle) {
    ModelWriter model;
    Network net(model, 37);
    model.rangeInput("asr", DType::fp32, {1, R::textWidth, 8}, {one(), {R::textWidth, R::textWidth}, frames()})
        .rangeInput("f0_pred", DType::fp32, {1, 16}, {one(), frames(2)})
        .rangeInput("n_pred", DType::fp32, {1, 16}, {one(), frames(2)})
        .input("ref", DType::fp32, {1, halfStyle});
    const auto text = net.op("transpose", {{"x", ref("asr")}, {"perm", ints({0, 2, 1})}}, {1, any, R::textWidth});
    // Undoes the flattening in writeRealSource: entries 2k and 2k + 1 return to row k. With two
    // values each of pitch and energy, the joined row is textWidth + 4 wide.
    const auto f0 = net.op("reshape", {{"x", ref("f0_pred")}, {"shape", ints({1, -1, 2})}}, {1, any, 2});
    const auto energy = net.op("reshape", {{"x", ref("n_pred")}, {"shape", ints({1, -1, 2})}}, {1, any, 2});
    const auto joined =
        net.op("concat", {{"values", tuple({text, f0, energy})}, {"axis", i32(2)}, {"interleave", boolean(false)}},
               {1, any, R::textWidth + 4});
    const auto hidden = net.reluStack(joined, {1, any}, R::textWidth + 4, R::decoderWidth, R::decoderLayers);
    // Each frame yields 1024 values, which the reshape cuts into two rows of 512. That is how F
    // frames become the 2F columns of x_pre.
    const auto out = net.linear(hidden, {1, any, R::decoderWidth}, 2 * decoderChannels);
    const auto halves =
        net.op("reshape", {{"x", ref(out)}, {"shape", ints({1, -1, decoderChannels})}}, {1, any, decoderChannels});
    net.named("x_pre", "transpose", {{"x", ref(halves)}, {"perm", ints({0, 2, 1})}}, {1, decoderChannels, any});
    model.output("x_pre").write(bundle);
    return perRow(net);
}

double writeRealDecoderUpsample(const fs::path &bundle) {
    ModelWriter model;
    Network net(model, 38);
    model
        .rangeInput("x_pre", DType::fp32, {1, decoderChannels, 16},
                    {one(), {decoderChannels, decoderChannels}, frames(2)})
        .input("ref", DType::fp32, {1, halfStyle})
        .rangeInput("har_source", DType::fp32, {1, 1, D::hop}, {one(), one(), frames(D::hop)});
    const auto rows = net.op("transpose", {{"x", ref("x_pre")}, {"perm", ints({0, 2, 1})}}, {1, any, decoderChannels});
    const auto hidden = net.reluStack(rows, {1, any}, decoderChannels, R::vocoderWidth, R::vocoderLayers);
    // A row is half a frame here, so it produces hop / 2 samples: 2F rows give F · hop, the length
    // of har_source. The addition below needs the two lengths to match, so hop must be even.
    const auto samples =
        net.op("tanh", {{"x", ref(net.linear(hidden, {1, any, R::vocoderWidth}, D::hop / 2))}}, {1, any, D::hop / 2});
    const auto flat = net.op("reshape", {{"x", ref(samples)}, {"shape", ints({1, -1})}}, {1, any});
    const auto source = net.op("reshape", {{"x", ref("har_source")}, {"shape", ints({1, -1})}}, {1, any});
    net.named("waveform", "add", {{"x", ref(flat)}, {"y", ref(source)}}, {1, any});
    model.output("waveform").write(bundle);
    return 2 * perRow(net); // two rows per frame
}

} // namespace

StyleTTS2RealSizeFlops writeStyleTTS2RealSizeStages(const fs::path &stageFolder) {
    StyleTTS2RealSizeFlops flops;
    flops.textEncoderPerToken = writeRealTextEncoder(stageFolder / "text_encoder_fp16.mlmodelc");
    flops.refEncoderPerMelFrame = writeRealRefEncoder(stageFolder / "ref_encoder_fp16.mlmodelc");
    flops.durationPredictorPerToken = writeRealDurationPredictor(stageFolder / "duration_predictor_fp16.mlmodelc");
    flops.sourcePerFrame = writeRealSource(stageFolder / "fused_f0n_har_source.mlmodelc");
    flops.decoderPrePerFrame = writeRealDecoderPre(stageFolder / "decoder_pre_fp16.mlmodelc");
    flops.decoderUpsamplePerFrame = writeRealDecoderUpsample(stageFolder / "decoder_upsample_fp16.mlmodelc");
    // The index into this array is also the index into flops.bert, and entry 0 is the one without
    // a suffix, so the order matters.
    const std::int64_t lengths[] = {57, 64, 128, 256};
    for (std::size_t k = 0; k < 4; ++k) {
        const std::string suffix = k == 0 ? "" : "_t" + std::to_string(lengths[k]);
        flops.bert[k] = writeRealBert(stageFolder / ("bert_fp16" + suffix + ".mlmodelc"), lengths[k]);
        // Overwritten on each pass with the same number, as the sampler's cost does not depend on
        // the length.
        flops.sampler =
            writeRealSampler(stageFolder / ("fused_diffusion_sampler_fp16" + suffix + ".mlmodelc"), lengths[k]);
    }
    return flops;
}

} // namespace sonvale::ttsstandins

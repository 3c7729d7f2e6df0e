/*
 * Builds two models op by op with ModelWriter, one from token ids to durations and per-token
 * features, one from per-frame features and noise to samples, and writes them with a vocabulary
 * into a variant folder. It does this in two ways: with tables and constants whose results can be
 * worked out by hand, and with random weights in layers of the sizes in VarnelRealSize. Both ways
 * use the same feature names, input ranges and file names, so a caller can load either. The
 * random-weight writers also return FLOPs, read from Network's running count.
 */
#include "tts-standins/VarnelStandIns.hpp"

#include "platform/ml/writer/ModelWriter.hpp"
#include "tts-standins/StandInNetwork.hpp"

#include <random>
#include <string>
#include <vector>

namespace sonvale::ttsstandins {

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::writer;
using D = VarnelDesign;

// Marks a flexible dimension in the shapes below. Network multiplies it into its FLOPs count like
// any other size, which is why the real-size writers negate that count.
constexpr std::int64_t any = -1;
// Channels of `d` and `en`; the next constant does the same for `asr_tok` and `asr`. Each is
// shared by the text model's output and the acoustic model's input, so the two models keep fitting
// together.
constexpr std::int64_t prosodyChannels = 224;
constexpr std::int64_t textChannels = 512;
constexpr std::int64_t samplesPerFrame = 600;
constexpr std::int64_t maxTokens = 512;
// Upper end of the frame range. The noise range is derived from it and reaches 4000 × 600 =
// 2,400,000 samples.
constexpr std::int64_t maxFrames = 4000;

// duration [1, N] from the table; d [1, 224, N] with channel 0 at the level; asr_tok [1, 512, N] of zeros.
void writeText(const fs::path &bundle) {
    // One entry per id, which gather reads with the id as index, so ids fed to the model must lie
    // below `tableSize`. Ids 54, 16 and 50 give 1.5, 2.5 and 3.5 frames.
    std::vector<float> table;
    for (std::int64_t id = 0; id < D::tableSize; ++id)
        table.push_back(D::duration(id));
    // This column is broadcast against a row of ones, one per token. The graph makes that row as
    // duration × 0 + 1, because the token count is known only at prediction. With 5 tokens, [1, 1,
    // 5] times [1, 224, 1] gives `d` as [1, 224, 5], with 0.5 in channel 0 and 0 in the others.
    std::vector<float> prosodyColumn(prosodyChannels, 0.0F);
    prosodyColumn[0] = D::level;
    ModelWriter model;
    model.rangeInput("input_ids", DType::int32, {1, 8}, {{1, 1}, {3, maxTokens}})
        .constant("table", DType::fp32, {D::tableSize}, table)
        .op("gather", {{"x", ref("table")}, {"indices", ref("input_ids")}, {"axis", i32(0)}},
            {{"duration", DType::fp32, {1, any}}})
        .op("mul", {{"x", ref("duration")}, {"y", f32(0.0F)}}, {{"zero", DType::fp32, {1, any}}})
        .op("add", {{"x", ref("zero")}, {"y", f32(1.0F)}}, {{"ones", DType::fp32, {1, any}}})
        .op("expand_dims", {{"x", ref("ones")}, {"axes", ints({1})}}, {{"token_row", DType::fp32, {1, 1, any}}})
        .op("mul", {{"x", ref("token_row")}, {"y", floats({1, prosodyChannels, 1}, prosodyColumn)}},
            {{"d", DType::fp32, {1, prosodyChannels, any}}})
        .op("mul",
            {{"x", ref("token_row")}, {"y", floats({1, textChannels, 1}, std::vector<float>(textChannels, 0.0F))}},
            {{"asr_tok", DType::fp32, {1, textChannels, any}}})
        .output("duration")
        .output("d")
        .output("asr_tok")
        .write(bundle);
}

// audio [1, 600·T]: the noise of each frame times prosody channel 0 of that frame.
void writeAcoustic(const fs::path &bundle) {
    // The noise is cut into rows of 600 samples so that each row can be multiplied by its frame's
    // single level, then joined again. This needs exactly 600 noise samples per frame of `en`: 8
    // frames go with 4800 samples, as [1, 8, 600] × [1, 8, 1]. Gathering with a one-element list
    // instead of a scalar index keeps the channel axis, which the transpose relies on.
    ModelWriter model;
    model
        .rangeInput("en", DType::fp32, {1, prosodyChannels, 8},
                    {{1, 1}, {prosodyChannels, prosodyChannels}, {1, maxFrames}})
        .rangeInput("asr", DType::fp32, {1, textChannels, 8}, {{1, 1}, {textChannels, textChannels}, {1, maxFrames}})
        .rangeInput("noise", DType::fp32, {1, 1, 8 * samplesPerFrame},
                    {{1, 1}, {1, 1}, {samplesPerFrame, maxFrames * samplesPerFrame}})
        .constantInts("first_channel", DType::int32, {1}, {0})
        .op("gather", {{"x", ref("en")}, {"indices", ref("first_channel")}, {"axis", i32(1)}},
            {{"loudness", DType::fp32, {1, 1, any}}})
        .op("transpose", {{"x", ref("loudness")}, {"perm", ints({0, 2, 1})}},
            {{"frame_level", DType::fp32, {1, any, 1}}})
        .op("reshape", {{"x", ref("noise")}, {"shape", ints({1, -1, samplesPerFrame})}},
            {{"frame_noise", DType::fp32, {1, any, samplesPerFrame}}})
        .op("mul", {{"x", ref("frame_noise")}, {"y", ref("frame_level")}},
            {{"scaled", DType::fp32, {1, any, samplesPerFrame}}})
        .op("reshape", {{"x", ref("scaled")}, {"shape", ints({1, -1})}}, {{"audio", DType::fp32, {1, any}}})
        .output("audio")
        .write(bundle);
}

// Used for the checkable and the random-weight models alike. An id added here must stay below
// `tableSize`, the row count of both the duration table and the random embedding; the highest now
// is 123.
void writeVocabulary(const fs::path &variantFolder) {
    writeFile(variantFolder / "vocab.json",
              R"({" ": 16, "!": 5, ",": 3, ".": 4, "?": 6, "h": 50, "l": 54, "o": 57, "r": 60, "w": 65, "d": 46,)"
              R"( "ə": 83, "ɹ": 123, "ɜ": 87, "T": 35, "t": 62})");
}

} // namespace

// Expects an id of 0 or more: in C++ the remainder of a negative number is not positive, so −1
// would give 0.5 frames, outside the three intended values.
float VarnelDesign::duration(std::int64_t id) {
    return 1.5F + static_cast<float>(id % 3);
}

void writeVarnelVariant(const fs::path &variantFolder) {
    writeText(variantFolder / "VarnelText.mlmodelc");
    writeAcoustic(variantFolder / "VarnelAcoustic.mlmodelc");
    writeVocabulary(variantFolder);
}

// The random-weight copies.

namespace {

using R = VarnelRealSize;

// Network counts rows × in × out; the flexible row count −1 makes that minus one row's FLOPs.
double writeRealText(const fs::path &bundle) {
    ModelWriter model;
    Network net(model, 41);
    model.rangeInput("input_ids", DType::int32, {1, 8}, {{1, 1}, {3, maxTokens}})
        .constant("embedding_table", DType::fp16, {D::tableSize, R::bertWidth},
                  randomTable(D::tableSize, R::bertWidth, 3));
    std::string x = net.op("gather", {{"x", ref("embedding_table")}, {"indices", ref("input_ids")}, {"axis", i32(0)}},
                           {1, any, R::bertWidth});
    // Each block normalises a copy of x, takes it through 768 → 2048 → 768 and adds the result to
    // the x that was not normalised. The second linear layer must therefore return to `bertWidth`,
    // or the add has no matching shape.
    for (std::int64_t layer = 0; layer < R::bertLayers; ++layer) {
        const auto normed = net.layerNorm(x, {1, any, R::bertWidth});
        const auto inner = net.op("gelu", {{"x", ref(net.linear(normed, {1, any, R::bertWidth}, R::bertHidden))}},
                                  {1, any, R::bertHidden});
        x = net.binary("add", x, net.linear(inner, {1, any, R::bertHidden}, R::bertWidth), {1, any, R::bertWidth});
    }
    const auto projected = net.linear(x, {1, any, R::bertWidth}, textChannels);
    const auto encoded = net.reluStack(projected, {1, any}, textChannels, textChannels, R::encoderLayers);
    // The duration branch starts from the encoder's output and replaces `hidden` in each round,
    // without a residual add. `d` and the duration are read from its end, whereas `asr_tok` is
    // read from `encoded`, before the branch.
    std::string hidden = encoded;
    for (std::int64_t layer = 0; layer < R::durationLayers; ++layer) {
        const auto gates = net.reluStack(hidden, {1, any}, textChannels, 4 * textChannels, 1);
        hidden = net.linear(gates, {1, any, 4 * textChannels}, textChannels);
    }
    const auto prosody = net.linear(hidden, {1, any, textChannels}, prosodyChannels);
    // The layers work on one row per token, [1, N, channels], but the outputs are channels first,
    // so both feature heads are transposed.
    net.named("d", "transpose", {{"x", ref(prosody)}, {"perm", ints({0, 2, 1})}}, {1, prosodyChannels, any});
    const auto text = net.linear(encoded, {1, any, textChannels}, textChannels);
    net.named("asr_tok", "transpose", {{"x", ref(text)}, {"perm", ints({0, 2, 1})}}, {1, textChannels, any});
    const auto raw = net.linear(hidden, {1, any, textChannels}, 1);
    // Multiplying by 0 and adding 3 fixes every duration at 3 frames while the output still
    // depends on the duration layers. A text of 20 tokens thus has 60 frames before any speed is
    // applied, whatever the random weights are.
    const auto zero = net.op("mul", {{"x", ref(raw)}, {"y", f32(0.0F)}}, {1, any, 1});
    const auto held = net.op("add", {{"x", ref(zero)}, {"y", f32(static_cast<float>(R::framesPerToken))}}, {1, any, 1});
    net.named("duration", "reshape", {{"x", ref(held)}, {"shape", ints({1, -1})}}, {1, any});
    model.output("duration").output("d").output("asr_tok").write(bundle);
    return -net.flops;
}

double writeRealAcoustic(const fs::path &bundle) {
    ModelWriter model;
    Network net(model, 42);
    model
        .rangeInput("en", DType::fp32, {1, prosodyChannels, 8},
                    {{1, 1}, {prosodyChannels, prosodyChannels}, {1, maxFrames}})
        .rangeInput("asr", DType::fp32, {1, textChannels, 8}, {{1, 1}, {textChannels, textChannels}, {1, maxFrames}})
        .rangeInput("noise", DType::fp32, {1, 1, 8 * samplesPerFrame},
                    {{1, 1}, {1, 1}, {samplesPerFrame, maxFrames * samplesPerFrame}});
    const auto features =
        net.op("concat", {{"values", tuple({"en", "asr"})}, {"axis", i32(1)}, {"interleave", boolean(false)}},
               {1, prosodyChannels + textChannels, any});
    const auto rows = net.op("transpose", {{"x", ref(features)}, {"perm", ints({0, 2, 1})}},
                             {1, any, prosodyChannels + textChannels});
    const auto decoded =
        net.reluStack(rows, {1, any}, prosodyChannels + textChannels, R::decoderWidth, R::decoderLayers);
    // One layer produces all sub-frames of a frame together, 8 × 768 = 6144 values, which the
    // reshape below splits into 8 rows of 768.
    const auto widened = net.linear(decoded, {1, any, R::decoderWidth}, R::subFrames * R::vocoderWidth);
    // Up to this point a row is a frame. After the reshape a row is a sub-frame, so the count is
    // taken and reset here; otherwise the two kinds of row would be added as if they were equally
    // many.
    const double perFrame = -net.flops;
    net.flops = 0;
    const auto subRows =
        net.op("reshape", {{"x", ref(widened)}, {"shape", ints({1, -1, R::vocoderWidth})}}, {1, any, R::vocoderWidth});
    const auto vocoded = net.reluStack(subRows, {1, any}, R::vocoderWidth, R::vocoderWidth, R::vocoderLayers);
    // 600 / 8 = 75 samples per row. `subFrames` must divide 600 without remainder, or the
    // flattened samples would be shorter than the noise added to them.
    const std::int64_t perSubFrame = samplesPerFrame / R::subFrames;
    const auto samples = net.op("tanh", {{"x", ref(net.linear(vocoded, {1, any, R::vocoderWidth}, perSubFrame))}},
                                {1, any, perSubFrame});
    const double perSubFrameFlops = -net.flops;
    const auto flat = net.op("reshape", {{"x", ref(samples)}, {"shape", ints({1, -1})}}, {1, any});
    const auto noise = net.op("reshape", {{"x", ref("noise")}, {"shape", ints({1, -1})}}, {1, any});
    // The tanh keeps the network's samples between −1 and 1, and the noise shifts them by 0.003 of
    // its value. The add needs both to have 600 samples per frame.
    const auto quiet = net.op("mul", {{"x", ref(noise)}, {"y", f32(0.003F)}}, {1, any});
    net.named("audio", "add", {{"x", ref(flat)}, {"y", ref(quiet)}}, {1, any});
    model.output("audio").write(bundle);
    // A frame costs its own layers once and the sub-frame layers 8 times.
    return perFrame + static_cast<double>(R::subFrames) * perSubFrameFlops;
}

} // namespace

VarnelRealSizeFlops writeVarnelRealSizeVariant(const fs::path &variantFolder) {
    VarnelRealSizeFlops flops;
    flops.textPerToken = writeRealText(variantFolder / "VarnelText.mlmodelc");
    flops.acousticPerFrame = writeRealAcoustic(variantFolder / "VarnelAcoustic.mlmodelc");
    writeVocabulary(variantFolder);
    return flops;
}

} // namespace sonvale::ttsstandins

/*
 * Builds two sets of Core ML bundles for the same text-to-speech pipeline: small stages whose
 * results can be worked out by hand, and copies with random weights that cost as much as their
 * layer sizes imply. Within a set the stages meet only through tensor names and layouts: text_emb
 * goes from the text encoder to the vector estimator, whose denoised_latent has the layout that
 * the vocoder takes as latent. Both public functions finish with the same companion files, and the
 * random-weight one also returns operation counts that must be kept in step with the layers.
 */
#include "tts-standins/Supertonic3StandIns.hpp"

#include "platform/ml/writer/ModelWriter.hpp"
#include "tts-standins/StandInNetwork.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace sonvale::ttsstandins {

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::writer;
using D = Supertonic3Design;

// Marks a flexible axis in the declared tensor types, and passed as `frames` it selects a flexible
// latent length, because the estimator writers test `frames > 0`.
constexpr std::int64_t any = -1;
constexpr std::int64_t embeddingWidth = 256;

// The text axis has one fixed length, so text_mask, not the shape, tells how many positions are
// valid.
void textInputs(ModelWriter &model) {
    model.input("text_ids", DType::int32, {1, D::textLength}).input("text_mask", DType::fp32, {1, 1, D::textLength});
}

// duration [1] = secondsPerPosition × the number of valid positions.
void writeDurationPredictor(const fs::path &bundle) {
    // Summing the [1, 1, textLength] mask over axes 1 and 2 without keeping them leaves the [1]
    // shape that duration needs. A mask with 40 ones gives 40 × secondsPerPosition; text_ids and
    // style_dp are declared as inputs but do not affect the result.
    ModelWriter model;
    textInputs(model);
    model.input("style_dp", DType::fp32, {1, 8, 16})
        .op("reduce_sum", {{"x", ref("text_mask")}, {"axes", ints({1, 2})}, {"keep_dims", boolean(false)}},
            {{"positions", DType::fp32, {1}}})
        .op("mul", {{"x", ref("positions")}, {"y", f32(D::secondsPerPosition)}}, {{"duration", DType::fp32, {1}}})
        .output("duration")
        .write(bundle);
}

// text_emb [1, 256, 128]: the mask in every channel.
void writeTextEncoder(const fs::path &bundle) {
    // The column of ones has shape [1, 256, 1], so multiplying it by the [1, 1, textLength] mask
    // broadcasts the mask into all 256 channels. The ids and the style do not enter the result.
    ModelWriter model;
    textInputs(model);
    model.input("style_ttl", DType::fp32, {1, 50, 256})
        .op("mul",
            {{"x", ref("text_mask")}, {"y", floats({1, embeddingWidth, 1}, std::vector<float>(embeddingWidth, 1.0F))}},
            {{"text_emb", DType::fp32, {1, embeddingWidth, D::textLength}}})
        .output("text_emb")
        .write(bundle);
}

// denoised_latent = noisy_latent + 1 / total_step; `frames` fixes the latent length (any when negative).
void writeVectorEstimator(const fs::path &bundle, std::int64_t frames) {
    // After total_step calls the latent has risen by 1 in total: with total_step = 5 each call
    // adds 0.2. Neither current_step nor latent_mask is read, so the rise is the same at each step
    // and also reaches masked frames.
    ModelWriter model;
    // Each pair is the smallest and largest size of one axis. A fixed length is expressed as a
    // range with equal ends, so one code path serves both the buckets and the flexible model; the
    // 8 below is just the declared length of the flexible one.
    const std::pair<std::int64_t, std::int64_t> one{1, 1}, channels{D::channels, D::channels},
        length = frames > 0 ? std::pair{frames, frames} : std::pair<std::int64_t, std::int64_t>{1, D::maxFrames};
    const std::int64_t p = frames > 0 ? frames : any;
    model.rangeInput("noisy_latent", DType::fp32, {1, D::channels, frames > 0 ? frames : 8}, {one, channels, length})
        .input("text_emb", DType::fp32, {1, embeddingWidth, D::textLength})
        .input("style_ttl", DType::fp32, {1, 50, 256})
        .rangeInput("latent_mask", DType::fp32, {1, 1, frames > 0 ? frames : 8}, {one, one, length})
        .input("text_mask", DType::fp32, {1, 1, D::textLength})
        .input("current_step", DType::fp32, {1})
        .input("total_step", DType::fp32, {1})
        .op("real_div", {{"x", f32(1.0F)}, {"y", ref("total_step")}}, {{"increment", DType::fp32, {1}}})
        .op("add", {{"x", ref("noisy_latent")}, {"y", ref("increment")}},
            {{"denoised_latent", DType::fp32, {1, D::channels, p}}})
        .output("denoised_latent")
        .write(bundle);
}

// wav [1, samplesPerFrame · L]: the tone of every frame scaled by the frame's channel mean.
void writeVocoder(const fs::path &bundle) {
    // The tone is computed once here and stored as a constant, so the model itself only scales and
    // lays out samples.
    std::vector<float> tone(static_cast<std::size_t>(D::samplesPerFrame));
    for (std::int64_t n = 0; n < D::samplesPerFrame; ++n)
        tone[static_cast<std::size_t>(n)] = D::tone(n);
    ModelWriter model;
    // The channel mean gives one level per frame, [1, L]; the added axis makes it [1, L, 1], which
    // broadcasts against the [1, 1, samplesPerFrame] tone. The reshape then joins the frames in
    // time order, so frame 2 starts at sample 2 · samplesPerFrame. A latent whose channels all
    // hold 1 plays the tone unscaled.
    model
        .rangeInput("latent", DType::fp32, {1, D::channels, 8}, {{1, 1}, {D::channels, D::channels}, {1, D::maxFrames}})
        .op("reduce_mean", {{"x", ref("latent")}, {"axes", ints({1})}, {"keep_dims", boolean(false)}},
            {{"level", DType::fp32, {1, any}}})
        .op("expand_dims", {{"x", ref("level")}, {"axes", ints({2})}}, {{"frame_levels", DType::fp32, {1, any, 1}}})
        .op("mul", {{"x", ref("frame_levels")}, {"y", floats({1, 1, D::samplesPerFrame}, tone)}},
            {{"tones", DType::fp32, {1, any, D::samplesPerFrame}}})
        .op("reshape", {{"x", ref("tones")}, {"shape", ints({1, -1})}}, {{"wav", DType::fp32, {1, any}}})
        .output("wav")
        .write(bundle);
}

// A voice whose style values are small and differ between voices (the stand-ins do not read them).
std::string voiceStyle(int voice) {
    // `dims0` goes only into the "dims" entry, while the data always gets exactly one outer list,
    // so the two agree only for a value of 1, which both calls pass.
    const auto component = [voice](std::int64_t rows, std::int64_t width, std::int64_t dims0) {
        std::vector<std::vector<float>> matrix(static_cast<std::size_t>(rows),
                                               std::vector<float>(static_cast<std::size_t>(width)));
        // Values run from 0 to 0.12. For voice 2, row 1, column 4 the sum is 14 + 3 + 4 = 21, the
        // remainder 8 and the value 0.08. Since 7 and 13 share no factor, up to 13 consecutive
        // voice numbers give different matrices.
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t c = 0; c < width; ++c)
                matrix[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                    0.01F * static_cast<float>((voice * 7 + r * 3 + c) % 13);
        return nlohmann::json{{"data", {matrix}}, {"dims", {dims0, rows, width}}, {"type", "float32"}};
    };
    return nlohmann::json{{"style_ttl", component(50, 256, 1)}, {"style_dp", component(8, 16, 1)}}.dump();
}

} // namespace

// With a whole number of periods per frame the sine is back at its starting phase when the next
// frame begins, so frames of equal level join without a jump. The peak is at most 0.5, which
// leaves levels up to 2 inside the range −1 to 1.
float Supertonic3Design::tone(std::int64_t n) {
    return 0.5F * static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(tonePeriods * n) /
                                              static_cast<double>(samplesPerFrame)));
}

namespace {

void writeCompanions(const fs::path &folder) {
    // These figures are literals and not derived from the design constants, so a change to those
    // constants has to be carried over here by hand.
    writeFile(folder / "tts.json",
              R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, )"
              R"("latent_dim": 24}, "note": "stand-in"})");
    // An identity table: entry v holds v. Its length is also the row count of the embedding tables
    // in the random-weight stages, so each id it yields is a valid row for their gather.
    std::vector<std::int64_t> indexer(static_cast<std::size_t>(D::indexerSize));
    for (std::size_t v = 0; v < indexer.size(); ++v)
        indexer[v] = static_cast<std::int64_t>(v);
    writeFile(folder / "unicode_indexer.json", nlohmann::json(indexer).dump());
    // The position in this list is the number that voiceStyle turns into values, so reordering the
    // names changes the files. The loop bound is written separately and has to follow the length
    // of the list.
    const char *voices[] = {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};
    for (int voice = 0; voice < 10; ++voice)
        writeFile(folder / "voice_styles" / (std::string(voices[voice]) + ".json"), voiceStyle(voice));
}

} // namespace

void writeSupertonic3Repository(const fs::path &folder) {
    writeTextEncoder(folder / "TextEncoder.mlmodelc");
    writeDurationPredictor(folder / "DurationPredictor.mlmodelc");
    writeVocoder(folder / "Vocoder.mlmodelc");
    // The flexible model and its int8 variant are the same graph; the precision in a file name
    // changes nothing here, as the estimator has no weights.
    writeVectorEstimator(folder / "VectorEstimator.mlmodelc", any);
    writeVectorEstimator(folder / "VectorEstimatorVariants" / "VectorEstimator_int8.mlmodelc", any);
    // Each bucket accepts exactly one latent length, so its input must already have 128, 256 or
    // 512 frames.
    for (const std::int64_t bucket : {128, 256, 512})
        writeVectorEstimator(folder / "VectorEstimatorVariants" /
                                 ("VectorEstimator_L" + std::to_string(bucket) + "_int4.mlmodelc"),
                             bucket);
    writeCompanions(folder);
}

// The random-weight copies.

namespace {

using R = Supertonic3RealSize;

// A linear layer whose [out, in] weight holds random 4-bit integers with one scale of 1/(8·sqrt(in)) per
// row, dequantized blockwise by the runtime.
std::string int4Linear(Network &net, std::mt19937 &generator, const std::string &x, Dims shape, std::int64_t out) {
    // The last axis is the input width and must be a real size, not `any`, since it sizes the
    // weight. The earlier axes may be flexible.
    const std::int64_t in = shape.back();
    std::uniform_int_distribution<int> nibble(-8, 7);
    // Two weights share a byte, and the count is rounded up: 3 × 3 weights need 5 bytes, with the
    // last high half left at zero.
    std::vector<unsigned char> bytes(static_cast<std::size_t>((in * out + 1) / 2), 0);
    for (std::size_t k = 0; k < static_cast<std::size_t>(in * out); ++k) {
        // The mask keeps the low four bits of the two's complement value, so −3 becomes 0x0D. Even
        // positions fill the low half and odd ones the high half: −3 followed by 5 is stored as
        // 0x5D.
        const auto value = static_cast<unsigned char>(nibble(generator) & 0x0F);
        bytes[k / 2] |= static_cast<unsigned char>(k % 2 == 0 ? value : value << 4);
    }
    auto &model = net.model();
    const auto offset = model.blob(8, bytes);
    // The counter runs on across models, so a name cannot repeat within one. The number in a name
    // therefore depends on how many such layers were written before in the process.
    static int counter = 0;
    const std::string name = "q4_" + std::to_string(counter++);
    const std::string shapeText = "[" + std::to_string(out) + ", " + std::to_string(in) + "]";
    // The scale keeps weights between −1/sqrt(in) and 7/8 of that size, so sums over wide inputs
    // do not grow with the width. For 1024 inputs it is 1/256 = 0.00390625, which to_string writes
    // with six decimals as 0.003906.
    const std::string scale = std::to_string(1.0 / (8.0 * std::sqrt(static_cast<double>(in))));
    std::string scales;
    // Builds one bracketed entry per output row, matching the [out, 1] scale shape; two rows give
    // "[s], [s]", and the outer brackets come from the declaration below.
    for (std::int64_t r = 0; r < out; ++r)
        scales += (r ? ", [" : "[") + scale + "]";
    // The blob has to be stored first because its offset is part of this text, and the declaration
    // has to precede the linear operation that refers to it by name.
    model.raw("tensor<fp32, " + shapeText + "> " + name + " = constexpr_blockwise_shift_scale(data = tensor<int4, " +
              shapeText + ">(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(" +
              std::to_string(offset) + "))), scale = tensor<fp32, [" + std::to_string(out) + ", 1]>([" + scales +
              "]));");
    shape.back() = out;
    return net.op("linear", {{"x", ref(x)}, {"weight", ref(name)}, {"bias", ref(net.fill({out}, 0.0F))}}, shape);
}

// x + (in → hidden → in) with a ReLU between, fp16 weights.
std::string residualBlock(Network &net, const std::string &x, const Dims &rows, std::int64_t in, std::int64_t hidden) {
    // `rows` holds the leading axes without the width, so {1, 128} with `in` 256 becomes {1, 128,
    // 256}. The second layer must return to `in`, or the sum with x would not fit.
    Dims shape = rows;
    shape.push_back(in);
    Dims wide = rows;
    wide.push_back(hidden);
    const auto up = net.op("relu", {{"x", ref(net.linear(x, shape, hidden))}}, wide);
    return net.binary("add", x, net.linear(up, wide, in), shape);
}

double writeRealTextEncoder(const fs::path &bundle) {
    ModelWriter model;
    Network net(model, 71);
    textInputs(model);
    model.input("style_ttl", DType::fp32, {1, 50, 256})
        .constant("embedding_table", DType::fp16, {D::indexerSize, R::textWidth},
                  randomTable(D::indexerSize, R::textWidth, 7));
    // Dense layers act on the last axis, so the text stays as [1, positions, width] until the
    // final transpose.
    const Dims rows{1, D::textLength};
    const Dims wide{1, D::textLength, R::textWidth};
    const auto embedded =
        net.op("gather", {{"x", ref("embedding_table")}, {"indices", ref("text_ids")}, {"axis", i32(0)}}, wide);
    const auto style = net.op(
        "reduce_mean", {{"x", ref("style_ttl")}, {"axes", ints({1})}, {"keep_dims", boolean(true)}}, {1, 1, 256});
    // The style mean has shape [1, 1, 256] and is added to each position, which requires textWidth
    // to be 256.
    std::string hidden = net.binary("add", embedded, style, wide);
    for (std::int64_t layer = 0; layer < R::textLayers; ++layer)
        hidden = residualBlock(net, hidden, rows, R::textWidth, R::textHidden);
    // Restores the channels-first layout that the estimator's text_emb input declares; the
    // explicit name is what the output refers to.
    net.named("text_emb", "transpose", {{"x", ref(hidden)}, {"perm", ints({0, 2, 1})}},
              {1, R::textWidth, D::textLength});
    model.output("text_emb").write(bundle);
    // Counts two operations per weight for the two layers of each block, hence the factor 4, over
    // all text positions. Lookup, additions and ReLU are left out.
    return static_cast<double>(D::textLength * R::textLayers) * 4.0 * R::textWidth * R::textHidden;
}

double writeRealDurationPredictor(const fs::path &bundle) {
    ModelWriter model;
    Network net(model, 72);
    textInputs(model);
    model.input("style_dp", DType::fp32, {1, 8, 16})
        .constant("embedding_table", DType::fp16, {D::indexerSize, R::durationWidth},
                  randomTable(D::indexerSize, R::durationWidth, 8));
    const Dims rows{1, D::textLength};
    std::string hidden =
        net.op("gather", {{"x", ref("embedding_table")}, {"indices", ref("text_ids")}, {"axis", i32(0)}},
               {1, D::textLength, R::durationWidth});
    // Here the inner width is always four times the outer one; the operation count at the end
    // repeats that factor and must change with it.
    for (std::int64_t layer = 0; layer < R::durationLayers; ++layer)
        hidden = residualBlock(net, hidden, rows, R::durationWidth, 4 * R::durationWidth);
    const auto pooled = net.op("reduce_mean", {{"x", ref(hidden)}, {"axes", ints({1})}, {"keep_dims", boolean(false)}},
                               {1, R::durationWidth});
    const auto predicted = net.linear(pooled, {1, R::durationWidth}, 1);
    const auto flat = net.op("reshape", {{"x", ref(predicted)}, {"shape", ints({1})}}, {1});
    // Multiplying by zero removes the random prediction from the value but keeps the layers on the
    // path to the output. The duration thus still follows the mask alone: valid positions ×
    // secondsPerPosition.
    const auto unused = net.op("mul", {{"x", ref(flat)}, {"y", f32(0.0F)}}, {1});
    const auto positions =
        net.op("reduce_sum", {{"x", ref("text_mask")}, {"axes", ints({1, 2})}, {"keep_dims", boolean(false)}}, {1});
    const auto seconds = net.op("mul", {{"x", ref(positions)}, {"y", f32(R::secondsPerPosition)}}, {1});
    net.named("duration", "add", {{"x", ref(seconds)}, {"y", ref(unused)}}, {1});
    model.output("duration").write(bundle);
    // Per position and block this is 2 · (W · 4W + 4W · W); with W = 10 that is 1600. The last
    // term is the single pooled layer from W to 1.
    return static_cast<double>(D::textLength * R::durationLayers) * 4.0 * R::durationWidth * 4 * R::durationWidth +
           2.0 * R::durationWidth;
}

// `frames` fixes the latent length (any when negative).
void writeRealVectorEstimator(const fs::path &bundle, std::int64_t frames, unsigned seed) {
    ModelWriter model;
    Network net(model, seed);
    // Layer sizes do not depend on `frames`, so the draws come in the same order for each length,
    // and variants written with the same seed hold the same weights.
    std::mt19937 generator(seed);
    const std::pair<std::int64_t, std::int64_t> one{1, 1}, channels{D::channels, D::channels},
        length = frames > 0 ? std::pair{frames, frames} : std::pair<std::int64_t, std::int64_t>{1, D::maxFrames};
    const std::int64_t p = frames > 0 ? frames : any;
    const std::int64_t width = R::estimatorWidth;
    model.rangeInput("noisy_latent", DType::fp32, {1, D::channels, frames > 0 ? frames : 8}, {one, channels, length})
        .input("text_emb", DType::fp32, {1, R::textWidth, D::textLength})
        .input("style_ttl", DType::fp32, {1, 50, 256})
        .rangeInput("latent_mask", DType::fp32, {1, 1, frames > 0 ? frames : 8}, {one, one, length})
        .input("text_mask", DType::fp32, {1, 1, D::textLength})
        .input("current_step", DType::fp32, {1})
        .input("total_step", DType::fp32, {1});
    const Dims rows{1, p, width};
    const auto framesFirst =
        net.op("transpose", {{"x", ref("noisy_latent")}, {"perm", ints({0, 2, 1})}}, {1, p, D::channels});
    std::string x = int4Linear(net, generator, framesFirst, {1, p, D::channels}, width);
    const auto text = net.op("transpose", {{"x", ref("text_emb")}, {"perm", ints({0, 2, 1})}}, {1, D::textLength, 256});
    const auto pooledText =
        net.op("reduce_mean", {{"x", ref(text)}, {"axes", ints({1})}, {"keep_dims", boolean(true)}}, {1, 1, 256});
    const auto pooledStyle = net.op(
        "reduce_mean", {{"x", ref("style_ttl")}, {"axes", ints({1})}, {"keep_dims", boolean(true)}}, {1, 1, 256});
    // Joins the 256 text and 256 style means into one 512-wide vector. Its projection has a single
    // row, which the addition below broadcasts over the frames.
    const auto condition = net.op(
        "concat", {{"values", tuple({pooledText, pooledStyle})}, {"axis", i32(2)}, {"interleave", boolean(false)}},
        {1, 1, 512});
    x = net.binary("add", x, int4Linear(net, generator, condition, {1, 1, 512}, width), rows);
    // A single number added to all values: step 2 of 8 adds 0.25.
    const auto stepLevel = net.op("real_div", {{"x", ref("current_step")}, {"y", ref("total_step")}}, {1});
    x = net.binary("add", x, stepLevel, rows);
    // Dividing scores by the root of the width stops them from growing with it and pushing the
    // softmax towards a single position; a width of 256 gives 1/16.
    const float scale = 1.0F / std::sqrt(static_cast<float>(width));
    // Frames ask and text positions answer, so the score matrix is frames × textLength and the
    // work grows linearly with the frames. Keys and values are projected anew in each block from
    // the unchanged text, a cost that does not depend on the latent length.
    for (std::int64_t block = 0; block < R::estimatorBlocks; ++block) {
        const auto keys = int4Linear(net, generator, text, {1, D::textLength, 256}, width);
        const auto values = int4Linear(net, generator, text, {1, D::textLength, 256}, width);
        const auto queries = int4Linear(net, generator, x, rows, width);
        const auto scores = net.op(
            "matmul",
            {{"x", ref(queries)}, {"y", ref(keys)}, {"transpose_x", boolean(false)}, {"transpose_y", boolean(true)}},
            {1, p, D::textLength});
        const auto scaled = net.op("mul", {{"x", ref(scores)}, {"y", f32(scale)}}, {1, p, D::textLength});
        // Normalizing over the last axis makes the weights of each frame sum to 1 across the text
        // positions.
        const auto weights = net.op("softmax", {{"x", ref(scaled)}, {"axis", i32(-1)}}, {1, p, D::textLength});
        const auto context = net.op(
            "matmul",
            {{"x", ref(weights)}, {"y", ref(values)}, {"transpose_x", boolean(false)}, {"transpose_y", boolean(false)}},
            rows);
        x = net.binary("add", x, int4Linear(net, generator, context, rows, width), rows);
        const auto up = net.op("relu", {{"x", ref(int4Linear(net, generator, x, rows, R::estimatorHidden))}},
                               {1, p, R::estimatorHidden});
        x = net.binary("add", x, int4Linear(net, generator, up, {1, p, R::estimatorHidden}, width), rows);
    }
    const auto velocity = int4Linear(net, generator, x, rows, D::channels);
    const auto channelsFirst =
        net.op("transpose", {{"x", ref(velocity)}, {"perm", ints({0, 2, 1})}}, {1, D::channels, p});
    // The [1, 1, frames] mask broadcasts over the channels and zeroes the network's contribution
    // in masked frames. It is applied before the constant increment, so those frames still rise by
    // 1 / total_step.
    const auto masked = net.binary("mul", channelsFirst, "latent_mask", {1, D::channels, p});
    // Scaling to a hundredth keeps the random output a small disturbance around the plain stage's
    // rule, noisy_latent + 1 / total_step.
    const auto small = net.op("mul", {{"x", ref(masked)}, {"y", f32(0.01F)}}, {1, D::channels, p});
    const auto increment = net.op("real_div", {{"x", f32(1.0F)}, {"y", ref("total_step")}}, {1});
    const auto moved = net.binary("add", "noisy_latent", small, {1, D::channels, p});
    net.named("denoised_latent", "add", {{"x", ref(moved)}, {"y", ref(increment)}}, {1, D::channels, p});
    model.output("denoised_latent").write(bundle);
}

double writeRealVocoder(const fs::path &bundle) {
    ModelWriter model;
    Network net(model, 73);
    model.rangeInput("latent", DType::fp32, {1, D::channels, 8},
                     {{1, 1}, {D::channels, D::channels}, {1, D::maxFrames}});
    const auto framesFirst =
        net.op("transpose", {{"x", ref("latent")}, {"perm", ints({0, 2, 1})}}, {1, any, D::channels});
    Dims shape{1, any, D::channels};
    std::string x = framesFirst;
    double flops = 0;
    // Follows the input width for the count: the first layer reads the latent channels, later ones
    // vocoderWidth. It and the last axis of `shape` change only after the linear layer has used
    // the old width.
    std::int64_t in = D::channels;
    for (std::int64_t layer = 0; layer < R::vocoderLayers; ++layer) {
        x = net.linear(x, shape, R::vocoderWidth);
        flops += 2.0 * static_cast<double>(in * R::vocoderWidth);
        in = R::vocoderWidth;
        shape.back() = R::vocoderWidth;
        x = net.op("relu", {{"x", ref(x)}}, shape);
    }
    const auto samples = net.linear(x, shape, D::samplesPerFrame);
    flops += 2.0 * static_cast<double>(R::vocoderWidth * D::samplesPerFrame);
    // Bounds the random samples to −1 … 1 before the frames are joined into one row of L ·
    // samplesPerFrame samples.
    const auto squashed = net.op("tanh", {{"x", ref(samples)}}, {1, any, D::samplesPerFrame});
    net.named("wav", "reshape", {{"x", ref(squashed)}, {"shape", ints({1, -1})}}, {1, any});
    model.output("wav").write(bundle);
    return flops;
}

} // namespace

Supertonic3RealSizeFlops writeSupertonic3RealSizeRepository(const fs::path &folder) {
    Supertonic3RealSizeFlops flops;
    flops.textEncoder = writeRealTextEncoder(folder / "TextEncoder.mlmodelc");
    flops.durationPredictor = writeRealDurationPredictor(folder / "DurationPredictor.mlmodelc");
    flops.vocoderPerFrame = writeRealVocoder(folder / "Vocoder.mlmodelc");
    // Only the int4 estimators are written in this set: one flexible and three buckets, all with
    // seed 80.
    writeRealVectorEstimator(folder / "VectorEstimatorVariants" / "VectorEstimator_int4.mlmodelc", any, 80);
    for (const std::int64_t bucket : {128, 256, 512})
        writeRealVectorEstimator(folder / "VectorEstimatorVariants" /
                                     ("VectorEstimator_L" + std::to_string(bucket) + "_int4.mlmodelc"),
                                 bucket, 80);
    // The estimator writer returns no count, so its layers are tallied here by hand; a change to
    // its layers must be repeated in these two formulas. Both widths are doubles, which keeps the
    // products out of integer arithmetic.
    const double width = R::estimatorWidth;
    const double text = D::textLength;
    // Per frame: the projections into and out of the estimator width, then for each block the
    // query and context projections, the two matrix products over the text positions and the two
    // feed-forward layers, at two operations per multiply-add.
    flops.estimatorPerFrame =
        2.0 * (D::channels * width + width * D::channels) +
        R::estimatorBlocks * 2.0 * (2 * width * width + 2 * text * width + 2 * width * R::estimatorHidden);
    // Work done once per call whatever the latent length: the 512-wide condition and, in each
    // block, the key and value projections of all text positions.
    flops.estimatorFixed = 2.0 * 512 * width + R::estimatorBlocks * 2.0 * (2 * text * 256 * width);
    writeCompanions(folder);
    return flops;
}

} // namespace sonvale::ttsstandins

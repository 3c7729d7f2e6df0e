/*
 * Writes a second family of small models in which sequence lengths are fixed per bundle, next to
 * the base stages. Audio is rebuilt here from a spectrum: nativeSourceJSON() supplies the windowed
 * forward transform, and sourceWaveform() undoes it inside the source generator with matching
 * inverse weights. The decoder bundles give loudness as "features", which the generator stretches
 * into a gain for that waveform. Both transform directions share hann(), angle() and the frame
 * constants, so a change to one of these affects both.
 */
#include "kokoro-standins/KokoroV3StandIns.hpp"

#include "kokoro-standins/KokoroStageStandIns.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "platform/ml/writer/PackageWriter.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <set>

namespace sonvale::kokorostandins {

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::writer;

constexpr int kFrameLength = 20;
// A real frame of 20 samples has 20 / 2 + 1 = 11 distinct bins. The hop is a quarter of the frame,
// so four frames cover each sample, and the padding is half a frame.
constexpr int kBins = 11;
constexpr int kHop = 5;
constexpr int kPadding = 10;
constexpr std::int64_t kSamplesPerValue = 300;
constexpr double kPi = 3.14159265358979323846;
// Sum of the squared periodic Hann window over the frames covering one sample at a hop of 5.
constexpr double kWindowEnergy = 1.5;
// Stems the published base set ships compiled; the others come as packages.
const std::set<std::string> kCompiledBaseStems{"KokoroProsody_v2", "KokoroTail_v2"};

// Divides by the frame length and not by one less, which makes the window periodic: positions 0,
// 5, 10 and 15 give 0, 0.5, 1 and 0.5. Their squares add up to the 1.5 of kWindowEnergy, and any
// other start gives the same sum.
double hann(int n) {
    return 0.5 - 0.5 * std::cos(2.0 * kPi * n / kFrameLength);
}
double angle(int bin, int n) {
    return 2.0 * kPi * bin * n / kFrameLength;
}

// Weight [22, 1, 20] of the synthesis: the one-sided inverse transform of each frame (bins 1 to 9
// counted twice), windowed again and divided by the window energy so that overlapping frames add up to
// the signal.
std::vector<float> inverseBasis() {
    std::vector<float> weights(2 * kBins * kFrameLength);
    for (int b = 0; b < kBins; ++b) {
        // Bins 0 and 10 have no mirrored partner in a 20-point transform, so they count once. The
        // others stand for two bins each.
        const double twice = (b == 0 || b == kBins - 1) ? 1.0 : 2.0;
        for (int n = 0; n < kFrameLength; ++n) {
            // The divisor is 20 * 1.5 = 30. Bin 5 at n = 10 has a window of 1 and counts twice,
            // which gives a scale of 2 / 30, about 0.067.
            const double scale = twice * hann(n) / (kFrameLength * kWindowEnergy);
            // Rows 0 to 10 take the real parts and rows 11 to 21 the imaginary parts. The sine is
            // negative because the real part of (re + i im)(cos + i sin) is re cos - im sin.
            weights[static_cast<std::size_t>(b * kFrameLength + n)] = static_cast<float>(scale * std::cos(angle(b, n)));
            weights[static_cast<std::size_t>((kBins + b) * kFrameLength + n)] =
                static_cast<float>(-scale * std::sin(angle(b, n)));
        }
    }
    return weights;
}

// Each value of the [1, N] `x` repeated `times` times, as [1, N * times].
void repeatValues(ModelWriter &model, const std::string &x, std::int64_t times, const std::string &name) {
    // Tiling along a new last axis keeps the copies together, so [1, 0] taken twice becomes 1 1 0
    // 0 and not 1 0 1 0.
    model.op("expand_dims", {{"x", ref(x)}, {"axes", ints({2})}}, {{name + "_column", DType::fp32, {1, -1, 1}}})
        .op("tile", {{"x", ref(name + "_column")}, {"reps", ints({1, 1, times})}},
            {{name + "_tiled", DType::fp32, {1, -1, times}}})
        .op("reshape", {{"x", ref(name + "_tiled")}, {"shape", ints({1, -1})}}, {{name, DType::fp32, {1, -1}}});
}

// Cuts rows [first, end) over all frames; the 0 end of the last axis is masked out. The three axes
// stay, as the convolution in sourceWaveform() needs them.
void rows(ModelWriter &model, const std::string &x, int first, int end, const std::string &name) {
    model.op("slice_by_index",
             {{"x", ref(x)},
              {"begin", ints({0, first, 0})},
              {"end", ints({1, end, 0})},
              {"end_mask", bools({false, false, true})}},
             {{name, DType::fp32, {1, end - first, -1}}});
}

void writeBaseSet(const fs::path &folder) {
    fs::create_directories(folder);
    for (const std::string &stem : stageStems()) {
        // Both forms are written from the same model, so only the container differs, not the ops.
        const ModelWriter model = stageModel(stem);
        if (publishedAsPackage(stem))
            writePackage(model, folder / (stem + ".mlpackage"));
        else
            model.write(folder / (stem + ".mlmodelc"));
    }
}

} // namespace

// Any stem outside the compiled set counts as a package, including one that is no stage at all.
bool publishedAsPackage(const std::string &stem) {
    return kCompiledBaseStems.count(stem) == 0;
}

// Writes each basis as a flat list of 11 * 20 = 220 numbers, with sample n of bin b at b * 20 + n.
// The window enters here once and again in inverseBasis(), which is why the synthesis divides by
// the sum of the squared window.
std::string nativeSourceJSON() {
    std::vector<float> real, imag;
    for (int b = 0; b < kBins; ++b)
        for (int n = 0; n < kFrameLength; ++n) {
            real.push_back(static_cast<float>(hann(n) * std::cos(angle(b, n))));
            imag.push_back(static_cast<float>(-hann(n) * std::sin(angle(b, n))));
        }
    const nlohmann::json parameters{{"linear_weights", {10.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
                                    {"linear_bias", 0.0},
                                    {"real_basis", real},
                                    {"imag_basis", imag}};
    return parameters.dump();
}

// Uses the same lookup as the flexible stage but with a fixed token count, so input ids have to be
// padded or cut to exactly `tokens`.
void writeAlbertBucket(const fs::path &bundle, int tokens) {
    ModelWriter model;
    model.input("input_ids", DType::int32, {1, tokens}).input("attention_mask", DType::int32, {1, tokens});
    gatherSounds(model, "input_ids", {1, tokens, kBertWidth});
    model.output("bert_dur");
    writePackage(model, bundle);
}

// Inputs are sized for the full bucket, with two values per frame. The mask has one entry per
// frame and is doubled to match: 1 1 0 becomes 1 1 1 1 0 0, which turns the loudness of the third
// frame to zero. The result gets a middle axis of 1, the layout in which the source generator
// takes its "features".
void writeDecoderBucket(const fs::path &bundle, int frames) {
    const std::int64_t values = 2 * static_cast<std::int64_t>(frames);
    ModelWriter model;
    model.input("asr", DType::fp16, {1, 2, frames})
        .input("F0_curve", DType::fp16, {1, values})
        .input("N_pred", DType::fp16, {1, values})
        .input("style_timbre", DType::fp16, {1, 128})
        .input("mask", DType::fp16, {1, 1, frames})
        .op("cast", {{"x", ref("N_pred")}, {"dtype", str("fp32")}}, {{"loudness", DType::fp32, {1, values}}})
        .op("cast", {{"x", ref("mask")}, {"dtype", str("fp32")}}, {{"mask32", DType::fp32, {1, 1, frames}}})
        .op("reshape", {{"x", ref("mask32")}, {"shape", ints({1, frames})}}, {{"mask_row", DType::fp32, {1, frames}}});
    repeatValues(model, "mask_row", 2, "mask_values");
    // The loudness of the real frames; silence where the mask ends.
    model.op("mul", {{"x", ref("loudness")}, {"y", ref("mask_values")}}, {{"masked", DType::fp32, {1, values}}})
        .op("reshape", {{"x", ref("masked")}, {"shape", ints({1, 1, values})}},
            {{"masked_rows", DType::fp32, {1, 1, values}}})
        .op("cast", {{"x", ref("masked_rows")}, {"dtype", str("fp16")}}, {{"features", DType::fp16, {1, 1, values}}})
        .output("features");
    writePackage(model, bundle);
}

// Turns magnitude and phase into real and imaginary parts, then lets one transposed convolution do
// the inverse transform and the overlap-add together. F frames give 5 * (F - 1) samples, since the
// padding trims 10 from both ends: 481 frames make 2400 samples. Most variables have fixed names,
// so a model can hold this only once.
void sourceWaveform(ModelWriter &model, const std::string &har, const std::string &name) {
    rows(model, har, 0, kBins, "magnitude");
    rows(model, har, kBins, 2 * kBins, "phase");
    model.constant("inverse_basis", DType::fp32, {2 * kBins, 1, kFrameLength}, inverseBasis())
        .op("cos", {{"x", ref("phase")}}, {{"cosine", DType::fp32, {1, kBins, -1}}})
        .op("sin", {{"x", ref("phase")}}, {{"sine", DType::fp32, {1, kBins, -1}}})
        .op("mul", {{"x", ref("magnitude")}, {"y", ref("cosine")}}, {{"real", DType::fp32, {1, kBins, -1}}})
        .op("mul", {{"x", ref("magnitude")}, {"y", ref("sine")}}, {{"imaginary", DType::fp32, {1, kBins, -1}}})
        .op("concat", {{"values", tuple({"real", "imaginary"})}, {"axis", i32(1)}, {"interleave", boolean(false)}},
            {{"spectrum", DType::fp32, {1, 2 * kBins, -1}}})
        .op("conv_transpose",
            {{"x", ref("spectrum")},
             {"weight", ref("inverse_basis")},
             {"strides", ints({kHop})},
             {"pad_type", str("custom")},
             {"pad", ints({kPadding, kPadding})},
             {"dilations", ints({1})},
             {"groups", i32(1)}},
            {{"signal", DType::fp32, {1, 1, -1}}})
        .op("reshape", {{"x", ref("signal")}, {"shape", ints({1, -1})}}, {{name, DType::fp32, {1, -1}}});
}

void writeSourceGenerator(const fs::path &bundle) {
    ModelWriter model;
    // The default lengths fit together: 8 loudness values times 300 and 480 hops times 5 both make
    // 2400 samples. In general N values need 60 * N + 1 frames of "har", or the product of
    // waveform and gain would not match.
    model.rangeInput("features", DType::fp32, {1, 1, 8}, {{1, 1}, {1, 1}, {1, -1}})
        .rangeInput("har", DType::fp32, {1, 22, 481}, {{1, 1}, {22, 22}, {1, -1}})
        .input("style_timbre", DType::fp16, {1, 128});
    sourceWaveform(model, "har", "waveform");
    model
        .op("reshape", {{"x", ref("features")}, {"shape", ints({1, -1})}}, {{"loudness", DType::fp32, {1, -1}}});
    repeatValues(model, "loudness", kSamplesPerValue, "gain");
    model.op("mul", {{"x", ref("waveform")}, {"y", ref("gain")}}, {{"audio", DType::fp32, {1, -1}}}).output("audio");
    writePackage(model, bundle);
}

void writeV3StandIns(const fs::path &root) {
    writeBaseSet(root / "base");
    const fs::path fast = root / "fast", decoder = root / "decoder";
    // The folders must exist before "native-source.json" is opened, as a stream does not create
    // them.
    fs::create_directories(fast);
    fs::create_directories(decoder);
    for (const int tokens : kV3AlbertBuckets)
        writeAlbertBucket(fast / ("KokoroAlbert_" + std::to_string(tokens) + ".mlpackage"), tokens);
    writeSourceGenerator(fast / "KokoroSourceGenerator.mlpackage");
    std::ofstream(fast / "native-source.json") << nativeSourceJSON();
    // The bucket size is part of the file name, so bundles of different sizes can lie side by side
    // in one folder.
    for (const int frames : kV3DecoderBuckets)
        writeDecoderBucket(decoder / ("KokoroDecoderPre_" + std::to_string(frames) + ".mlpackage"), frames);
}

} // namespace sonvale::kokorostandins

/*
 * Builds networks from computed constants that tell two tone voices apart by their frequency
 * bands. Audio is projected on cosine and sine detectors, squared to energies that do not depend
 * on phase, and turned into log levels, from which come either class scores or filter-bank rows.
 * The embedding measures how much each row varies over the weighted frames, and the last network
 * scales embeddings to unit length and folds them to half the size. The add functions append to a
 * program owned by the caller and use fixed intermediate names, so each fits once into a program;
 * the write functions wrap them, or the filter bank, with inputs, an output and the final write.
 */
#include "diarizer-standins/StandInModels.hpp"

#include "diarizer-standins/ModelShapes.hpp"
#include "diarizer-standins/ToneVoices.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace sonvale::standins {
namespace {

using namespace platform::ml::writer;

// 589 frames of 652 samples every 271 samples span one 10 s window exactly.
constexpr std::int64_t kSegmentationKernel = 652;
constexpr std::int64_t kSegmentationStride = 271;
// With these values (160000 − 400) / 160 + 1 rounds down to 998 frames; the last 80 samples of a
// window fall outside the final frame.
constexpr std::int64_t kFbankKernel = 400;
constexpr std::int64_t kFbankStride = 160;
// Energies are read in natural-log units above this floor, so silence is 0 and a tone of amplitude
// 0.15 about 10.
constexpr float kEnergyFloor = 1e-6F;
// A band counts as talking from 2e-3 on, about a fifth of a voice's full energy: a voice that starts
// or stops inside a detector's window then changes the frame's class near the window's middle.
constexpr float kSpeechMargin = 7.6F;

// Hann-windowed cosine and sine rows for each centre frequency, scaled so that a tone of amplitude a at
// the centre gives a² as the sum of the two squared projections: [2 × centres, 1, taps].
std::vector<float> quadratureDetectors(const std::vector<double> &centresHz, std::int64_t taps) {
    // The half-sample offset makes the window symmetric and keeps its end taps above zero.
    std::vector<double> window(static_cast<std::size_t>(taps));
    double windowSum = 0.0;
    for (std::int64_t n = 0; n < taps; ++n) {
        window[static_cast<std::size_t>(n)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (n + 0.5) / taps);
        windowSum += window[static_cast<std::size_t>(n)];
    }
    // A cosine times a matching cosine averages one half, so the factor 2 restores the amplitude
    // after division by the window's sum. That sum is taps / 2, which gives a gain of 0.01 for 400
    // taps.
    const double gain = 2.0 / windowSum;
    // The rows are laid out as cosine then sine for each centre, so centre k owns rows 2k and 2k +
    // 1. Both the band membership and the filter bank's pairing rely on this order.
    std::vector<float> weights;
    weights.reserve(centresHz.size() * 2 * static_cast<std::size_t>(taps));
    for (double centre : centresHz)
        for (const bool sine : {false, true})
            for (std::int64_t n = 0; n < taps; ++n) {
                const double phase = 2.0 * std::numbers::pi * centre * static_cast<double>(n) / kStandInSampleRate;
                weights.push_back(static_cast<float>(gain * window[static_cast<std::size_t>(n)] *
                                                     (sine ? std::sin(phase) : std::cos(phase))));
            }
    return weights;
}

// Both band edges can be included: 200 to 300 Hz in steps of 40 gives 200, 240 and 280. The step
// must be positive for the loop to end.
std::vector<double> evenlySpaced(Band band, double stepHz) {
    std::vector<double> centres;
    for (double f = band.lowHz; f <= band.highHz; f += stepHz)
        centres.push_back(f);
    return centres;
}

// Neighbouring centres have a constant ratio, and the first and last are the two limits. From 100
// to 4000 Hz in 80 steps the ratio is about 1.048. The count must be at least 2, because the
// exponent divides by count − 1.
std::vector<double> logSpaced(double lowHz, double highHz, std::int64_t count) {
    std::vector<double> centres;
    for (std::int64_t k = 0; k < count; ++k)
        centres.push_back(lowHz * std::pow(highHz / lowHz, static_cast<double>(k) / static_cast<double>(count - 1)));
    return centres;
}

// Adds `<name>` = ln(x + floor) − ln(floor) − margin.
void addLogLevel(ModelWriter &model, const std::string &x, const std::string &name, const Dims &shape, float margin) {
    // Adding the floor first keeps the logarithm finite for silence, which comes out as −margin.
    // An energy of 0.0225 gives ln(22500) ≈ 10.0, or about 2.4 after the speech margin of 7.6. The
    // intermediate names derive from the result's name.
    model.op("add", {{"x", ref(x)}, {"y", f32(kEnergyFloor)}}, {{name + "_floored", DType::fp32, shape}})
        .op("log", {{"x", ref(name + "_floored")}}, {{name + "_log", DType::fp32, shape}})
        .op("sub", {{"x", ref(name + "_log")}, {"y", f32(std::log(kEnergyFloor) + margin)}},
            {{name, DType::fp32, shape}});
}

// Class scores from [low level, high level, smaller of the two]: silence a fixed 0.5, one voice alone
// its level minus the other's, both voices twice the smaller level; classes with speaker 2 never win.
std::vector<float> classWeights() {
    // Seven rows of three, one row per class. Levels 2.4 and 0 score 0.5 for silence, 2.4 for the
    // low voice and 0 for both, so the low voice wins. Levels 2.4 and 2.0 score 0.4 for the low
    // voice and 4.0 for both.
    return {0, 0, 0, 1, -1, 0, -1, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
}
std::vector<float> classBiases() {
    // The 0.5 lets silence win when both levels are zero, where the voice classes score 0. The
    // −1000 entries push down the classes whose weights are all zero.
    return {0.5F, 0, 0, -1000, 0, -1000, -1000};
}

} // namespace

void addSegmentationScores(ModelWriter &model, const std::string &audio, const std::string &scores) {
    const std::vector<double> low = evenlySpaced(bandOf(ToneVoice::low), 40.0);
    const std::vector<double> high = evenlySpaced(bandOf(ToneVoice::high), 40.0);
    std::vector<double> centres = low;
    // The low band's centres must come first, since the membership below splits the channels at
    // twice their number.
    centres.insert(centres.end(), high.begin(), high.end());
    const auto channels = static_cast<std::int64_t>(2 * centres.size());
    // A 2 × channels matrix of zeros and ones: the first row sums the low band's powers, the
    // second the high band's. With 3 low and 4 high centres there are 14 channels; channel 5 sets
    // index 5, and channel 6 sets index 14 + 6 = 20.
    std::vector<float> membership(static_cast<std::size_t>(2 * channels), 0.0F);
    for (std::int64_t c = 0; c < channels; ++c)
        membership[static_cast<std::size_t>((c < static_cast<std::int64_t>(2 * low.size()) ? 0 : channels) + c)] = 1.0F;

    // The last axis holds the low band, then the high band; the class weights depend on that
    // order.
    const Dims frames{-1, kSegmentationFrames, 2};
    // The transpose moves the channels to the last axis, because the linear operation that sums
    // them into bands works on that axis.
    model
        .constant("detectors", DType::fp32, {channels, 1, kSegmentationKernel},
                  quadratureDetectors(centres, kSegmentationKernel))
        .op("conv",
            {{"x", ref(audio)},
             {"weight", ref("detectors")},
             {"strides", ints({kSegmentationStride})},
             {"pad_type", str("valid")},
             {"dilations", ints({1})},
             {"groups", i32(1)}},
            {{"projections", DType::fp32, {-1, channels, kSegmentationFrames}}})
        .op("square", {{"x", ref("projections")}}, {{"powers", DType::fp32, {-1, channels, kSegmentationFrames}}})
        .op("transpose", {{"x", ref("powers")}, {"perm", ints({0, 2, 1})}},
            {{"framePowers", DType::fp32, {-1, kSegmentationFrames, channels}}})
        .constant("bandMembership", DType::fp32, {2, channels}, membership)
        .op("linear", {{"x", ref("framePowers")}, {"weight", ref("bandMembership")}},
            {{"bandEnergies", DType::fp32, frames}});
    addLogLevel(model, "bandEnergies", "margins", frames, kSpeechMargin);
    // Clipping treats all energies below the margin alike. Without it, margins of −7.6 and −5
    // would give the high voice a score of 2.6 and beat silence, though neither band reaches the
    // speech level.
    model.op("relu", {{"x", ref("margins")}}, {{"levels", DType::fp32, frames}})
        .op("reduce_min", {{"x", ref("levels")}, {"axes", ints({2})}, {"keep_dims", boolean(true)}},
            {{"common", DType::fp32, {-1, kSegmentationFrames, 1}}})
        .op("concat", {{"values", tuple({"levels", "common"})}, {"axis", i32(2)}, {"interleave", boolean(false)}},
            {{"evidence", DType::fp32, {-1, kSegmentationFrames, 3}}})
        .constant("classWeight", DType::fp32, {kPowersetClasses, 3}, classWeights())
        .constant("classBias", DType::fp32, {kPowersetClasses}, classBiases())
        .op("linear", {{"x", ref("evidence")}, {"weight", ref("classWeight")}, {"bias", ref("classBias")}},
            {{scores, DType::fp32, {-1, kSegmentationFrames, kPowersetClasses}}});
}

void writeSegmentationModel(const std::filesystem::path &bundle) {
    ModelWriter model;
    // The batch may vary from 1 to kMaxBatch, while the channel and window length are pinned by
    // equal limits.
    model.rangeInput("audio", DType::fp32, {1, 1, kWindowSamples},
                     {{1, kMaxBatch}, {1, 1}, {kWindowSamples, kWindowSamples}});
    addSegmentationScores(model, "audio", "segments");
    model.output("segments").write(bundle);
}

void writeFbankModel(const std::filesystem::path &bundle) {
    const Dims rows{1, kFbankRows, kFbankFrames};
    ModelWriter model;
    // The batch is fixed at 1. The reshape splits the 160 channels into 80 pairs of cosine and
    // sine, and the sum over axis 2 turns each pair into one energy.
    model.input("audio", DType::fp32, {1, 1, kWindowSamples})
        .constant("filters", DType::fp32, {2 * kFbankRows, 1, kFbankKernel},
                  quadratureDetectors(logSpaced(100.0, 4000.0, kFbankRows), kFbankKernel))
        .op("conv",
            {{"x", ref("audio")},
             {"weight", ref("filters")},
             {"strides", ints({kFbankStride})},
             {"pad_type", str("valid")},
             {"dilations", ints({1})},
             {"groups", i32(1)}},
            {{"projections", DType::fp32, {1, 2 * kFbankRows, kFbankFrames}}})
        .op("square", {{"x", ref("projections")}}, {{"powers", DType::fp32, {1, 2 * kFbankRows, kFbankFrames}}})
        .op("reshape", {{"x", ref("powers")}, {"shape", ints({1, kFbankRows, 2, kFbankFrames})}},
            {{"pairs", DType::fp32, {1, kFbankRows, 2, kFbankFrames}}})
        .op("reduce_sum", {{"x", ref("pairs")}, {"axes", ints({2})}, {"keep_dims", boolean(false)}},
            {{"energies", DType::fp32, rows}});
    // With a margin of zero, silence sits at level 0.
    addLogLevel(model, "energies", "levels", rows, 0.0F);
    model
        .op("reshape", {{"x", ref("levels")}, {"shape", ints({1, 1, kFbankRows, kFbankFrames})}},
            {{"fbank_features", DType::fp32, {1, 1, kFbankRows, kFbankFrames}}})
        .output("fbank_features")
        .write(bundle);
}

void addEmbedding(ModelWriter &model, const std::string &fbankFeatures, const std::string &weights,
                  const std::string &embedding) {
    // The extractor re-centres each filter row on the window's sounding frames, which wipes out a steady
    // level; the spread of a row over the speaker's frames survives that, and the voices' glides give
    // their own rows a wide spread while the other band's rows stay flat at the floor.
    std::vector<std::int64_t> segmentFrameOf;
    // Finds the weight frame at the time of each filter-bank frame's centre. Frame 0 is centred at
    // 0.0125 s and maps to 0; frame 997 is centred at 9.9825 s and maps to 587. The limit keeps
    // the index inside the weights if the sizes change.
    for (std::int64_t frame = 0; frame < kFbankFrames; ++frame) {
        const double centre = static_cast<double>(frame * kFbankStride + kFbankKernel / 2) / kStandInSampleRate;
        const auto index = static_cast<std::int64_t>(centre / 10.0 * static_cast<double>(kSegmentationFrames));
        segmentFrameOf.push_back(std::min(index, kSegmentationFrames - 1));
    }
    // These must be the same centres as in writeFbankModel, or the rows would be assigned to the
    // wrong voice.
    const std::vector<double> centres = logSpaced(100.0, 4000.0, kFbankRows);
    std::vector<float> projection(static_cast<std::size_t>(kEmbeddingSize * kFbankRows), 0.0F);
    for (std::int64_t row = 0; row < kFbankRows; ++row) {
        const auto inBand = [&](ToneVoice voice) {
            const Band band = bandOf(voice);
            return centres[static_cast<std::size_t>(row)] >= band.lowHz &&
                   centres[static_cast<std::size_t>(row)] <= band.highHz;
        };
        // Low-band rows feed outputs 0 to 127, high-band rows outputs 128 to 255. A row within
        // both bands would count as low.
        const std::int64_t half = inBand(ToneVoice::low) ? 0 : inBand(ToneVoice::high) ? 1 : -1;
        // Rows outside both bands keep zero weights and have no influence on the embedding.
        if (half < 0)
            continue;
        // The weights run from 1.0 to 1.6 in a pattern of seven, so outputs within one half are
        // similar but not identical. For half 1, d = 5 and row 30 the index is 133 × 80 + 30 =
        // 10670.
        for (std::int64_t d = 0; d < kEmbeddingSize / 2; ++d)
            projection[static_cast<std::size_t>((half * kEmbeddingSize / 2 + d) * kFbankRows + row)] =
                1.0F + 0.1F * static_cast<float>((d + row) % 7);
    }

    const Dims column{kFbankRows, 1};
    // The spread is the square root of the mean square minus the squared mean. Equally weighted
    // levels 2 and 6 give 20 − 16 = 4, hence 2, and the same result if both are raised by 10. The
    // lower limit on the divisor turns all-zero weights into a zero embedding, and the clipping
    // keeps rounding from putting a negative number under the root.
    model
        .op("reshape", {{"x", ref(fbankFeatures)}, {"shape", ints({kFbankRows, kFbankFrames})}},
            {{"features", DType::fp32, {kFbankRows, kFbankFrames}}})
        .constantInts("segmentFrameOf", DType::int32, {kFbankFrames}, segmentFrameOf)
        .op("gather", {{"x", ref(weights)}, {"indices", ref("segmentFrameOf")}, {"axis", i32(1)}},
            {{"frameWeights", DType::fp32, {1, kFbankFrames}}})
        .op("reduce_sum", {{"x", ref("frameWeights")}, {"axes", ints({1})}, {"keep_dims", boolean(true)}},
            {{"weightTotal", DType::fp32, {1, 1}}})
        .op("maximum", {{"x", ref("weightTotal")}, {"y", f32(1e-6F)}}, {{"divisor", DType::fp32, {1, 1}}})
        .op("real_div", {{"x", ref("frameWeights")}, {"y", ref("divisor")}},
            {{"normalized", DType::fp32, {1, kFbankFrames}}})
        .op("transpose", {{"x", ref("normalized")}, {"perm", ints({1, 0})}},
            {{"weightColumn", DType::fp32, {kFbankFrames, 1}}})
        .op("matmul", {{"x", ref("features")}, {"y", ref("weightColumn")}}, {{"mean", DType::fp32, column}})
        .op("square", {{"x", ref("features")}}, {{"squares", DType::fp32, {kFbankRows, kFbankFrames}}})
        .op("matmul", {{"x", ref("squares")}, {"y", ref("weightColumn")}}, {{"meanSquare", DType::fp32, column}})
        .op("square", {{"x", ref("mean")}}, {{"squaredMean", DType::fp32, column}})
        .op("sub", {{"x", ref("meanSquare")}, {"y", ref("squaredMean")}}, {{"variance", DType::fp32, column}})
        .op("relu", {{"x", ref("variance")}}, {{"clipped", DType::fp32, column}})
        .op("sqrt", {{"x", ref("clipped")}}, {{"spread", DType::fp32, column}})
        .op("reshape", {{"x", ref("spread")}, {"shape", ints({1, kFbankRows})}},
            {{"spreadRow", DType::fp32, {1, kFbankRows}}})
        .constant("projection", DType::fp32, {kEmbeddingSize, kFbankRows}, projection)
        .op("linear", {{"x", ref("spreadRow")}, {"weight", ref("projection")}},
            {{embedding, DType::fp32, {1, kEmbeddingSize}}});
}

void writeEmbeddingModel(const std::filesystem::path &bundle) {
    ModelWriter model;
    // There is no batch range here: the reshape in addEmbedding drops the leading axes, so one
    // window and one speaker are handled per call.
    model.input("fbank_features", DType::fp32, {1, 1, kFbankRows, kFbankFrames})
        .input("weights", DType::fp32, {1, kSegmentationFrames});
    addEmbedding(model, "fbank_features", "weights", "embedding");
    model.output("embedding").write(bundle);
}

void addPldaRho(ModelWriter &model, const std::string &embeddings, const std::string &rho) {
    // Unit embeddings map to rho of squared length 200, enough for VBx to keep two voices apart with
    // psi at 2.
    constexpr float scale = 10.0F;
    // Row r has the value 10 in columns 2r and 2r + 1, so row 3 sets indices 774 and 775. This
    // needs kEmbeddingSize to be twice kRhoSize. Outputs 0 to 63 then read the low voice's half
    // and 64 to 127 the high voice's, which keeps the voices in separate halves.
    std::vector<float> projection(static_cast<std::size_t>(kRhoSize * kEmbeddingSize), 0.0F);
    for (std::int64_t r = 0; r < kRhoSize; ++r) {
        projection[static_cast<std::size_t>(r * kEmbeddingSize + 2 * r)] = scale;
        projection[static_cast<std::size_t>(r * kEmbeddingSize + 2 * r + 1)] = scale;
    }
    const Dims rows{-1, kEmbeddingSize};
    // The squared length of 200 is reached when the two values of each pair are equal: a pair (a,
    // a) adds 2a² to the unit length and (20a)² = 400a² to rho. An all-zero embedding stays zero
    // thanks to the lower limit on the divisor.
    model
        .op("reduce_sum_square", {{"x", ref(embeddings)}, {"axes", ints({1})}, {"keep_dims", boolean(true)}},
            {{"squaredLength", DType::fp32, {-1, 1}}})
        .op("sqrt", {{"x", ref("squaredLength")}}, {{"unitLength", DType::fp32, {-1, 1}}})
        .op("maximum", {{"x", ref("unitLength")}, {"y", f32(1e-6F)}}, {{"unitDivisor", DType::fp32, {-1, 1}}})
        .op("real_div", {{"x", ref(embeddings)}, {"y", ref("unitDivisor")}}, {{"unit", DType::fp32, rows}})
        .constant("pldaProjection", DType::fp32, {kRhoSize, kEmbeddingSize}, projection)
        .op("linear", {{"x", ref("unit")}, {"weight", ref("pldaProjection")}}, {{rho, DType::fp32, {-1, kRhoSize}}});
}

void writePldaRhoModel(const std::filesystem::path &bundle) {
    ModelWriter model;
    // Each row is one embedding and is handled independently, so the number of rows may vary while
    // the width is fixed.
    model.rangeInput("embeddings", DType::fp32, {1, kEmbeddingSize},
                     {{1, kMaxBatch}, {kEmbeddingSize, kEmbeddingSize}});
    addPldaRho(model, "embeddings", "rho");
    model.output("rho").write(bundle);
}

} // namespace sonvale::standins

/*
 * Builds a model that measures how strongly each tone word sounds in successive blocks of samples,
 * and a graph piece that turns those measurements into on/off levels. The preprocessor correlates
 * the waveform with a cosine and a sine kernel per word and writes each word's log energy to the
 * channel of its position in toneWords(); addSoundingWords reads those leading channels back.
 * Kernels, membership matrix and slices all rely on that one order.
 */
#include "asr-standins/ToneFeatureFrames.hpp"

#include "asr-standins/ToneWords.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <cmath>
#include <numbers>

namespace sonvale::standins::asr {

namespace {

using namespace platform::ml::writer;

constexpr std::int64_t kFrame = kToneFeatureFrameSamples;
constexpr std::int64_t kWidth = 560;
// Keeps the logarithm finite in digital silence, at ln(1e-6) ≈ −13.8.
constexpr float kEnergyFloor = 1e-6F;
constexpr float kLevelMargin = 3.0F;
// In log units above floor and margin: a tone of amplitude 0.1 has energy 0.01 and gives ln(10000)
// − 3 ≈ 6.2, well over 2, while silence gives 0.
constexpr float kSoundingLevel = 2.0F;

std::int64_t wordCount() {
    return static_cast<std::int64_t>(toneWords().size());
}

// Hann-windowed cosine and sine rows per word, one frame long, scaled so that a tone of amplitude a gives
// a² as the sum of the two squared projections.
std::vector<float> wordDetectors() {
    std::vector<double> window(static_cast<std::size_t>(kFrame));
    double windowSum = 0.0;
    for (std::int64_t n = 0; n < kFrame; ++n) {
        window[static_cast<std::size_t>(n)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (n + 0.5) / kFrame);
        windowSum += window[static_cast<std::size_t>(n)];
    }
    std::vector<float> weights;
    for (const auto &word : toneWords())
        for (const bool sine : {false, true})
            for (std::int64_t n = 0; n < kFrame; ++n) {
                // The phase restarts in each frame, so a tone can meet the rows at any offset;
                // squaring and adding the cosine and sine projections cancels that offset. The
                // factor 2 / windowSum makes up for the windowed mean of cos², about one half, so
                // an in-phase tone projects to its amplitude.
                const double phase = 2.0 * std::numbers::pi * word.frequencyHz * static_cast<double>(n) / kSampleRate;
                weights.push_back(static_cast<float>(2.0 / windowSum * window[static_cast<std::size_t>(n)] *
                                                     (sine ? std::sin(phase) : std::cos(phase))));
            }
    return weights;
}

} // namespace

void writeToneFeaturePreprocessor(const std::filesystem::path &bundle) {
    const std::int64_t channels = 2 * wordCount();
    std::vector<float> membership(static_cast<std::size_t>(kWidth * channels), 0.0F);
    // Word w owns conv channels 2w and 2w + 1, its cosine and sine, so word 3 sums channels 6 and
    // 7 into feature 3. Features past the words have no inputs and end at 0 after the relu.
    for (std::int64_t w = 0; w < wordCount(); ++w)
        for (std::int64_t k = 0; k < 2; ++k)
            membership[static_cast<std::size_t>(w * channels + 2 * w + k)] = 1.0F;
    const Dims frames{1, -1, kWidth};
    ModelWriter model;
    // The scaling brings samples back to ±1, the range the energy floor is set for. The stride
    // equals the kernel length and nothing is padded, so frames do not overlap and a remainder is
    // dropped: 2000 samples give 2 frames and the last 80 go unused.
    model.rangeInput("waveform", DType::fp32, {1, 16000}, {{1, 1}, {kFrame, -1}})
        .op("mul", {{"x", ref("waveform")}, {"y", f32(1.0F / 32768.0F)}}, {{"samples", DType::fp32, {1, -1}}})
        .op("expand_dims", {{"x", ref("samples")}, {"axes", ints({1})}}, {{"signal", DType::fp32, {1, 1, -1}}})
        .constant("detectors", DType::fp32, {channels, 1, kFrame}, wordDetectors())
        .op("conv",
            {{"x", ref("signal")},
             {"weight", ref("detectors")},
             {"strides", ints({kFrame})},
             {"pad_type", str("valid")},
             {"dilations", ints({1})},
             {"groups", i32(1)}},
            {{"projections", DType::fp32, {1, channels, -1}}})
        .op("square", {{"x", ref("projections")}}, {{"powers", DType::fp32, {1, channels, -1}}})
        .op("transpose", {{"x", ref("powers")}, {"perm", ints({0, 2, 1})}},
            {{"frame_powers", DType::fp32, {1, -1, channels}}})
        .constant("membership", DType::fp32, {kWidth, channels}, membership)
        .op("linear", {{"x", ref("frame_powers")}, {"weight", ref("membership")}}, {{"energies", DType::fp32, frames}})
        .op("add", {{"x", ref("energies")}, {"y", f32(kEnergyFloor)}}, {{"floored", DType::fp32, frames}})
        .op("log", {{"x", ref("floored")}}, {{"log_energies", DType::fp32, frames}})
        .op("sub", {{"x", ref("log_energies")}, {"y", f32(std::log(kEnergyFloor) + kLevelMargin)}},
            {{"margins", DType::fp32, frames}})
        .op("relu", {{"x", ref("margins")}}, {{"features", DType::fp32, frames}})
        .output("features")
        .write(bundle);
}

// Intermediate names start with the sounding name, so calls on one model need different ones. The
// level passes through sigmoid(4 × (level − 2)), which turns a silent 0 into about 0.0003 and a
// level of 4 into about 0.9997.
void addSoundingWords(ModelWriter &model, const std::string &features, const std::string &sounding,
                      const std::string &onsets) {
    const std::int64_t words = wordCount();
    const Dims perWord{1, -1, words};
    const std::string prefix = sounding + "_";
    model
        .op("slice_by_index",
            {{"x", ref(features)},
             {"begin", ints({0, 0, 0})},
             {"end", ints({1, 0, words})},
             {"end_mask", bools({false, true, false})}},
            {{prefix + "levels", DType::fp32, perWord}})
        .op("sub", {{"x", ref(prefix + "levels")}, {"y", f32(kSoundingLevel)}},
            {{prefix + "above", DType::fp32, perWord}})
        .op("mul", {{"x", ref(prefix + "above")}, {"y", f32(4.0F)}}, {{prefix + "drive", DType::fp32, perWord}})
        .op("sigmoid", {{"x", ref(prefix + "drive")}}, {{sounding, DType::fp32, perWord}});
    // Onsets compare the levels with a copy shifted one frame later, made by putting a zero frame
    // in front and cutting the last. Levels 0, 0.5, 1, 0 give 0, 0.5, 0.5, 0, the relu removing
    // the fall.
    if (onsets.empty())
        return;
    // The rise over the frame before (none before frame 0): a word's rises add up to its level, ≈ 1.
    model
        .op("pad",
            {{"x", ref(sounding)},
             {"pad", ints({0, 0, 1, 0, 0, 0})},
             {"mode", str("constant")},
             {"constant_val", f32(0.0F)}},
            {{prefix + "padded", DType::fp32, perWord}})
        .op("slice_by_index",
            {{"x", ref(prefix + "padded")},
             {"begin", ints({0, 0, 0})},
             {"end", ints({1, -1, words})},
             {"end_mask", bools({true, false, true})}},
            {{prefix + "previous", DType::fp32, perWord}})
        .op("sub", {{"x", ref(sounding)}, {"y", ref(prefix + "previous")}}, {{prefix + "rise", DType::fp32, perWord}})
        .op("relu", {{"x", ref(prefix + "rise")}}, {{onsets, DType::fp32, perWord}});
}

} // namespace sonvale::standins::asr

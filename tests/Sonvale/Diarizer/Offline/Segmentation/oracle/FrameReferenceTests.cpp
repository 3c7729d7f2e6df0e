/*
 * Compares three numeric steps of the offline stages with a Python reference: log-softmax of
 * segmentation scores, interpolation of weights and recentring of features. Each test draws random
 * input, runs the C++ code, sends the same input as JSON to the reference script and compares the
 * answers within a float32 tolerance. The input travels with the request, so neither side depends
 * on stored expected values.
 */
#include "Sonvale/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "Sonvale/Diarizer/Offline/OfflineEmbeddingExtractor.hpp"
#include "Sonvale/Diarizer/Offline/OfflineSegmentationProcessor.hpp"
#include "support/ScriptedModel.hpp"
#include "Sonvale/Diarizer/Offline/WeightInterpolation.hpp"
#include "Sonvale/Shared/ArrayAudioSampleSource.hpp"

#include "support/PythonReference.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>

namespace sonvale {
namespace {

using nlohmann::json;
using testing::ScriptedModel;

// The path is joined at compile time from adjacent string literals, so SONVALE_SOURCE_DIR must be
// defined as a string literal by the build.
json askReference(const json &request) {
    return testing::askPythonReference(
        SONVALE_SOURCE_DIR "/tests/Sonvale/Diarizer/Offline/Segmentation/oracle/frame_reference.py", request);
}

// Float32 agreement relative to the magnitude of the values the result was computed from.
void expectClose(const std::vector<float> &actual, const std::vector<double> &expected, const std::string &label,
                 double inputMagnitude = 1.0) {
    // A failed assertion leaves just this helper, not the calling test, but it keeps the loop from
    // reading past the shorter vector.
    ASSERT_EQ(actual.size(), expected.size()) << label;
    // The allowance is 1e-5 of the larger of the input magnitude and the expected value. An
    // expected -80 may differ by 8e-4, while one near 0 still gets 1e-5 at the default magnitude.
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5 * std::max(inputMagnitude, std::fabs(expected[i])))
            << label << " @" << i;
}

TEST(FrameReference, LogSoftmaxOfSegmentationScoresMatchesNumpy) {
    // The fixed seed makes runs repeatable. The standard does not fix the algorithm of
    // normal_distribution, so another library may draw other numbers, which is harmless because
    // the reference receives the drawn values.
    std::mt19937 engine(7);
    std::normal_distribution<float> logits(0.0F, 6.0F);
    constexpr std::int64_t frames = 50;
    constexpr std::int64_t classes = 7;
    std::vector<float> scores(frames * classes);
    for (auto &score : scores)
        score = logits(engine);
    scores[3] = 80.0F; // far beyond what a naive exp() would survive in float32
    // This is class 2 of frame 1. e^-90 is about 8e-40, below the smallest normal float32 of about
    // 1.2e-38, so taking the exponential first and the logarithm afterwards would lose digits.
    scores[classes + 2] = -90.0F;

    auto model = std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [&](const ScriptedModel::Arrays &inputs, std::size_t) {
            const auto windows = inputs.at("audio").shape()[0];
            std::vector<float> values;
            for (std::int64_t b = 0; b < windows; ++b)
                values.insert(values.end(), scores.begin(), scores.end());
            return ScriptedModel::Arrays{{"segments", ScriptedModel::floats({windows, frames, classes}, values)}};
        });
    // The window stays at the preset's 10 s, which is 1000 samples at this rate. The 10 samples
    // below therefore give one window, whose scores come from the script and do not depend on the
    // audio.
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.segmentation.sampleRate = 100;
    const auto output =
        OfflineSegmentationProcessor().process(ArrayAudioSampleSource(std::vector<float>(10, 1.0F)), *model, config);

    json rows = json::array();
    for (std::int64_t f = 0; f < frames; ++f)
        rows.push_back(std::vector<float>(scores.begin() + f * classes, scores.begin() + (f + 1) * classes));
    const auto answer = askReference({{"task", "log_softmax"}, {"rows", rows}});
    for (std::int64_t f = 0; f < frames; ++f)
        expectClose(output.logProbs[0][static_cast<std::size_t>(f)],
                    answer["rows"][static_cast<std::size_t>(f)].get<std::vector<double>>(),
                    "frame " + std::to_string(f));
}

TEST(FrameReference, WeightInterpolationMatchesNumpy) {
    std::mt19937 engine(11);
    std::uniform_real_distribution<float> weight(0.0F, 1.0F);
    // The pairs cover equal lengths, stretching, shrinking and a single input value, which has no
    // neighbour to interpolate with. The first pair is spelled out so that the type of the list
    // can be deduced.
    for (auto [in, out] :
         {std::pair<std::int64_t, std::int64_t>{589, 589}, {400, 589}, {589, 293}, {7, 589}, {1, 5}, {3, 2}}) {
        std::vector<float> values(static_cast<std::size_t>(in));
        for (auto &value : values)
            value = weight(engine);
        const auto answer = askReference({{"task", "interpolate"}, {"values", values}, {"outputLength", out}});
        // A magnitude of 10 allows 1e-4, just above the position error of 589 * 2^-23, about 7e-5.
        expectClose(WeightInterpolation::InterpolationCoefficients(in, out).interpolate(values),
                    answer["values"].get<std::vector<double>>(), std::to_string(in) + "->" + std::to_string(out),
                    // Source positions are computed in float32: up to 589 × 2^-23 samples off, which moves a
                    // value by that much times the slope between neighbours (at most 1 here).
                    10.0);
    }
}

// Features are recentred according to where the audio is non-zero. The cases put silence at the
// end, at the start, around a single sample and nowhere; signalEnd is exclusive, so 7000 to 7001
// is one sample.
TEST(FrameReference, RecentringOnSignalMatchesNumpy) {
    std::mt19937 engine(5);
    std::normal_distribution<float> noise(0.0F, 3.0F);
    constexpr std::int64_t rows = 8;
    constexpr std::int64_t frames = 98;
    struct Case {
        const char *label;
        std::int64_t signalBegin, signalEnd;
    };
    for (const auto &c : {Case{"zero tail", 0, 9000}, Case{"zero head", 4000, 16000}, Case{"one burst", 7000, 7001},
                          Case{"all signal", 0, 16000}}) {
        std::vector<float> audio(16000, 0.0F);
        for (std::int64_t i = c.signalBegin; i < c.signalEnd; ++i)
            audio[static_cast<std::size_t>(i)] = noise(engine);
        std::vector<float> values(rows * frames);
        for (auto &value : values)
            value = noise(engine) + 10.0F;
        auto features = ScriptedModel::floats({1, 1, rows, frames}, values);
        // This changes features in place. The reference must get the untouched input, which is why
        // the matrix below is built from values.
        OfflineEmbeddingExtractor::recenterOnSignal(features, ScriptedModel::floats({1, 1, 16000}, audio));

        json matrix = json::array();
        for (std::int64_t r = 0; r < rows; ++r)
            matrix.push_back(std::vector<float>(values.begin() + r * frames, values.begin() + (r + 1) * frames));
        const auto answer = askReference({{"task", "recenter"}, {"audio", audio}, {"features", matrix}});
        // The rows are flattened one after another to match the row-major order of toFloats.
        std::vector<double> expected;
        for (const auto &row : answer["features"])
            for (double value : row)
                expected.push_back(value);
        // Features around 10 ± 9: the mean carries float32 rounding of that size.
        expectClose(features.toFloats(), expected, c.label, 20.0);
    }
}

} // namespace
} // namespace sonvale

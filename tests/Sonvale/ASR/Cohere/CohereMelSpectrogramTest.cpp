/*
 * Checks the mel feature extractor against a double-precision Python reference, then its frame
 * counts, normalisation, pre-emphasis, filterbank, padding, use by several threads and refused
 * settings. Generated samples go through compute, and the rows and valid frame count it returns
 * are compared with the reference, with exact zeros or with a second run. The last test leaves the
 * extractor and covers the language table, prompt and error texts of the Cohere configuration.
 */
#include "Sonvale/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "Sonvale/ASR/Cohere/CohereAsrConfig.hpp"
#include "Sonvale/ASR/Cohere/CohereAsrError.hpp"
#include "support/PythonReference.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

namespace sonvale {
namespace {

using Config = CohereMelSpectrogram::Config;

// Changes the field after construction, so the other settings stay those of the preset and two
// results differ by pre-emphasis alone.
Config withPreemphasis(float preemph) {
    Config config = Config::modelPreset();
    config.preemph = preemph;
    return config;
}

// Two tones and a little noise: every mel row sees some energy.
std::vector<float> speechLike(std::size_t count) {
    // The fixed seed gives two calls with the same count identical samples, so a failure repeats.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0F, 0.01F);
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 3100 * t)) +
                     noise(random);
    }
    return samples;
}

// Looks at each row from fromFrame to its end. The start is clamped to the row's length, so a
// fromFrame past the end leaves an empty range, which counts as zero, instead of an iterator
// beyond the row.
bool allZero(const std::vector<std::vector<float>> &mel, std::size_t fromFrame) {
    return std::all_of(mel.begin(), mel.end(), [&](const auto &row) {
        return std::all_of(row.begin() + static_cast<std::ptrdiff_t>(std::min(fromFrame, row.size())), row.end(),
                           [](float v) { return v == 0.0F; });
    });
}

// Sends the samples together with the config's own values, so a changed setting reaches both
// sides. The FFT size is not among them; the window length is. The answer carries the filterbank,
// the valid frame count, the log spectrum and the normalised mel.
nlohmann::json reference(const std::vector<float> &samples, const Config &config) {
    return testing::askPythonReference(SONVALE_SOURCE_DIR "/tests/Sonvale/ASR/Cohere/mel_reference.py",
                                       {{"samples", samples},
                                        {"sampleRate", config.sampleRate},
                                        {"winLength", config.winLength},
                                        {"hopLength", config.hopLength},
                                        {"nMels", config.nMels},
                                        {"fMin", config.fMin},
                                        {"fMax", config.fMax},
                                        {"preemph", config.preemph},
                                        {"magPower", config.magPower},
                                        {"logZeroGuard", config.logZeroGuard},
                                        {"cmvnEpsilon", config.cmvnEpsilon}});
}

TEST(CohereMelSpectrogram, AgreesWithADoublePrecisionReference) {
    // The extra 77 samples leave a partial hop at the end: 32077 / 160 gives 200 valid frames, and
    // the rest adds none.
    const auto samples = speechLike(32000 + 77);
    for (const Config &config :
         {Config::modelPreset(), Config(16000, 512, 160, 128, 0.0F, 8000.0F, 0.0F, 1.0F, 1e-6F, 1e-5F)}) {
        const CohereMelSpectrogram extractor(config);
        const auto answer = reference(samples, config);
        // Built with the extractor's own FFT size, so the bins are those of the spectrum compute
        // works on. Filters are compared before the mel values, which tells a wrong filter from a
        // wrong spectrum.
        const auto filters = CohereMelSpectrogram::slaneyMelFilter(config.sampleRate, extractor.nFFT(), config.nMels,
                                                                   config.fMin, config.fMax);
        const auto expectedFilters = answer.at("filterbank").get<std::vector<std::vector<double>>>();
        // ASSERT rather than EXPECT, because the loops below index both tables with the same
        // numbers.
        ASSERT_EQ(filters.size(), expectedFilters.size());
        // Relative to each filter's peak: weights near a triangle's foot are differences of nearly equal
        // frequencies, so their own relative error is larger in float32.
        for (std::size_t m = 0; m < filters.size(); ++m) {
            const double peak = *std::max_element(expectedFilters[m].begin(), expectedFilters[m].end());
            for (std::size_t k = 0; k < filters[m].size(); ++k)
                ASSERT_NEAR(filters[m][k], expectedFilters[m][k], 1e-4 * peak) << "filter " << m << " bin " << k;
        }

        const auto output = extractor.compute(samples);
        EXPECT_EQ(output.validFrames, answer.at("validFrames").get<int>());
        const auto expected = answer.at("mel").get<std::vector<std::vector<double>>>();
        ASSERT_EQ(output.mel.size(), expected.size());
        ASSERT_EQ(output.mel[0].size(), expected[0].size());
        // The log spectrum before normalisation shows in a call with one valid frame, which skips it.
        const auto single = extractor.compute(std::vector<float>(samples.begin(), samples.begin() + 200));
        // The short call needs a reference of its own: its 200 samples make one valid frame (200 /
        // 160), so only column 0 of logMel is compared.
        const auto singleAnswer = reference(std::vector<float>(samples.begin(), samples.begin() + 200), config);
        const auto singleLog = singleAnswer.at("logMel").get<std::vector<std::vector<double>>>();
        for (std::size_t m = 0; m < expected.size(); ++m) {
            // The tolerance has a relative and a fixed part: a log value of -10 may be off by
            // 0.0011, and one near 0 still by 0.0001.
            ASSERT_NEAR(single.mel[m][0], singleLog[m][0], 1e-4 * std::abs(singleLog[m][0]) + 1e-4) << "row " << m;
            for (std::size_t t = 0; t < expected[m].size(); ++t)
                ASSERT_NEAR(output.mel[m][t], expected[m][t], 1e-3) << "row " << m << " frame " << t;
        }
    }
}

// The valid count is the number of whole hops, samples / 160, and the matrix holds one frame more.
// That last frame must be zero.
TEST(CohereMelSpectrogram, FrameCountsAndZeroedTails) {
    const CohereMelSpectrogram extractor(Config::modelPreset());
    EXPECT_EQ(extractor.nFFT(), 512);
    struct Case {
        std::size_t samples;
        std::size_t frames;
        int valid;
    };
    // The cases sit on both sides of a hop: 159 samples give 0 valid frames in a matrix of 1, 160
    // give 1 in 2, and 319 still give 1 in 2. Even empty input returns a matrix with one frame.
    for (const Case &c : {Case{560000, 3501, 3500}, Case{0, 1, 0}, Case{1, 1, 0}, Case{159, 1, 0}, Case{160, 2, 1},
                          Case{319, 2, 1}, Case{1600, 11, 10}}) {
        SCOPED_TRACE(c.samples);
        const auto output = extractor.compute(speechLike(c.samples));
        ASSERT_EQ(output.mel.size(), 128U);
        EXPECT_EQ(output.mel[0].size(), c.frames);
        EXPECT_EQ(output.validFrames, c.valid);
        EXPECT_EQ(extractor.validFrameCount(static_cast<long long>(c.samples)), c.valid);
        EXPECT_TRUE(allZero(output.mel, static_cast<std::size_t>(c.valid)));
        // With no valid frame the whole matrix is zero, so there is no speech energy to look for.
        if (c.valid > 0) {
            EXPECT_FALSE(allZero(output.mel, 0));
        }
    }
    // A negative count gives zero frames, not a negative number.
    EXPECT_EQ(extractor.validFrameCount(-5), 0);
}

TEST(CohereMelSpectrogram, OneValidFrameKeepsItsLogAndConstantRowsNormaliseToZero) {
    const CohereMelSpectrogram extractor(Config::modelPreset());
    // One valid frame: no statistics, the plain log energy stays (silence gives ln(guard)).
    const auto single = extractor.compute(std::vector<float>(200, 0.0F));
    EXPECT_EQ(single.validFrames, 1);
    EXPECT_NEAR(single.mel[5][0], std::log(Config::modelPreset().logZeroGuard), 1e-4);
    // Silence over many frames: every row is constant, σ = 0, and (L − μ) / ε is zero.
    const auto silence = extractor.compute(std::vector<float>(1600, 0.0F));
    // 1600 samples make 10 valid frames and 1 tail frame; starting at frame 0 checks both.
    EXPECT_TRUE(allZero(silence.mel, 0));
}

TEST(CohereMelSpectrogram, PreemphasisIsSkippedWhenOffOrForASingleSample) {
    const CohereMelSpectrogram with(withPreemphasis(0.97F));
    const CohereMelSpectrogram without(withPreemphasis(0.0F));
    const std::vector<float> one{0.5F};
    EXPECT_EQ(with.compute(one).mel, without.compute(one).mel);
    // 800 samples make five valid frames, enough for the filter's effect to remain after each row
    // is normalised.
    const auto samples = speechLike(800);
    EXPECT_NE(with.compute(samples).mel, without.compute(samples).mel);
}

TEST(CohereMelSpectrogram, FilterbankCoversTheBandWithEveryRow) {
    const auto filters = CohereMelSpectrogram::slaneyMelFilter(16000, 512, 128, 0.0F, 8000.0F);
    ASSERT_EQ(filters.size(), 128U);
    for (const auto &row : filters) {
        // A real FFT of 512 points has 512 / 2 + 1 = 257 distinct bins, from 0 to 8000 Hz in steps
        // of 31.25 Hz.
        ASSERT_EQ(row.size(), 257U);
        EXPECT_TRUE(std::any_of(row.begin(), row.end(), [](float w) { return w > 0.0F; }));
    }
    // The first filter rises from 0 Hz to its peak near 23.4 Hz and falls to zero near 46.8 Hz: bin 1
    // (31.25 Hz) is on its falling edge, bin 2 (62.5 Hz) outside; the last filter ends at 8000 Hz exactly.
    EXPECT_EQ(filters[0][0], 0.0F);
    // The height on the falling edge is 15.625 / 23.4375 = 0.667, and the area scaling 2 / 46.875
    // = 0.0427 brings the weight to about 0.0284.
    EXPECT_NEAR(filters[0][1], (46.875 - 31.25) / 23.4375 * 2.0 / 46.875, 2e-3);
    EXPECT_EQ(filters[0][2], 0.0F);
    // Bin 256 is 8000 Hz, the foot of the last triangle, so its weight is zero; bin 255, at
    // 7968.75 Hz, still lies inside.
    EXPECT_EQ(filters[127][256], 0.0F);
    EXPECT_GT(filters[127][255], 0.0F);
}

TEST(CohereMelSpectrogram, PadOrTruncate) {
    // The matrix is filled with ones, so a zero in a result can only be padding.
    const auto matrix = [](std::size_t frames) {
        return std::vector<std::vector<float>>(3, std::vector<float>(frames, 1.0F));
    };
    const auto cut = CohereMelSpectrogram::padOrTruncate(matrix(3501), 3500, 3500);
    EXPECT_EQ(cut.mel[2].size(), 3500U);
    EXPECT_EQ(cut.featureLength, 3500);
    const auto grown = CohereMelSpectrogram::padOrTruncate(matrix(200), 199, 3500);
    EXPECT_EQ(grown.featureLength, 199);
    for (const auto &row : grown.mel) {
        ASSERT_EQ(row.size(), 3500U);
        // Frame 199 lies past the given length of 199 but is kept: copying goes by the matrix's
        // width of 200, and zeros begin after that.
        EXPECT_EQ(row[199], 1.0F);
        EXPECT_TRUE(std::all_of(row.begin() + 200, row.end(), [](float v) { return v == 0.0F; }));
    }
    // Without rows there is nothing to pad, so the given length of 10 drops to 0.
    const auto empty = CohereMelSpectrogram::padOrTruncate({}, 10, 3500);
    EXPECT_TRUE(empty.mel.empty());
    EXPECT_EQ(empty.featureLength, 0);
}

TEST(CohereMelSpectrogram, OneExtractorServesConcurrentCalls) {
    const CohereMelSpectrogram extractor(Config::modelPreset());
    const auto first = speechLike(48000);
    const auto expected = extractor.compute(first).mel;
    // Sized before the threads start, so each one writes to its own slot and the vector never
    // moves under them. The slots are read after the joins.
    std::vector<std::vector<std::vector<float>>> results(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = extractor.compute(first).mel; });
    for (auto &thread : threads)
        thread.join();
    for (const auto &result : results)
        EXPECT_EQ(result, expected);
}

TEST(CohereMelSpectrogram, RefusesSettingsItCannotRun) {
    // Frame counts divide the samples by the hop, so neither zero nor a negative hop has a
    // meaning.
    for (const int hop : {0, -160}) {
        try {
            Config(16000, 400, hop, 128, 0.0F, 8000.0F, 0.97F, 2.0F, 1e-6F, 1e-5F);
            ADD_FAILURE() << "hop " << hop << " accepted";
        } catch (const CohereAsrError &error) {
            EXPECT_EQ(error.kind(), CohereAsrErrorCode::invalidInput);
        }
    }
    EXPECT_THROW(Config(16000, -1, 160, 128, 0.0F, 8000.0F, 0.97F, 2.0F, 1e-6F, 1e-5F), CohereAsrError);
    EXPECT_THROW(Config(16000, 400, 160, -1, 0.0F, 8000.0F, 0.97F, 2.0F, 1e-6F, 1e-5F), CohereAsrError);
    // Fields can be changed after the constructor has checked them, so the extractor has to check
    // the settings again.
    Config edited = Config::modelPreset();
    edited.hopLength = 0;
    EXPECT_THROW(CohereMelSpectrogram{edited}, CohereAsrError);
    // The smallest window, a single sample, is accepted and gives an FFT size of 1.
    EXPECT_EQ(CohereMelSpectrogram(Config(16000, 1, 160, 4, 0.0F, 8000.0F, 0.0F, 2.0F, 1e-6F, 1e-5F)).nFFT(), 1);
}

TEST(CohereAsrConfig, LanguagesPromptsAndErrorTexts) {
    using namespace CohereAsrConfig;
    EXPECT_EQ(languageFromRawValue("en"), Language::english);
    // Codes are matched exactly: upper case is not folded, and an unknown code gives nullopt
    // instead of a default language.
    EXPECT_EQ(languageFromRawValue("EN"), std::nullopt);
    EXPECT_EQ(languageFromRawValue(""), std::nullopt);
    EXPECT_EQ(allLanguages().front(), Language::english);
    EXPECT_EQ(allLanguages().back(), Language::korean);
    // The round trip over the whole list catches a language whose code is missing from the lookup
    // or shared with another.
    for (const Language language : allLanguages())
        EXPECT_EQ(languageFromRawValue(rawValue(language)), language);
    EXPECT_EQ(englishName(Language::vietnamese), "Vietnamese");
    EXPECT_EQ(tokenId(Language::spanish), 169);
    // Ten tokens: a decoder pass is fed these first, so its first spoken token comes from step 9,
    // counting from 0. The pipeline tests' decoders rely on that number.
    EXPECT_EQ(promptSequence(Language::german), (std::vector<int>{13764, 7, 4, 16, 76, 76, 5, 9, 11, 13}));
    EXPECT_STREQ(CohereAsrError::invalidInput("Audio too short to extract mel features").what(),
                 "Invalid input: Audio too short to extract mel features");
    EXPECT_STREQ(CohereAsrError::generationFailed("x").what(), "Generation failed: x");
    EXPECT_STREQ(CohereAsrError::modelNotFound("x").what(), "Model not found: x");
}

} // namespace
} // namespace sonvale

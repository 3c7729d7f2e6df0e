#include "Sonvale/TTS/LuxTts/LuxTtsMelExtractor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace sonvale {
namespace {

constexpr std::int64_t kBins = 513;

TEST(LuxTtsMelExtractor, GivesOneFramePerHopOfCentredAudio) {
    struct Case {
        std::int64_t samples, frames;
    };
    LuxTtsMelExtractor extractor;
    for (const auto c : {Case{0, 0}, {1, 0}, {127, 0}, {128, 1}, {383, 1}, {384, 2}, {513, 2}, {120000, 469}}) {
        EXPECT_EQ(LuxTtsMelExtractor::frameCount(c.samples), c.frames) << c.samples;
        const std::vector<float> audio(static_cast<std::size_t>(c.samples), 0.25F);
        const auto frames = extractor.extract(audio);
        ASSERT_EQ(static_cast<std::int64_t>(frames.size()), c.frames) << c.samples;
        for (const auto &frame : frames)
            EXPECT_EQ(frame.size(), 100u);
    }
}

TEST(LuxTtsMelExtractor, SilenceSitsOnTheFloorAndNothingGoesBelowIt) {
    const float floor = std::log(1e-7F);
    EXPECT_NEAR(floor, -16.118095F, 1e-5F);
    LuxTtsMelExtractor extractor;
    for (const auto &frame : extractor.extract(std::vector<float>(4000, 0.0F)))
        for (const float value : frame)
            EXPECT_EQ(value, floor);

    // Very quiet and very loud noise, and a lone click: every value at or above the floor.
    std::mt19937 engine(7);
    std::normal_distribution<float> noise(0.0F, 1.0F);
    for (const float scale : {1e-9F, 1e-4F, 1.0F, 100.0F}) {
        std::vector<float> audio(3000);
        for (float &sample : audio)
            sample = scale * noise(engine);
        audio[1500] = scale * 50.0F;
        float lowest = 0.0F;
        for (const auto &frame : extractor.extract(audio))
            for (const float value : frame)
                lowest = std::min(lowest, value);
        EXPECT_GE(lowest, floor) << scale;
    }
}

TEST(LuxTtsMelExtractor, FiltersSpanZeroHertzToTwelveKilohertzUnnormalized) {
    const auto weights = LuxTtsMelExtractor::filterbank();
    ASSERT_EQ(weights.size(), static_cast<std::size_t>(100 * kBins));
    const auto at = [&](int mel, std::int64_t bin) { return weights[static_cast<std::size_t>(mel * kBins + bin)]; };
    // The first triangle rises from 0 Hz: zero at bin 0, weight at bin 1 (23.4 Hz).
    EXPECT_EQ(at(0, 0), 0.0F);
    EXPECT_GT(at(0, 1), 0.0F);
    // The last one falls to zero at 12 kHz (bin 512) and has weight just below it.
    EXPECT_NEAR(at(99, 512), 0.0F, 1e-6F);
    EXPECT_GT(at(99, 511), 0.0F);
    // Triangles peak near 1 (no area normalization) and each has a bin of weight.
    for (int mel = 0; mel < 100; ++mel) {
        float peak = 0.0F;
        for (std::int64_t bin = 0; bin < kBins; ++bin)
            peak = std::max(peak, at(mel, bin));
        EXPECT_GT(peak, 0.3F) << mel;
        EXPECT_LE(peak, 1.0F) << mel;
    }
}

TEST(LuxTtsMelExtractor, ALoudToneLightsTheMelBinOfItsFrequency) {
    // 3 kHz: bin 128 of the spectrum; the mel bin with the largest weight there must be the loudest.
    std::vector<float> audio(6000);
    for (std::size_t n = 0; n < audio.size(); ++n)
        audio[n] = 0.5F * static_cast<float>(std::sin(2.0 * M_PI * 3000.0 * static_cast<double>(n) / 24000.0));
    const auto weights = LuxTtsMelExtractor::filterbank();
    int expected = 0;
    for (int mel = 1; mel < 100; ++mel)
        if (weights[static_cast<std::size_t>(mel * kBins + 128)] >
            weights[static_cast<std::size_t>(expected * kBins + 128)])
            expected = mel;
    LuxTtsMelExtractor extractor;
    const auto frames = extractor.extract(audio);
    const auto &middle = frames[frames.size() / 2];
    EXPECT_EQ(std::max_element(middle.begin(), middle.end()) - middle.begin(), expected);
}

} // namespace
} // namespace sonvale

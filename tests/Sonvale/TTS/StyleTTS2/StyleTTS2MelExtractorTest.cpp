#include "Sonvale/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sonvale {
namespace {
namespace styletts2_mel_extractor_test {

constexpr float kSilenceFloor = -1.878231F;

TEST(StyleTTS2MelExtractor, FrameCountIsSamplesOverHopPlusOne) {
    const StyleTTS2MelExtractor extractor;
    struct Case {
        std::size_t samples;
        int frames;
    };
    for (const auto [samples, frames] : {Case{0, 1}, {1, 1}, {299, 1}, {300, 2}, {24000, 81}}) {
        const auto result = extractor.compute(std::vector<float>(samples, 0.1F));
        EXPECT_EQ(result.frames, frames) << samples;
        EXPECT_EQ(result.mel.size(), static_cast<std::size_t>(80 * frames)) << samples;
    }
}

TEST(StyleTTS2MelExtractor, SilenceGivesTheLogFloorEverywhere) {
    const StyleTTS2MelExtractor extractor;
    for (const std::size_t samples : {0, 900}) {
        const auto result = extractor.compute(std::vector<float>(samples, 0.0F));
        ASSERT_FALSE(result.mel.empty());
        for (const float value : result.mel)
            EXPECT_NEAR(value, kSilenceFloor, 1e-5) << samples;
    }
}

TEST(StyleTTS2MelExtractor, OutputIsBandMajor) {
    // A tone that starts in the middle frame: band by band, frame 0 is silent and frame 2 is not.
    const StyleTTS2MelExtractor extractor;
    std::vector<float> audio(600, 0.0F);
    for (std::size_t n = 300; n < audio.size(); ++n)
        audio[n] = 0.5F * std::sin(2.0F * std::numbers::pi_v<float> * 1000.0F * static_cast<float>(n) / 24000.0F);
    // Frame t is centred on sample 300 t: the first frame sees only the start of the tone through its
    // window's tail, the last the tone in full.
    const auto result = extractor.compute(audio);
    ASSERT_EQ(result.frames, 3);
    float loudestLast = -10.0F, loudestFirst = -10.0F;
    for (int m = 0; m < 80; ++m) {
        loudestFirst = std::max(loudestFirst, result.mel[static_cast<std::size_t>(m * 3)]);
        loudestLast = std::max(loudestLast, result.mel[static_cast<std::size_t>(m * 3 + 2)]);
    }
    EXPECT_GT(loudestLast, loudestFirst + 0.5F);
    // A 1 kHz tone at 24 kHz lands where a 16 kHz bank puts 667 Hz: a low band, far from the top ones.
    EXPECT_GT(result.mel[static_cast<std::size_t>(10 * 3 + 2)],
              result.mel[static_cast<std::size_t>(70 * 3 + 2)] + 1.0F);
}

TEST(StyleTTS2MelExtractor, ReflectPaddingClampsShortInput) {
    using Samples = std::vector<float>;
    struct Case {
        Samples input;
        int pad;
        Samples padded;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5}, 2, {3, 2, 1, 2, 3, 4, 5, 4, 3}},
        {{1, 2}, 3, {2, 2, 2, 1, 2, 1, 1, 1}},
        {{7}, 2, {7, 7, 7, 7, 7}},
        {{}, 2, {0, 0, 0, 0}},
        {{1, 2}, 0, {1, 2}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StyleTTS2MelExtractor::reflectPad(c.input, c.pad), c.padded) << c.input.size() << " " << c.pad;
    const auto single = StyleTTS2MelExtractor::reflectPad(Samples{0.25F}, 1024);
    EXPECT_EQ(single, Samples(2049, 0.25F));
}

TEST(StyleTTS2MelExtractor, WindowAndFilterbankFollowTheLayout) {
    const StyleTTS2MelExtractor extractor;
    const auto &window = extractor.window();
    ASSERT_EQ(window.size(), 2048u);
    EXPECT_EQ(window[423], 0.0F);
    EXPECT_EQ(window[424], 0.0F); // the periodic window starts at 0
    EXPECT_NEAR(window[424 + 600], 1.0F, 1e-6);
    EXPECT_GT(window[1623], 0.0F);
    EXPECT_EQ(window[1624], 0.0F);

    ASSERT_EQ(extractor.nFreqBins(), 1025);
    const auto &bank = extractor.melFilterbank();
    ASSERT_EQ(bank.size(), 80u * 1025u);
    EXPECT_TRUE(std::all_of(bank.begin(), bank.end(), [](float w) { return w >= 0.0F; }));
    EXPECT_EQ(bank[0], 0.0F); // bin 0 lies on band 0's left edge
    // The bank spans 0 to 8000 Hz at 7.8125 Hz a bin: bin 1024 is the top edge, every band peaks once.
    for (int m = 0; m < 80; ++m) {
        const auto band = bank.begin() + m * 1025;
        EXPECT_GT(*std::max_element(band, band + 1025), 0.5F) << m;
        EXPECT_LT(band[1024], 1e-4F) << m;
    }
    // Bins past the last band's right edge weigh nothing: 4 bands up to 4000 Hz over 64-point bins of 250 Hz.
    const auto narrow = StyleTTS2MelExtractor::htkMelFilterbank(4, 64, 16000, 0.0F, 4000.0F);
    ASSERT_EQ(narrow.size(), 4u * 33u);
    for (int m = 0; m < 4; ++m)
        for (int k = 17; k < 33; ++k)
            EXPECT_EQ(narrow[static_cast<std::size_t>(m * 33 + k)], 0.0F) << m << " " << k;
    // The bank is not area-normalized: a band's peak is close to 1 however wide the band.
    const auto top = bank.begin() + 79 * 1025;
    EXPECT_GT(*std::max_element(top, top + 1025), 0.9F);
}

} // namespace styletts2_mel_extractor_test
} // namespace
} // namespace sonvale

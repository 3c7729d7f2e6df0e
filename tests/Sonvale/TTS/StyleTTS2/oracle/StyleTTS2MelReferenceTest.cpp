/*
 * Compares the mel extractor with expected values stored as JSON. The test reads that file,
 * rebuilds each case's input signal from its name and sample count, runs it through one shared
 * extractor, then checks the frame count, the number of mel values and the largest absolute
 * difference.
 */
#include "Sonvale/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"
#include "support/FileContents.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

namespace sonvale {
namespace {
namespace styletts2_mel_reference_test {

// The reference script's signals, in the same order of operations so both sides start from the same floats.
std::vector<float> chirp(std::size_t count) {
    // The frequency rises linearly from 100 Hz to 7000 Hz over the signal. With 24000 samples the
    // duration is 1 s, and halfway through the frequency is 100 + 6900 * 0.5 = 3550 Hz.
    const double duration = static_cast<double>(count) / 24000.0;
    std::vector<float> samples(count);
    for (std::size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / 24000.0;
        const double phase = 2 * std::numbers::pi * (100.0 * t + (7000.0 - 100.0) * t * t / (2 * duration));
        samples[n] = static_cast<float>(0.4 * std::sin(phase));
    }
    return samples;
}

std::vector<float> noise(std::size_t count) {
    std::uint64_t state = 97;
    std::vector<float> samples(count);
    for (std::size_t n = 0; n < count; ++n) {
        // The state stays below 2^31, so the product stays below 2^62 and fits in 64 bits.
        // Dividing by 2^31 and subtracting 0.5 then gives samples from -0.5 up to 0.5.
        state = (state * 1103515245ULL + 12345ULL) % (1ULL << 31);
        samples[n] = static_cast<float>(static_cast<double>(state) / 2147483648.0 - 0.5);
    }
    return samples;
}

TEST(StyleTTS2MelReference, AgreesWithTheDoublePrecisionReference) {
    const auto text = testing::readFile(std::filesystem::path(SONVALE_SOURCE_DIR) /
                                        "tests/Sonvale/TTS/StyleTTS2/oracle/styletts2_mel_expected.json");
    ASSERT_TRUE(text.has_value());
    const auto expected = nlohmann::json::parse(*text);
    const StyleTTS2MelExtractor extractor;
    for (const auto &c : expected.at("cases")) {
        const auto count = c.at("samples").get<std::size_t>();
        const auto signal = c.at("signal").get<std::string>();
        const auto result = extractor.compute(signal == "chirp" ? chirp(count) : noise(count));
        ASSERT_EQ(result.frames, c.at("frames").get<int>()) << signal << " " << count;
        const auto &mel = c.at("mel");
        ASSERT_EQ(result.mel.size(), mel.size());
        double worst = 0;
        for (std::size_t i = 0; i < mel.size(); ++i)
            worst = std::max(worst, std::fabs(result.mel[i] - mel[i].get<double>()));
        EXPECT_LT(worst, 1e-4) << signal << " " << count << " samples";
    }
}

} // namespace styletts2_mel_reference_test
} // namespace
} // namespace sonvale

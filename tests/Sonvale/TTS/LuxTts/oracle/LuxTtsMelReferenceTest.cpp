/*
 * Compares the mel extractor's output with expected values stored as JSON. Each stored case gives
 * a sample count; the test signal is regenerated from that count, run through the extractor, and
 * compared value by value. The signal generator is deterministic, so the stored numbers hold only
 * while its constants and order of operations stay unchanged.
 */
#include "Sonvale/TTS/LuxTts/LuxTtsMelExtractor.hpp"
#include "support/FileContents.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

namespace sonvale {
namespace {

// The reference script's signal: three tones, one fading in, over a 31-bit LCG's noise, in the same
// order of operations so both sides start from the same floats.
std::vector<float> referenceSignal(std::size_t count) {
    std::uint64_t state = 12345;
    std::vector<float> samples(count);
    const double pi = std::numbers::pi;
    for (std::size_t n = 0; n < count; ++n) {
        // State stays below 2^31, so the product stays below 2^62 and cannot overflow 64 bits. The
        // first step takes 12345 to 1406932606.
        state = (state * 1103515245ULL + 12345ULL) % (1ULL << 31);
        // Maps the state to the range from -0.01 up to but not including 0.01. The first state
        // gives about 0.0031.
        const double noise = (static_cast<double>(state) / 2147483648.0 - 0.5) * 0.02;
        const auto t = static_cast<double>(n);
        const double value = 0.3 * std::sin(2 * pi * 220.0 * t / 24000) +
                             0.1 * std::sin(2 * pi * 3170.0 * t / 24000 + 0.5) +
                             0.05 * std::sin(2 * pi * 9000.0 * t / 24000) * t / static_cast<double>(count) + noise;
        samples[n] = static_cast<float>(value);
    }
    return samples;
}

TEST(LuxTtsMelReference, AgreesWithTheDoublePrecisionReference) {
    const auto text = testing::readFile(std::filesystem::path(SONVALE_SOURCE_DIR) /
                                        "tests/Sonvale/TTS/LuxTts/oracle/luxtts_mel_expected.json");
    ASSERT_TRUE(text.has_value());
    const auto expected = nlohmann::json::parse(*text);
    LuxTtsMelExtractor extractor;
    for (const auto &c : expected.at("cases")) {
        const auto count = c.at("samples").get<std::size_t>();
        const auto frames = extractor.extract(referenceSignal(count));
        const auto &mel = c.at("mel");
        // Equal frame counts are required before the loops below index both sides with the same t.
        // A mismatch ends the whole test.
        ASSERT_EQ(frames.size(), mel.size()) << count;
        // One largest deviation is kept per case, so a failure prints a single number instead of
        // one line per mel value.
        double worst = 0;
        for (std::size_t t = 0; t < frames.size(); ++t)
            for (std::size_t m = 0; m < 100; ++m)
                worst = std::max(worst, std::fabs(frames[t][m] - mel[t][m].get<double>()));
        EXPECT_LT(worst, 1e-4) << count << " samples";
    }
}

} // namespace
} // namespace sonvale

/*
 * Checks the bytes of the WAV files built from float samples: a 44-byte header followed by 16-bit
 * mono data. The tests read header fields and samples back from the byte vector and compare them
 * with values worked out by hand. They cover scaling with and without normalization, non-finite
 * samples and the range of sample rates.
 */
#include "Sonvale/Shared/AudioWAV.hpp"
#include "Sonvale/Shared/AudioConverterError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace sonvale {
namespace {

// Assembles a little-endian value. The top byte is widened to unsigned first, since shifting a
// promoted int by 24 could reach the sign bit.
std::uint32_t u32(const std::vector<std::uint8_t> &bytes, std::size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | std::uint32_t(bytes[offset + 3]) << 24;
}

// Needs at least the 44 header bytes, because the size subtraction is unsigned. The copy takes the
// bytes in host order, which matches WAV on a little-endian machine.
std::vector<std::int16_t> samplesOf(const std::vector<std::uint8_t> &bytes) {
    std::vector<std::int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

TEST(AudioWAV, NoSamplesGiveTheBareHeader) {
    const auto bytes = AudioWAV::data({}, 16000, true);
    ASSERT_EQ(bytes.size(), 44u);
    // The size field is 36, the 44 bytes less the first 8. 0x3E80 is 16000 and 0x7D00 is 32000,
    // the bytes per second at 2 bytes a sample.
    const std::uint8_t expected[44] = {'R', 'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm', 't',
                                       ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x80, 0x3E, 0,   0,   0,   0x7D,
                                       0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
    EXPECT_EQ(std::memcmp(bytes.data(), expected, 44), 0);
}

TEST(AudioWAV, SamplesAreTruncatedToSixteenBitsOptionallyNormalized) {
    const std::vector<float> samples{0.5f, 2.0f, -3.0f};
    // 0.5 × 32767 = 16383.5 loses its fraction; 2.0 and -3.0 are clamped to ±1 first.
    EXPECT_EQ(samplesOf(AudioWAV::data(samples, 16000, false)), (std::vector<std::int16_t>{16383, 32767, -32767}));
    // The peak is 3, so 0.5 becomes 0.5 / 3 × 32767 = 5461.2 and 2.0 becomes 21844.7, both cut
    // toward zero.
    EXPECT_EQ(samplesOf(AudioWAV::data(samples, 16000, true)), (std::vector<std::int16_t>{5461, 21844, -32767}));
    const auto bytes = AudioWAV::data(samples, 22050, false);
    EXPECT_EQ(u32(bytes, 4), 36u + 6);
    EXPECT_EQ(u32(bytes, 24), 22050u);
    EXPECT_EQ(u32(bytes, 28), 44100u);
    EXPECT_EQ(u32(bytes, 40), 6u);
}

TEST(AudioWAV, NonFiniteSamplesBecomeSilenceAndSetNoPeak) {
    // The largest finite magnitude is already 1, so normalizing changes nothing and both passes
    // expect the same output.
    const std::vector<float> samples{NAN, -1.0f, INFINITY, 0.5f, -INFINITY};
    for (bool normalize : {false, true})
        EXPECT_EQ(samplesOf(AudioWAV::data(samples, 16000, normalize)),
                  (std::vector<std::int16_t>{0, -32767, 0, 16383, 0}))
            << normalize;
    // The infinity doesn't count as the peak: 0.25 does, and is scaled up to full range.
    EXPECT_EQ(samplesOf(AudioWAV::data(std::vector<float>{INFINITY, 0.25f}, 16000, true)),
              (std::vector<std::int16_t>{0, 32767}));
}

TEST(AudioWAV, RatesTheHeaderCannotHoldAreRefused) {
    // 0.5 would be cut to a rate of 0. At 2147483648 the bytes per second, twice the rate, would
    // be 2^32 and no longer fit the 32-bit field.
    for (double rate : std::initializer_list<double>{0, 0.5, -16000, NAN, INFINITY, 2147483648.0}) {
        try {
            AudioWAV::data(std::vector<float>{0.1f}, rate, false);
            ADD_FAILURE() << rate;
        } catch (const AudioConverterError &error) {
            EXPECT_EQ(error.errorCode(), AudioConverterErrorCode::conversionFailed) << rate;
            EXPECT_EQ(std::string(error.what()).rfind("Audio conversion failed: A WAV file can't have", 0), 0u)
                << error.what();
        }
    }
    // The fraction is dropped before the limit matters: 2147483647 doubled is 4294967294, which
    // still fits.
    EXPECT_EQ(u32(AudioWAV::data({}, 2147483647.9, false), 24), 2147483647u);
}

} // namespace
} // namespace sonvale

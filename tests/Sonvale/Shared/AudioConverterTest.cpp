/*
 * Checks the conversion of bare samples, audio files and PCM buffers to mono float samples at a
 * target rate, 16000 Hz by default. Input already in the target format is passed through, one or
 * two channels go through the platform's converter, and more than two are averaged and
 * interpolated linearly. The tests tell these paths apart by exact or approximate equality, output
 * length and the debug log. The rest covers the error codes for unusable formats, rates and sizes,
 * and their messages.
 */
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/Shared/AudioConverterError.hpp"
#include "platform/audio/AudioError.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"

#include "support/AudioFixtures.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace sonvale {
namespace {

using platform::audio::AudioError;
using platform::audio::AudioFormat;
using platform::audio::AudioPCMBuffer;
using platform::audio::CommonFormat;
using testing::TemporaryDirectory;

AudioPCMBuffer floatBuffer(double rate, const std::vector<std::vector<float>> &channels) {
    // The first channel sets the frame count, so there must be at least one channel and the others
    // may not be longer.
    const auto frames = static_cast<std::uint32_t>(channels.front().size());
    auto buffer = AudioPCMBuffer::make(AudioFormat::float32(rate, static_cast<std::uint32_t>(channels.size())), frames);
    // Allocating gives capacity; the frame length states how many of those frames hold audio.
    buffer->setFrameLength(frames);
    for (std::uint32_t c = 0; c < channels.size(); ++c)
        std::copy(channels[c].begin(), channels[c].end(), buffer->floatChannelData(c));
    return std::move(*buffer);
}

// Six channels whose mean is a known ramp: channel c holds ramp[i] + (c - 2.5) × 0.01.
std::vector<std::vector<float>> sixChannels(const std::vector<float> &ramp) {
    // The six offsets run from -0.025 to 0.025 and cancel out. A ramp value of 0.1 becomes 0.075
    // to 0.125 across the channels with a mean of 0.1, so an output equal to the ramp proves that
    // all six were mixed.
    std::vector<std::vector<float>> channels(6, ramp);
    for (int c = 0; c < 6; ++c)
        for (float &sample : channels[c])
            sample += (c - 2.5f) * 0.01f;
    return channels;
}

// Returns the code of the converter error the action throws. An exception of another type is not
// caught here and fails the test by itself.
AudioConverterErrorCode codeOf(const std::function<void()> &action) {
    try {
        action();
    } catch (const AudioConverterError &error) {
        return error.errorCode();
    }
    ADD_FAILURE() << "no AudioConverterError";
    // Needed only to return something; the failure recorded above stands even if the caller
    // expects this very code.
    return AudioConverterErrorCode::conversionFailed;
}

TEST(AudioConverter, BareSamplesAtTheTargetRateOrEmptyPassUnchanged) {
    const AudioConverter converter;
    EXPECT_EQ(converter.targetFormat(), AudioFormat::float32(16000, 1));
    EXPECT_TRUE(converter.resample({}, 44100).empty());
    // Empty input is answered before the rate is looked at; with samples present, a rate of 0 is
    // an error.
    EXPECT_TRUE(converter.resample({}, 0).empty());
    const std::vector<float> samples{0.1f, -0.2f, 0.3f};
    EXPECT_EQ(converter.resample(samples, 16000), samples);
    // One second at 8000 Hz becomes about 16000 samples, with a little slack for the resampler's
    // ends.
    EXPECT_NEAR(double(converter.resample(testing::sineWave(300, 8000, 8000), 8000).size()), 16000, 2);
}

TEST(AudioConverter, ReadsFilesToMonoAtTheTargetRate) {
    TemporaryDirectory dir;
    const auto mono = testing::sineWave(440, 16000, 20000);
    testing::writeFloatWav(dir / "mono16k.wav", 16000, 1, mono);
    // Exact equality shows that a mono file at the target rate is not resampled.
    EXPECT_EQ(AudioConverter().resampleAudioFile(dir / "mono16k.wav"), mono);

    const auto tone = testing::sineWave(440, 48000, 96000);
    // Both channels carry the same tone, so their mean is that tone and can be compared with a
    // mono reference.
    testing::writeFloatWav(dir / "stereo48k.wav", 48000, 2, testing::interleave({tone, tone}));
    const auto converted = AudioConverter().resampleAudioFile((dir / "stereo48k.wav").string());
    EXPECT_NEAR(double(converted.size()), 96000 / 3.0, 2);
    const auto reference = testing::sineWave(440, 16000, converted.size());
    // Skips 1000 samples at each end, where the resampling filter lacks neighbours on one side.
    // The step of 997 compares the tone at varying points of its cycle.
    for (std::size_t i = 1000; i < converted.size() - 1000; i += 997)
        EXPECT_NEAR(converted[i], reference[i], 0.01) << i;

    // A file without frames gives an empty result, not an error.
    testing::writeFloatWav(dir / "empty.wav", 48000, 2, {});
    EXPECT_TRUE(AudioConverter().resampleAudioFile(dir / "empty.wav").empty());
}

TEST(AudioConverter, FilesThatCannotBeReadFailWithTheAudioLayersError) {
    TemporaryDirectory dir;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the converter opens the file.
    std::ofstream(dir / "text.wav") << "RIFF? no.";
    EXPECT_THROW(AudioConverter().resampleAudioFile(dir / "missing.wav"), AudioError);
    EXPECT_THROW(AudioConverter().resampleAudioFile(dir / "text.wav"), AudioError);
}

TEST(AudioConverter, MoreThanTwoChannelsAreMixedAndInterpolatedLinearly) {
    testing::LogCapture log;
    std::vector<float> ramp(1000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 0.001f * i;
    const auto buffer = floatBuffer(48000, sixChannels(ramp));
    const auto output = AudioConverter(16000, /*debug=*/true).resampleBuffer(buffer);
    ASSERT_EQ(output.size(), 333u); // 1000 ÷ 3, truncated
    // The rates differ by exactly 3, so output i falls on input 3i and no interpolation error
    // enters.
    for (std::size_t i = 0; i < output.size(); ++i)
        EXPECT_NEAR(output[i], ramp[3 * i], 1e-6) << i;
    EXPECT_TRUE(log.contains("Manual resampling: 6 channels → mono, 48000.0Hz → 16000.0Hz"));
}

TEST(AudioConverter, ManyChannelsAtTheTargetRateGiveTheChannelMeanWithoutLogging) {
    testing::LogCapture log;
    // The means are (1 + 0 + 1 + 0) ÷ 4 = 0.5 and (0.5 + 0.5 - 0.5 + 0.5) ÷ 4 = 0.25. With no
    // change of rate nothing is logged, even in debug mode.
    const auto buffer = floatBuffer(16000, {{1, 0.5f}, {0, 0.5f}, {1, -0.5f}, {0, 0.5f}});
    EXPECT_EQ(AudioConverter(16000, true).convertBuffer(buffer, AudioFormat::float32(16000, 1)),
              (std::vector<float>{0.5f, 0.25f}));
    EXPECT_TRUE(log.messages().empty());
}

TEST(AudioConverter, LinearUpsamplingRepeatsTheLastSampleAtTheEnd) {
    const auto buffer = floatBuffer(8000, sixChannels({0.0f, 0.4f, 0.8f}));
    const auto output = AudioConverter(16000).convertBuffer(buffer, AudioFormat::float32(16000, 1));
    ASSERT_EQ(output.size(), 6u);
    // Output i reads input position i ÷ 2, so output 1 lies midway between 0.0 and 0.4. Output 5
    // would need position 2.5, past the last sample, and repeats 0.8.
    const float expected[] = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 0.8f};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(output[i], expected[i], 1e-6) << i;
}

TEST(AudioConverter, BuffersInTheTargetFormatAreCopiedOthersConverted) {
    testing::LogCapture log;
    const AudioConverter converter(16000, true);
    const auto target = floatBuffer(16000, {{0.25f, -0.75f}});
    EXPECT_EQ(converter.resampleBuffer(target), (std::vector<float>{0.25f, -0.75f}));
    EXPECT_TRUE(log.messages().empty());

    const auto tone = testing::sineWave(440, 48000, 48000);
    const auto stereo = converter.resampleBuffer(floatBuffer(48000, {tone, tone}));
    EXPECT_EQ(stereo.size(), 16000u);
    // Exactly one entry is expected: stereo is logged as a converter run, not as manual
    // resampling, and the direct copy before it added nothing.
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Audio conversion: 48000 samples → 16000 samples, ratio: 0.3333333333333333"});

    // Rate and channel count match the target but the sample type does not, so this buffer has to
    // be converted: 16384 ÷ 32768 = 0.5 and -8192 ÷ 32768 = -0.25.
    auto integers = AudioPCMBuffer::make(AudioFormat{16000, 1, CommonFormat::int16, true}, 2);
    integers->setFrameLength(2);
    integers->int16ChannelData(0)[0] = 16384;
    integers->int16ChannelData(0)[1] = -8192;
    const auto fromIntegers = converter.resampleBuffer(*integers);
    ASSERT_EQ(fromIntegers.size(), 2u);
    EXPECT_NEAR(fromIntegers[0], 0.5f, 1e-4);
    EXPECT_NEAR(fromIntegers[1], -0.25f, 1e-4);
}

TEST(AudioConverter, UnusableRatesAndSizesFailWithTheConverterError) {
    using Code = AudioConverterErrorCode;
    // The constructor itself refuses these rates, so no converter with an unusable target can be
    // used later.
    for (double rate : std::initializer_list<double>{0, -16000, NAN, INFINITY})
        EXPECT_EQ(codeOf([&] { AudioConverter converter(rate); }), Code::failedToCreateConverter) << rate;
    EXPECT_EQ(codeOf([] {
                  AudioConverter converter(AudioFormat{16000, 1, CommonFormat::int16, false});
              }),
              Code::failedToCreateConverter);
    const AudioConverter converter;
    // The same kinds of bad rate on the source side give a different code, which lets a caller
    // tell which end was wrong.
    for (double rate : std::initializer_list<double>{0, -44100, NAN, INFINITY})
        EXPECT_EQ(codeOf([&] { converter.resample({0.1f}, rate); }), Code::failedToCreateSourceFormat) << rate;
    // 1000 samples at a thousandth of a hertz would be 16 billion output frames.
    EXPECT_EQ(codeOf([&] { converter.resample(std::vector<float>(1000), 0.001); }), Code::failedToCreateBuffer);
    const auto six = floatBuffer(48000, sixChannels({0.1f, 0.2f}));
    // The target passed to convertBuffer is checked as well; the converter's own valid format does
    // not cover for it.
    EXPECT_EQ(codeOf([&] { converter.convertBuffer(six, AudioFormat::float32(0, 1)); }), Code::failedToCreateConverter);
    auto sixIntegers = AudioPCMBuffer::make(AudioFormat{48000, 6, CommonFormat::int16, false}, 4);
    // Mixing more than two channels works on float samples, so six integer channels are refused
    // although the target is valid.
    EXPECT_EQ(codeOf([&] { converter.convertBuffer(*sixIntegers, converter.targetFormat()); }),
              Code::failedToCreateBuffer);
}

TEST(AudioConverterError, DescribesEachCase) {
    // A null cause is allowed and is described as an unknown error; otherwise the cause's own text
    // is appended.
    EXPECT_STREQ(AudioConverterError::conversionFailed(nullptr).what(), "Audio conversion failed: Unknown error");
    EXPECT_STREQ(AudioConverterError::conversionFailed(std::make_exception_ptr(std::runtime_error("disk gone"))).what(),
                 "Audio conversion failed: disk gone");
    EXPECT_STREQ(AudioConverterError::failedToCreateConverter().what(), "Failed to create audio converter");
    EXPECT_STREQ(AudioConverterError::failedToCreateBuffer().what(), "Failed to create conversion buffer");
    EXPECT_STREQ(AudioConverterError::failedToCreateSourceFormat().what(),
                 "Failed to create a source audio format description for CMSampleBuffer.");
}

} // namespace
} // namespace sonvale

/*
 * Drives AudioFormatConverter by pulling output from it: a convert call fills the output buffer
 * and asks a callback for input whenever it needs more. The callback answers with a buffer and
 * haveData, or with null and either noDataNow or endOfStream, and the tests check that these two
 * are told apart. Since a converter carries resampling state from call to call, each stream gets
 * its own converter. Expected values come from simple arithmetic on the samples, from a tone
 * detector and from comparing two ways of cutting the same stream. The last test covers the size
 * and access limits of AudioPCMBuffer, on which the others rely.
 */
#include "platform/audio/AudioFormatConverter.hpp"
#include "platform/audio/AudioError.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"

#include "support/AudioFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace sonvale::platform::audio {
namespace {

using Status = AudioFormatConverter::OutputStatus;
using Input = AudioFormatConverter::InputStatus;

// Needs at least one channel, and the first one sets the frame count, so the others must be at
// least as long.
AudioPCMBuffer floatBuffer(double rate, const std::vector<std::vector<float>> &channels, bool interleaved = false) {
    AudioFormat format = AudioFormat::float32(rate, static_cast<std::uint32_t>(channels.size()));
    format.interleaved = interleaved;
    const auto frames = static_cast<std::uint32_t>(channels.front().size());
    auto buffer = AudioPCMBuffer::make(format, frames);
    buffer->setFrameLength(frames);
    // Stepping by the stride serves both layouts: in interleaved stereo the samples of one channel
    // lie two floats apart, otherwise they are adjacent.
    for (std::uint32_t c = 0; c < channels.size(); ++c)
        for (std::uint32_t i = 0; i < frames; ++i)
            buffer->floatChannelData(c)[i * buffer->stride()] = channels[c][i];
    return std::move(*buffer);
}

// Converts a whole stream given as consecutive buffers, pulling output in `outputFrames` pieces.
std::vector<float> convertStream(AudioFormatConverter &converter, const std::vector<AudioPCMBuffer> &pieces,
                                 std::uint32_t outputFrames) {
    std::size_t next = 0;
    auto output = AudioPCMBuffer::make(converter.outputFormat(), outputFrames);
    std::vector<float> samples;
    for (;;) {
        // The position in the pieces lives outside the callback, so it survives from one convert
        // call to the next. Once the pieces are used up, every further request is answered with
        // endOfStream.
        const Status status = converter.convert(*output, [&](std::uint32_t, Input &input) -> const AudioPCMBuffer * {
            if (next == pieces.size()) {
                input = Input::endOfStream;
                return nullptr;
            }
            input = Input::haveData;
            return &pieces[next++];
        });
        // The output is collected before the status is looked at, because the call that reports
        // the end of the stream can still deliver frames.
        samples.insert(samples.end(), output->floatChannelData(0), output->floatChannelData(0) + output->frameLength());
        if (status == Status::endOfStream)
            return samples;
    }
}

// Correlation with a sine of the given frequency: near 1 for that tone, near 0 for others.
double toneMatch(const std::vector<float> &samples, double frequency, double rate) {
    // Summing against both sine and cosine makes the result independent of the tone's phase. For a
    // pure tone of amplitude A over N samples the squared sums come to about A²N²/4 and the energy
    // to A²N/2, which the last line scales to 1. Silence gives NaN, which fails a greater-than
    // check.
    double sinPart = 0, cosPart = 0, energy = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double phase = 2 * M_PI * frequency * i / rate;
        sinPart += samples[i] * std::sin(phase);
        cosPart += samples[i] * std::cos(phase);
        energy += double(samples[i]) * samples[i];
    }
    return std::sqrt((sinPart * sinPart + cosPart * cosPart) * 2 / samples.size() / energy);
}

TEST(AudioFormatConverter, MixesToMonoAndChangesSampleKindAndLayout) {
    const auto stereo = floatBuffer(16000, {{0.5f, -1.0f, 0.25f}, {0.1f, 1.0f, 0.25f}}, /*interleaved=*/true);
    AudioFormat int16Mono{16000, 1, CommonFormat::int16, false};
    AudioFormatConverter toInt16(stereo.format(), int16Mono);
    auto output = AudioPCMBuffer::make(int16Mono, 8);
    // A stream that ends before its first buffer must finish without samples. The conversion below
    // uses a new converter, as this one has already seen its end.
    EXPECT_EQ(convertStream(toInt16, {}, 8), std::vector<float>{});

    AudioFormatConverter converter(stereo.format(), int16Mono);
    bool given = false;
    const Status status = converter.convert(*output, [&](std::uint32_t, Input &input) -> const AudioPCMBuffer * {
        // The flag is read here before the exchange below sets it, so the first request gets the
        // buffer with haveData and the second gets null with endOfStream.
        input = given ? Input::endOfStream : Input::haveData;
        return std::exchange(given, true) ? nullptr : &stereo;
    });
    EXPECT_EQ(status, Status::endOfStream);
    ASSERT_EQ(output->frameLength(), 3u);
    EXPECT_EQ(output->int16ChannelData(0)[0], 9830); // 0.3 × 32767, rounded
    EXPECT_EQ(output->int16ChannelData(0)[1], 0);
    // 0.25 × 32767 is 8191.75, so this value tells rounding from truncation, which would give
    // 8191.
    EXPECT_EQ(output->int16ChannelData(0)[2], 8192);

    AudioFormatConverter toStereo(AudioFormat::float32(16000, 1), AudioFormat::float32(16000, 2));
    const auto mono = floatBuffer(16000, {{0.5f, -0.5f}});
    auto twoChannels = AudioPCMBuffer::make(AudioFormat::float32(16000, 2), 2);
    given = false;
    toStereo.convert(*twoChannels, [&](std::uint32_t, Input &input) -> const AudioPCMBuffer * {
        input = given ? Input::endOfStream : Input::haveData;
        return std::exchange(given, true) ? nullptr : &mono;
    });
    // Mono is copied to both channels at full level, so the second channel's last sample must
    // equal the input's.
    EXPECT_EQ(twoChannels->floatChannelData(1)[1], -0.5f);
}

TEST(AudioFormatConverter, ResamplesKeepingLengthAndPitchHoweverTheStreamIsCut) {
    const auto tone = testing::sineWave(1000, 48000, 48000);
    AudioFormatConverter whole(AudioFormat::float32(48000, 1), AudioFormat::float32(16000, 1));
    std::vector<AudioPCMBuffer> oneBuffer;
    oneBuffer.push_back(floatBuffer(48000, {tone}));
    const auto once = convertStream(whole, oneBuffer, 100000);
    EXPECT_NEAR(double(once.size()), 16000, 2);
    // A hundred samples are cut from each end, where the filter has no full run of signal to work
    // on.
    EXPECT_GT(toneMatch({once.begin() + 100, once.end() - 100}, 1000, 16000), 0.99);

    AudioFormatConverter pieces(AudioFormat::float32(48000, 1), AudioFormat::float32(16000, 1));
    std::vector<AudioPCMBuffer> cut;
    // 4801 is one more than a multiple of 3, so each cut falls at another phase of the 3:1 rate
    // change. A converter that restarted its filter at a new buffer would show up in the
    // comparison below.
    for (std::size_t at = 0; at < tone.size(); at += 4801)
        cut.push_back(floatBuffer(48000, {{tone.begin() + at, tone.begin() + std::min(at + 4801, tone.size())}}));
    // A piece of 4801 frames makes about 1600 output frames but only 1000 fit, so the converter
    // must carry the rest of its input over to the next call.
    const auto chunked = convertStream(pieces, cut, 1000);
    ASSERT_EQ(chunked.size(), once.size());
    for (std::size_t i = 0; i < once.size(); ++i)
        ASSERT_NEAR(chunked[i], once[i], 1e-5) << i;
}

TEST(AudioFormatConverter, AnInputWithNothingForNowIsNotTheEndOfTheStream) {
    AudioFormatConverter converter(AudioFormat::float32(48000, 1), AudioFormat::float32(16000, 1));
    auto output = AudioPCMBuffer::make(converter.outputFormat(), 2000);
    const auto block = floatBuffer(48000, {testing::sineWave(440, 48000, 4800)});
    std::size_t produced = 0;
    // Each block makes about 1600 frames for an output with room for 2000, so the converter asks
    // again and hears noDataNow. The following round then continues the same stream.
    for (int round = 0; round < 5; ++round) {
        bool given = false;
        const Status status = converter.convert(*output, [&](std::uint32_t, Input &input) -> const AudioPCMBuffer * {
            input = given ? Input::noDataNow : Input::haveData;
            return std::exchange(given, true) ? nullptr : &block;
        });
        EXPECT_NE(status, Status::endOfStream);
        produced += output->frameLength();
    }
    // The filter holds back a little; the rest arrives as the stream goes on.
    EXPECT_GT(produced, 5 * 1600 - 200u);
    // Five blocks of 4800 frames at a third of the rate make 8000 frames. More than that would
    // mean that the pauses had been filled with something.
    EXPECT_LE(produced, 5 * 1600u);

    const Status dry = converter.convert(*output, [](std::uint32_t, Input &input) -> const AudioPCMBuffer * {
        input = Input::noDataNow;
        return nullptr;
    });
    EXPECT_EQ(dry, Status::inputRanDry);
}

TEST(AudioFormatConverter, RefusesUnusableFormatsAndMismatchedBuffers) {
    const AudioFormat good = AudioFormat::float32(16000, 1);
    // NaN is listed separately from the other bad rates because it compares false with everything,
    // so it slips through a plain test for rate <= 0.
    for (double rate : std::initializer_list<double>{0.0, -16000.0, NAN, INFINITY})
        EXPECT_THROW(AudioFormatConverter(AudioFormat::float32(rate, 1), good), AudioError) << rate;
    EXPECT_THROW(AudioFormatConverter(good, AudioFormat::float32(16000, 0)), AudioError);

    AudioFormatConverter converter(good, good);
    auto wrongOutput = AudioPCMBuffer::make(AudioFormat::float32(8000, 1), 10);
    // There is no callback here, so the output's format must be refused before any input is asked
    // for.
    EXPECT_THROW(converter.convert(*wrongOutput, nullptr), AudioError);
    const auto wrongInput = floatBuffer(44100, {{0.1f}});
    auto output = AudioPCMBuffer::make(good, 10);
    // The input buffer's format is known only once the callback has returned it, so this refusal
    // has to come from the middle of a conversion.
    EXPECT_THROW(converter.convert(*output,
                                   [&](std::uint32_t, Input &input) -> const AudioPCMBuffer * {
                                       input = Input::haveData;
                                       return &wrongInput;
                                   }),
                 AudioError);
}

TEST(AudioFormatConverter, BoundsHowManyTimesAConversionMayMultiplyTheFrames) {
    struct Case {
        double input, output;
        const char *refusal; // empty when accepted
    };
    // The limit is a sixteenfold increase, with the lowest rate rounded up: 16000 / 16 gives 1000,
    // which is accepted while 999 is not, and 44100 / 16 is 2756.25, reported as 2757.
    const Case cases[] = {
        {1, 16000, "The audio's sample rate of 1 Hz is too low: at least 1000 Hz is needed"},
        {999, 16000, "The audio's sample rate of 999 Hz is too low: at least 1000 Hz is needed"},
        {1000, 16000, ""},
        {8000, 48000, ""},
        {48000, 16000, ""},
        {2000, 44100, "The audio's sample rate of 2000 Hz is too low: at least 2757 Hz is needed"},
    };
    for (const auto &test : cases) {
        std::string refusal;
        try {
            AudioFormatConverter::checkRateIncrease(test.input, test.output);
        } catch (const AudioError &error) {
            EXPECT_EQ(error.errorCode(), AudioErrorCode::invalidFormat);
            refusal = error.what();
        }
        EXPECT_EQ(refusal, test.refusal) << test.input << " Hz to " << test.output << " Hz";
    }
}

TEST(AudioPCMBuffer, RefusesUnusableFormatsAndSizesBeyondThirtyTwoBits) {
    EXPECT_FALSE(AudioPCMBuffer::make(AudioFormat::float32(0, 1), 10));
    EXPECT_FALSE(AudioPCMBuffer::make(AudioFormat::float32(16000, 0), 10));
    // 0x40000000 frames of four bytes make exactly 2^32 bytes, one more than a 32-bit size can
    // hold.
    EXPECT_FALSE(AudioPCMBuffer::make(AudioFormat::float32(16000, 1), 0x40000000u));
    auto buffer = AudioPCMBuffer::make(AudioFormat::float32(16000, 2), 4);
    ASSERT_TRUE(buffer);
    // The length may not exceed the capacity given to make, so code that loops up to frameLength
    // stays inside the allocated samples.
    EXPECT_THROW(buffer->setFrameLength(5), std::invalid_argument);
    // Asking for the wrong sample kind, or for a channel past the last one, gives null instead of
    // a pointer into other data.
    EXPECT_EQ(buffer->int16ChannelData(0), nullptr);
    EXPECT_EQ(buffer->floatChannelData(2), nullptr);
}

} // namespace
} // namespace sonvale::platform::audio

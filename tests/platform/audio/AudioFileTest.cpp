/*
 * Generates audio files in a temporary folder, reads them back through AudioFile and compares the
 * result with the samples that went in. Float WAV files must come back bit for bit, while files
 * encoded by ffmpeg are judged by duration and loudness, since lossy codecs change the samples.
 * Reading goes through readAll, which drains a file from its current position, so each check opens
 * a new AudioFile. The remaining tests cover files that cannot be opened, a file without frames
 * and a buffer of the wrong format.
 */
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioError.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"

#include "support/AudioFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

namespace sonvale::platform::audio {
namespace {

using testing::TemporaryDirectory;

// Every frame of the file, channel by channel, read in chunks of `chunk` frames.
std::vector<std::vector<float>> readAll(AudioFile &file, std::uint32_t chunk) {
    const AudioFormat &format = file.processingFormat();
    auto buffer = AudioPCMBuffer::make(format, chunk);
    std::vector<std::vector<float>> channels(format.channelCount);
    // Only a read that yields no frames ends the loop; a short read does not. With 10000 frames
    // and a chunk of 4096 the reads give 4096, 4096, 1808 and then 0.
    for (;;) {
        file.read(*buffer, chunk);
        if (buffer->frameLength() == 0)
            return channels;
        // The samples are taken as consecutive floats from each channel's pointer, which holds
        // only while the processing format is not interleaved.
        for (std::uint32_t c = 0; c < format.channelCount; ++c)
            channels[c].insert(channels[c].end(), buffer->floatChannelData(c),
                               buffer->floatChannelData(c) + buffer->frameLength());
    }
}

double rms(const std::vector<float> &samples) {
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    // An empty channel counts as silence instead of dividing zero by zero.
    return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

TEST(AudioFile, ReadsFloatWavSampleForSampleInAnyChunking) {
    TemporaryDirectory dir;
    const auto left = testing::sineWave(440, 44100, 10000);
    const auto right = testing::sineWave(1000, 44100, 10000, 0.25f);
    testing::writeFloatWav(dir / "a.wav", 44100, 2, testing::interleave({left, right}));

    // The sizes cover single frames, a size that leaves a remainder (30 reads of 333 and one of
    // 10), a common block size and a buffer larger than the whole file.
    for (std::uint32_t chunk : {1u, 333u, 4096u, 20000u}) {
        AudioFile file(dir / "a.wav");
        EXPECT_EQ(file.processingFormat(), AudioFormat::float32(44100, 2));
        EXPECT_EQ(file.length(), 10000);
        const auto channels = readAll(file, chunk);
        EXPECT_EQ(channels[0], left) << chunk;
        EXPECT_EQ(channels[1], right) << chunk;
        EXPECT_EQ(file.framePosition(), 10000);
    }
}

TEST(AudioFile, DecodesCompressedFormatsAndTheAudioOfVideoRecordings) {
    TemporaryDirectory dir;
    const auto tone = testing::sineWave(440, 48000, 48000);
    testing::writeFloatWav(dir / "source.wav", 48000, 2, testing::interleave({tone, tone}));
    struct Case {
        const char *name;
        std::vector<std::string> encode;
    };
    const std::vector<Case> cases{
        {"a.mp3", {"-c:a", "libmp3lame"}},
        {"a.opus", {"-c:a", "libopus"}},
        {"a.m4a", {"-c:a", "aac"}},
        {"a.flac", {}},
        {"u8.wav", {"-c:a", "pcm_u8"}},
        {"s32.wav", {"-c:a", "pcm_s32le"}},
        {"f64.wav", {"-c:a", "pcm_f64le"}},
        {"a.aiff", {}},
        {"a.ogg", {"-c:a", "libvorbis"}},
        {"a.mkv", {"-f", "lavfi", "-i", "color=size=16x16:rate=5:duration=1", "-c:v", "mpeg4", "-c:a", "flac"}},
        {"a.mp4", {"-f", "lavfi", "-i", "color=size=16x16:rate=5:duration=1", "-c:v", "mpeg4", "-c:a", "aac"}},
        {"a.webm", {"-f", "lavfi", "-i", "color=size=16x16:rate=5:duration=1", "-c:v", "libvpx", "-c:a", "libopus"}},
    };
    for (const auto &test : cases) {
        std::vector<std::string> arguments{"-i", (dir / "source.wav").string()};
        arguments.insert(arguments.end(), test.encode.begin(), test.encode.end());
        arguments.push_back((dir / test.name).string());
        // A case that ffmpeg cannot encode is skipped, so a build without one of these encoders
        // does not fail the test.
        if (!testing::runFfmpeg(arguments))
            continue;
        AudioFile file(dir / test.name);
        EXPECT_EQ(file.processingFormat().channelCount, 2u) << test.name;
        const auto channels = readAll(file, 4096);
        const double seconds = channels[0].size() / file.processingFormat().sampleRate;
        EXPECT_NEAR(seconds, 1.0, 0.05) << test.name;
        // A sine with a peak of 0.5 has an RMS of about 0.354. The tolerance leaves room for lossy
        // coding but not for a wrong sample scale.
        EXPECT_NEAR(rms(channels[0]), 0.5 / std::sqrt(2.0), 0.03) << test.name;
    }
}

TEST(AudioFile, RefusesWhatIsNotAReadableAudioFile) {
    TemporaryDirectory dir;
    std::ofstream(dir / "notes.txt") << "not audio at all\n";
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0); // refused, never waited on
    // The constructor itself must throw for each of these, with the same error code, whether the
    // path is missing, plain text, a folder, a pipe, an endless device or a URL.
    for (const auto &path : {dir / "missing.wav", dir / "notes.txt", dir.path(), dir / "pipe.wav",
                             std::filesystem::path("/dev/zero"), std::filesystem::path("http://127.0.0.1:9/a.wav")}) {
        try {
            AudioFile file(path);
            ADD_FAILURE() << "opened " << path;
        } catch (const AudioError &error) {
            EXPECT_EQ(error.errorCode(), AudioErrorCode::fileOpenFailed) << path;
            EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
        }
    }
}

TEST(AudioFile, AFileWithoutFramesReadsAsEmpty) {
    TemporaryDirectory dir;
    testing::writeFloatWav(dir / "empty.wav", 16000, 1, {});
    AudioFile file(dir / "empty.wav");
    // Index 0 exists even without frames, because readAll sizes its channel list from the format
    // before the first read.
    EXPECT_TRUE(readAll(file, 100)[0].empty());
}

TEST(AudioFile, ReadRefusesABufferInAnotherFormat) {
    TemporaryDirectory dir;
    testing::writeFloatWav(dir / "a.wav", 16000, 1, testing::sineWave(100, 16000, 100));
    AudioFile file(dir / "a.wav");
    // Only the sample rate differs from the file's format, so that difference alone must be enough
    // for a refusal.
    auto buffer = AudioPCMBuffer::make(AudioFormat::float32(8000, 1), 100);
    EXPECT_THROW(file.read(*buffer, 100), AudioError);
}

} // namespace
} // namespace sonvale::platform::audio

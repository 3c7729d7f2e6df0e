/*
 * Checks SourceCapture from the opening of a source to the delivery of its audio, using a
 * PulseTestServer with a microphone and a speaker. A request built by requestFor goes to the
 * constructor, which starts the capture or throws CaptureError; buffers then reach a callback,
 * usually that of a Recording. The test thread waits on the Recording for enough frames and
 * measures loudness or pitch from the samples. Recording is declared before the capture in these
 * tests, so it is destroyed after it and the callback's pointer stays valid.
 */
#include "platform/capture/SourceCapture.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/capture/CaptureError.hpp"
#include "support/AudioFixtures.hpp"
#include "support/Patience.hpp"
#include "support/pulse/PulseTestServer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace sonvale::platform::capture {
namespace {

using sonvale::testing::PulseTestServer;
using namespace std::chrono_literals;

// Keeps what a capture delivers, channel 0 joined up, and lets the test wait for an amount of it.
class Recording {
public:
    // The returned function holds `this`, so the Recording must stay in place and outlive whatever
    // may still call it.
    BufferCallback callback() {
        return [this](const audio::AudioPCMBuffer &buffer) {
            // Buffers arrive while the test thread reads or waits, so the three fields change
            // together under one lock.
            std::lock_guard lock(mutex_);
            formats_.push_back(buffer.format());
            const float *samples = buffer.floatChannelData(0);
            // Copies the samples out, one per frame, so that nothing here depends on the buffer
            // once the callback returns. Taking a single channel makes samples_.size() a frame
            // count for stereo too.
            samples_.insert(samples_.end(), samples, samples + buffer.frameLength());
            ++buffers_;
            arrived_.notify_all();
        };
    }

    // True once at least `frames` frames have arrived within a few seconds.
    bool waitFor(std::size_t frames) {
        std::unique_lock lock(mutex_);
        // The size is tested under the lock before and after waiting, so frames that came earlier
        // count and a stray wake-up does no harm. On timeout the result is that of a last test.
        return arrived_.wait_for(lock, sonvale::testing::kPatience, [&] { return samples_.size() >= frames; });
    }

    std::vector<float> samples() const {
        // Returns a copy made under the lock, since a later buffer may reallocate the vector.
        std::lock_guard lock(mutex_);
        return samples_;
    }
    std::size_t buffers() const {
        std::lock_guard lock(mutex_);
        return buffers_;
    }
    std::vector<audio::AudioFormat> formats() const {
        std::lock_guard lock(mutex_);
        return formats_;
    }
    // Drops the samples alone; the formats and the buffer count keep covering the whole recording.
    void clear() {
        std::lock_guard lock(mutex_);
        samples_.clear();
    }

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<float> samples_;
    std::vector<audio::AudioFormat> formats_;
    std::size_t buffers_ = 0;
};

// Root mean square, summed in double to limit rounding over long recordings: {0.5, -0.5} gives
// sqrt(0.5 / 2) = 0.5. Empty input gives 0 instead of dividing by zero.
double rms(const std::vector<float> &samples) {
    double sum = 0;
    for (float sample : samples)
        sum += double(sample) * sample;
    return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

// The frequency of a tone from its rising zero crossings.
double toneFrequency(const std::vector<float> &samples, double sampleRate) {
    // Counts steps from below zero to zero or above, one per period of a clean tone. With 220
    // rises in 24000 samples at 48000 Hz the result is 220 * 48000 / 24000 = 440. The samples must
    // not be empty, as their number is the divisor.
    std::size_t rises = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        rises += samples[i - 1] < 0 && samples[i] >= 0;
    return rises * sampleRate / samples.size();
}

CaptureRequest requestFor(CaptureSource source) {
    CaptureRequest request;
    request.source = source;
    request.clientName = "capture test";
    request.streamName = "test stream";
    return request;
}

TEST(SourceCapture, DeliversTheDefaultInputAsFloatBuffersAtItsOwnFormat) {
    SKIP_WITHOUT_PULSE_SERVER();
    PulseTestServer pulse;
    Recording recording;
    SourceCapture capture(requestFor(CaptureSource::defaultSource), recording.callback());

    EXPECT_EQ(capture.sourceName(), "microphone");
    EXPECT_EQ(capture.format(), audio::AudioFormat::float32(48000, 1));
    // Half a second of audio. One crossing more or less then shifts the measured pitch by 2 Hz,
    // well inside the tolerance of 20 below.
    ASSERT_TRUE(recording.waitFor(48000 / 2));
    capture.stop();
    for (const auto &format : recording.formats())
        EXPECT_EQ(format, audio::AudioFormat::float32(48000, 1));
    const auto samples = recording.samples();
    EXPECT_GT(rms(samples), 0.01);
    EXPECT_NEAR(toneFrequency(samples, 48000), 440, 20);
}

TEST(SourceCapture, HearsWhatIsPlayedToTheDefaultOutput) {
    SKIP_WITHOUT_PULSE_SERVER();
    PulseTestServer pulse;
    Recording recording;
    SourceCapture capture(requestFor(CaptureSource::defaultSinkMonitor), recording.callback());
    EXPECT_EQ(capture.sourceName(), "speaker.monitor");
    EXPECT_EQ(capture.format(), audio::AudioFormat::float32(48000, 2));

    ASSERT_TRUE(recording.waitFor(4800));
    // Silence is checked before the player starts, so the later rise in loudness can be put down
    // to the tone.
    EXPECT_LT(rms(recording.samples()), 1e-4) << "the output plays nothing yet";

    sonvale::testing::TemporaryDirectory directory;
    const auto tone = directory / "tone.wav";
    sonvale::testing::writeFloatWav(tone, 48000, 1, sonvale::testing::sineWave(1000, 48000, 48000));
    auto player = pulse.startClient({"paplay", "--latency-msec=50", "-d", "speaker", tone.string()});
    // Wait for the tone to reach the monitor: the rms of the recent audio rises.
    const auto deadline = std::chrono::steady_clock::now() + sonvale::testing::kPatience;
    double loudness = 0;
    while (loudness < 0.1 && std::chrono::steady_clock::now() < deadline) {
        // Starts afresh each round, so the rms covers about the latest tenth of a second; earlier
        // silence would otherwise pull it down.
        recording.clear();
        ASSERT_TRUE(recording.waitFor(4800));
        loudness = rms(recording.samples());
    }
    EXPECT_GT(loudness, 0.1);
}

TEST(SourceCapture, NothingArrivesAfterStop) {
    SKIP_WITHOUT_PULSE_SERVER();
    PulseTestServer pulse;
    Recording recording;
    SourceCapture capture(requestFor(CaptureSource::defaultSource), recording.callback());
    ASSERT_TRUE(recording.waitFor(4800));
    capture.stop();
    // Read after stop() has returned: a buffer delivered during the call is allowed, one that
    // comes later is not.
    const auto delivered = recording.buffers();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(recording.buffers(), delivered);
    // A second stop must be harmless.
    capture.stop();
}

TEST(SourceCapture, KeepsDeliveringAfterACallbackThrows) {
    SKIP_WITHOUT_PULSE_SERVER();
    PulseTestServer pulse;
    Recording recording;
    auto keep = recording.callback();
    bool thrown = false;
    SourceCapture capture(requestFor(CaptureSource::defaultSource), [&](const audio::AudioPCMBuffer &buffer) {
        if (!thrown) {
            // Set before throwing, so the first buffer is lost and later ones pass through to
            // `keep`. The 4800 frames awaited below can therefore come only from deliveries after
            // the exception.
            thrown = true;
            throw std::runtime_error("track refused a buffer");
        }
        keep(buffer);
    });
    EXPECT_TRUE(recording.waitFor(4800));
}

TEST(SourceCapture, NamesTheStepThatFailed) {
    SKIP_WITHOUT_PULSE_SERVER();
    struct Case {
        const char *name;
        // Empty means no server is started; otherwise the two options say whether it has a speaker
        // and a microphone, in that order.
        std::optional<PulseTestServer::Options> server;
        CaptureSource source;
        CaptureFailure failure;
        const char *cause;
    };
    const Case cases[] = {
        {"no server", std::nullopt, CaptureSource::defaultSource, CaptureFailure::connect, "no sound server answers"},
        {"no server, call", std::nullopt, CaptureSource::defaultSinkMonitor, CaptureFailure::connect,
         "no sound server answers"},
        // The server then offers the speaker's monitor as its default source.
        {"no input", PulseTestServer::Options{true, false}, CaptureSource::defaultSource, CaptureFailure::noDevice,
         "no input device"},
        {"no output", PulseTestServer::Options{false, true}, CaptureSource::defaultSinkMonitor,
         CaptureFailure::noDevice, "no sound output to record"},
        {"no devices", PulseTestServer::Options{false, false}, CaptureSource::defaultSource, CaptureFailure::noDevice,
         "no input device"},
    };
    for (const auto &testCase : cases) {
        sonvale::testing::TemporaryDirectory nowhere;
        // Optional because each case sets up either this address or a server. Both are declared
        // inside the loop, so nothing carries over to the next case.
        std::optional<sonvale::testing::ScopedEnvironment> noServer;
        std::unique_ptr<PulseTestServer> pulse;
        if (testCase.server)
            pulse = std::make_unique<PulseTestServer>(*testCase.server);
        else
            noServer.emplace("PULSE_SERVER", "unix:" + (nowhere / "socket").string());
        bool called = false;
        try {
            SourceCapture capture(requestFor(testCase.source), [&](const audio::AudioPCMBuffer &) { called = true; });
            ADD_FAILURE() << testCase.name << ": started";
        } catch (const CaptureError &error) {
            EXPECT_EQ(error.failure(), testCase.failure) << testCase.name << ": " << error.what();
            // A missing device must carry a non-zero status as well, even where the server itself
            // answered.
            EXPECT_NE(error.status(), 0) << testCase.name;
            EXPECT_EQ(error.cause(), testCase.cause) << testCase.name;
        }
        // A capture that fails to start must not have delivered a buffer first.
        EXPECT_FALSE(called) << testCase.name;
    }
}

} // namespace
} // namespace sonvale::platform::capture

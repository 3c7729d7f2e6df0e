/*
 * Runs the microphone and call audio captures against a private PulseAudio server that each test
 * sets up as it needs. Captured buffers arrive in a FeedProbe, which the test polls until enough
 * have come or its patience ends. The remaining tests take the server or a device away and check
 * the error or the warning line that results.
 */
#include "ombrel-listen/AudioCaptureError.hpp"
#include "ombrel-listen/Listen.hpp"
#include "ombrel-listen/Mic.hpp"
#include "ombrel-listen/SystemAudio.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "support/AudioFixtures.hpp"
#include "support/Patience.hpp"
#include "support/pulse/PulseTestServer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace ombrel {
namespace {

using sonvale::platform::audio::AudioPCMBuffer;
using sonvale::testing::PulseTestServer;
using namespace std::chrono_literals;

// Counts buffers and keeps the loudest sample seen, as a track would receive them.
struct FeedProbe {
    // Atomic, because buffers arrive on another thread while the test reads these values.
    std::atomic<int> buffers{0};
    std::atomic<float> peak{0};
    // Guards the format, which is too large to be read whole without a lock.
    std::mutex mutex;
    sonvale::platform::audio::AudioFormat format;

    CaptureFeed feed() {
        // The feed points back to this probe, so the probe must outlive the capture; the tests
        // declare it first.
        return [this](const AudioPCMBuffer &buffer) {
            {
                std::lock_guard lock(mutex);
                format = buffer.format();
            }
            // Looks at channel 0 alone and keeps the running maximum. Reading and storing the peak
            // are separate steps, which relies on one buffer being handled at a time.
            float loudest = peak;
            for (std::uint32_t frame = 0; frame < buffer.frameLength(); ++frame)
                loudest = std::max(loudest, std::fabs(buffer.sampleAsFloat(0, frame)));
            peak = loudest;
            // Counted last, so that a test that sees the new count also finds this buffer's peak
            // and format in place.
            ++buffers;
        };
    }

    // The answer comes from the count itself and not from the clock, so a buffer that arrives just
    // at the deadline still counts.
    bool waitForBuffers(int count, std::chrono::milliseconds timeout = sonvale::testing::kPatience) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (buffers < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return buffers >= count;
    }
};

// Clears the process-wide pause flag whatever the test does with it.
struct PauseGuard {
    // Works on an early return from a failed ASSERT as well; a flag left set would starve the
    // tests that follow.
    ~PauseGuard() { paused = false; }
};

TEST(Mic, FeedsBuffersFromTheDefaultInputAndDropsThemWhilePaused) {
    SKIP_WITHOUT_PULSE_SERVER();
    PulseTestServer pulse;
    PauseGuard pauseGuard;
    FeedProbe probe;
    Mic mic;
    mic.start(probe.feed());
    ASSERT_TRUE(probe.waitForBuffers(3));
    EXPECT_GT(probe.peak.load(), 0.01f) << "the virtual microphone plays a tone";
    {
        std::lock_guard lock(probe.mutex);
        EXPECT_EQ(probe.format, sonvale::platform::audio::AudioFormat::float32(48000, 1));
    }

    paused = true;
    std::this_thread::sleep_for(200ms); // a buffer on its way when the pause came may still arrive
    // The baseline is taken after the grace period; from here on, not one more buffer may come.
    const int beforePause = probe.buffers;
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(probe.buffers, beforePause);

    paused = false;
    EXPECT_TRUE(probe.waitForBuffers(beforePause + 2)) << "capture went on while paused";
    mic.stop();
}

TEST(Mic, SaysNoMicrophoneWithoutAServerOrAnInputDevice) {
    SKIP_WITHOUT_PULSE_SERVER();
    sonvale::testing::TemporaryDirectory nowhere;
    // The first pass points PULSE_SERVER at a socket path where nothing listens, the second runs a
    // server with a speaker but no input. Both must end in the same error. The optional and the
    // pointer live for one pass, so neither setup reaches into the next.
    for (const bool withServer : {false, true}) {
        std::optional<sonvale::testing::ScopedEnvironment> noServer;
        std::unique_ptr<PulseTestServer> pulse;
        if (withServer)
            pulse = std::make_unique<PulseTestServer>(
                PulseTestServer::Options{.withSpeaker = true, .withMicrophone = false});
        else
            noServer.emplace("PULSE_SERVER", "unix:" + (nowhere / "socket").string());
        Mic mic;
        try {
            mic.start([](const AudioPCMBuffer &) {});
            ADD_FAILURE() << "started without a microphone";
        } catch (const AudioCaptureError &error) {
            EXPECT_STREQ(error.what(), "No microphone");
            EXPECT_EQ(error.code(), 2);
        }
        // Stopping after a failed start has to be harmless.
        mic.stop();
    }
}

TEST(SystemAudio, FeedsWhatIsPlayedToTheDefaultOutput) {
    SKIP_WITHOUT_PULSE_SERVER();
    PulseTestServer pulse;
    FeedProbe probe;
    SystemAudio call;
    ASSERT_TRUE(startCallAudioOrWarn(call, probe.feed()));
    // A buffer must come even while nothing plays: silence is delivered as samples near zero, not
    // as a pause in the feed.
    ASSERT_TRUE(probe.waitForBuffers(1));
    EXPECT_LT(probe.peak.load(), 1e-4f) << "nothing plays yet";

    sonvale::testing::TemporaryDirectory directory;
    const auto tone = directory / "tone.wav";
    // The tone is 44.1 kHz mono, yet the format expected at the end is 48 kHz stereo: what is
    // captured is the output's mix, not the player's stream.
    sonvale::testing::writeFloatWav(tone, 44100, 1, sonvale::testing::sineWave(880, 44100, 44100));
    auto player = pulse.startClient({"paplay", tone.string()});
    const auto deadline = std::chrono::steady_clock::now() + sonvale::testing::kPatience;
    // The peak never falls, so polling cannot miss a tone that has already ended.
    while (probe.peak < 0.1f && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_GT(probe.peak.load(), 0.1f);
    call.stop();
    std::lock_guard lock(probe.mutex);
    EXPECT_EQ(probe.format, sonvale::platform::audio::AudioFormat::float32(48000, 2));
}

// What startCallAudioOrWarn writes to standard output when the call's audio cannot start.
std::string warningsOfStart() {
    SystemAudio call;
    ::testing::internal::CaptureStdout();
    // Output is captured around the start alone, and a start that succeeds fails the calling test.
    const bool started = startCallAudioOrWarn(call, [](const AudioPCMBuffer &) {});
    auto output = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(started);
    call.stop();
    return output;
}

TEST(SystemAudio, WarnsOnceAndGoesOnWithoutAServerOrAnOutput) {
    SKIP_WITHOUT_PULSE_SERVER();
    {
        PulseTestServer microphoneOnly({.withSpeaker = false, .withMicrophone = true});
        // The comparison covers the entire output, so a second warning or other text would fail it
        // too.
        EXPECT_EQ(warningsOfStart(),
                  "{\"message\":\"Couldn't set up call audio (5): no sound output to record\",\"type\":\"warn\"}\n");
    }
    sonvale::testing::TemporaryDirectory nowhere;
    sonvale::testing::ScopedEnvironment noServer("PULSE_SERVER", "unix:" + (nowhere / "socket").string());
    // With no server to reach, the problem is reported as a refusal (6) and not as a failed setup
    // (5) like above.
    EXPECT_EQ(warningsOfStart(), "{\"message\":\"Couldn't listen to the call's audio (6). Allow Ombrel under System "
                                 "Audio Recording in Privacy & Security.\",\"type\":\"warn\"}\n");
}

} // namespace
} // namespace ombrel

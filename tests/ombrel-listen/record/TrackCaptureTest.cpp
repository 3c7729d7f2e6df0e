#include "ombrel-listen/Track.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/speech/ScriptedSpeechRecognizer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace ombrel {
namespace {

using sonvale::platform::audio::AudioFormat;
using sonvale::platform::audio::AudioPCMBuffer;

TEST(TrackCapture, KeepsEveryFrameOfASoundServersUnevenBuffers) {
    // The sound server hands out its audio in pieces of any size: runs of a few frames between full
    // blocks. The resampler then holds the small pieces back and gives out more than one block's worth
    // at once, which must all reach the file all the same.
    sonvale::testing::TemporaryDirectory directory;
    const sonvale::testing::ScriptedSpeech speech({});
    Track track("them", directory / "them.wav", "en-US", speech.factory(), [](const nlohmann::json &) {});
    Track::keepFiles({&track});
    track.start();
    std::int64_t capturedFrames = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::uint32_t frames = i % 2 ? 941 + static_cast<std::uint32_t>(i % 19) : 1 + i % 7;
        auto buffer = AudioPCMBuffer::make(AudioFormat::float32(48000, 2), frames);
        buffer->setFrameLength(frames);
        for (std::uint32_t c = 0; c < 2; ++c)
            for (std::uint32_t f = 0; f < frames; ++f)
                buffer->floatChannelData(c)[f] = 0.2f * std::sin(0.05f * static_cast<float>(capturedFrames + f));
        capturedFrames += frames;
        track.feed(*buffer);
    }
    track.finish();

    // Only the resampler's latency, some hundred frames, may stay behind.
    const double expected = capturedFrames / 3.0;
    const auto written = sonvale::platform::audio::AudioFile(directory / "them.wav").length();
    EXPECT_LE(written, expected + 1);
    EXPECT_GE(written, expected - 1200) << "of " << expected;
}

} // namespace
} // namespace ombrel

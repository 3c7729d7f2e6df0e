/*
 * Drives a Track through its life: construct, keepFiles, start, feed, finish. Audio fed in goes
 * two ways, into a WAV file and to a speech recognizer, and the tests compare both ends with the
 * events collected in the log. Mostly a scripted recognizer supplies results or failures on cue;
 * the last test uses Pocketsphinx on synthesized speech. Two tests limit the file size to see what
 * a failing recording does before and after its file is kept.
 */
#include "ombrel-listen/Track.hpp"

#include "Sonvale/Shared/AudioConverter.hpp"
#include "ombrel-listen/TrackError.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/speech/PocketsphinxRecognizer.hpp"
#include "support/CallbackLog.hpp"
#include "support/FileSizeCap.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/speech/ScriptedSpeechRecognizer.hpp"
#include "support/speech/SpeechFixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <limits>

namespace ombrel {
namespace {

using nlohmann::json;
using sonvale::platform::audio::AudioFormat;
using sonvale::platform::audio::AudioPCMBuffer;
using sonvale::testing::ScriptedSpeech;

// Collects the events a track emits, from whichever thread.
using EventLog = sonvale::testing::CallbackLog<json>;

// A captured buffer of `frames` float frames at `rate`, every channel carrying the same ramp.
AudioPCMBuffer captured(double rate, std::uint32_t channels, std::uint32_t frames) {
    // The ramp repeats after 100 frames and climbs from 0 to 0.2475, so the samples are neither
    // silent nor near full scale.
    auto buffer = AudioPCMBuffer::make(AudioFormat::float32(rate, channels), frames);
    buffer->setFrameLength(frames);
    for (std::uint32_t c = 0; c < channels; ++c)
        for (std::uint32_t i = 0; i < frames; ++i)
            buffer->floatChannelData(c)[i] = 0.25f * static_cast<float>(i % 100) / 100.0f;
    return std::move(*buffer);
}

// Goes through the audio reader, so the header has to be readable as well as the length right.
std::int64_t wavFrames(const std::filesystem::path &path) {
    return sonvale::platform::audio::AudioFile(path).length();
}

// Builds the whole expected event; comparing complete objects also catches a missing or an
// additional key.
json event(const char *type, const std::string &who, const std::string &text, double start, double end) {
    return {{"type", type}, {"who", who}, {"text", text}, {"start", start}, {"end", end}};
}

// The order of the members matters: wav_ is built from directory_, so the directory must be
// declared first. A track made in a test body is destroyed before the log and the directory it
// uses.
class TrackTest : public ::testing::Test {
protected:
    // Returns a track whose file is already kept under its final name, ready for start(). A test
    // that needs the time before keepFiles has to construct its tracks itself.
    std::unique_ptr<Track> makeTrack(const ScriptedSpeech &speech, const std::string &who = "me") {
        auto track = std::make_unique<Track>(who, wav_, "en-US", speech.factory(), log_.handler());
        Track::keepFiles({track.get()});
        return track;
    }

    sonvale::testing::TemporaryDirectory directory_;
    std::filesystem::path wav_ = directory_ / "me.wav";
    EventLog log_;
};

TEST_F(TrackTest, DropsBlankResultsAndCountsOnlyFinalLinesWithText) {
    const double infinite = std::numeric_limits<double>::infinity();
    // The three scripted steps go with the three buffers fed below, and the second list holds what
    // arrives at the finish. The blank partial and the blank final are dropped, leaving one
    // partial and two lines. Text is trimmed, times come out in hundredths (0.1234 becomes 0.12,
    // 0.555 becomes 0.56), and an infinite start, which JSON has no number for, becomes 0.
    const ScriptedSpeech speech({ScriptedSpeech::says({ScriptedSpeech::result("hel", 0.1, 0.3, false),
                                                       ScriptedSpeech::result(" \n ", 0.1, 0.4, false)}),
                                 ScriptedSpeech::says({ScriptedSpeech::result("  hello world\n", 0.1234, 0.555, true)}),
                                 ScriptedSpeech::says({ScriptedSpeech::result(" \t\r\n", 0.6, 0.9, true)})},
                                {ScriptedSpeech::result("bye", infinite, 2.0, true)});
    auto track = makeTrack(speech);
    track->start();
    for (int i = 0; i < 3; ++i)
        track->feed(captured(16000, 1, 1600));
    track->finish();

    EXPECT_EQ(log_.reports(),
              (std::vector<json>{event("partial", "me", "hel", 0.1, 0.3),
                                 event("line", "me", "hello world", 0.12, 0.56), event("line", "me", "bye", 0, 2.0)}));
    // The partial "hel" and the blank final are not counted, which leaves "hello world" and "bye".
    EXPECT_EQ(track->lines(), 2);
}

TEST_F(TrackTest, AFailingResultStreamWarnsOnceAndReportsNothingAfterwards) {
    // The failure sits between two good results, so the test sees that the line before it is
    // reported and counted, while the later step and the closing result stay silent.
    const ScriptedSpeech speech({ScriptedSpeech::says({ScriptedSpeech::result("one", 0, 0.1, true)}),
                                 ScriptedSpeech::fails("decoder broke"),
                                 ScriptedSpeech::says({ScriptedSpeech::result("never", 0.2, 0.3, true)})},
                                {ScriptedSpeech::result("nor this", 0.3, 0.4, true)});
    auto track = makeTrack(speech, "them");
    track->start();
    for (int i = 0; i < 4; ++i)
        track->feed(captured(16000, 1, 1600));
    track->finish();

    EXPECT_EQ(log_.reports(),
              (std::vector<json>{event("line", "them", "one", 0, 0.1),
                                 {{"type", "warn"}, {"message", "them transcription stopped: decoder broke"}}}));
    EXPECT_EQ(track->lines(), 1);
    // The recording itself goes on.
    EXPECT_EQ(wavFrames(wav_), 4 * 1600);
}

TEST_F(TrackTest, ATrackNeverFedLeavesAValidEmptyWavFile) {
    const ScriptedSpeech speech({});
    auto track = makeTrack(speech);
    track->start();
    track->finish();
    EXPECT_TRUE(log_.reports().empty());
    EXPECT_EQ(track->lines(), 0);
    EXPECT_EQ(std::filesystem::file_size(wav_), 44u); // a complete header and no samples
    const sonvale::platform::audio::AudioFile file(wav_);
    EXPECT_EQ(file.length(), 0);
    // No buffer ever told the track a format, so 16 kHz mono is the track's own choice for the
    // file.
    EXPECT_EQ(file.processingFormat().sampleRate, 16000);
    EXPECT_EQ(file.processingFormat().channelCount, 1u);
}

TEST_F(TrackTest, ConvertsEveryCaptureFormatIntoTheFileAndTheRecognizerAlike) {
    const ScriptedSpeech speech({});
    auto track = makeTrack(speech);
    track->start();
    // A microphone's 4096 frames at 48 kHz stereo, then the capture format changes mid-recording.
    for (int i = 0; i < 10; ++i)
        track->feed(captured(48000, 2, 4096));
    for (int i = 0; i < 5; ++i)
        track->feed(captured(44100, 1, 4410));
    track->finish();

    // Looks at what the recognizer received: the format must stay the track's own across the
    // change from 48 kHz stereo to 44.1 kHz mono.
    const auto fed = speech.fed();
    for (const auto &format : fed.formats)
        EXPECT_EQ(format, track->format());
    EXPECT_EQ(fed.requests.at(0).volatileResults, true);
    // Each capture format's resampler keeps its latency (some hundred frames) in hand; everything else
    // arrives, and nothing twice.
    const double expected = 10 * 4096 / 3.0 + 5 * 1600;
    // At 16 kHz, 4096 frames of 48 kHz shrink to a third and 4410 frames of 44.1 kHz, a tenth of a
    // second, to 1600. That makes 13653.3 + 8000 = 21653.3 frames; the upper bound allows one for
    // rounding, the lower 1200 for what the two resamplers hold back.
    EXPECT_LE(fed.frames, expected + 1);
    EXPECT_GE(fed.frames, expected - 1200);
    // This one is exact: whatever the resamplers hold back, the file and the recognizer must get
    // the same number of frames.
    EXPECT_EQ(wavFrames(wav_), fed.frames);
}

TEST_F(TrackTest, RefusesALocaleWithoutASpeechFormat) {
    const ScriptedSpeech speech({});
    try {
        // The constructor itself must throw, before there is a track to keep or start.
        Track track("me", wav_, "de-DE", speech.factory(), log_.handler());
        FAIL() << "a track was made without a speech format";
    } catch (const TrackError &error) {
        EXPECT_STREQ(error.what(), "No audio format for speech");
        EXPECT_EQ(error.domain(), "ombrel");
        EXPECT_EQ(error.code(), 1);
    }
}

using sonvale::testing::FileSizeCap;

TEST_F(TrackTest, WarnsOnceWhenTheRecordingFileStopsTakingAudio) {
    const ScriptedSpeech speech({});
    auto track = makeTrack(speech);
    track->start();
    {
        // The 8 buffers make 12800 samples, too many for a cap of 8000 even at one byte each, so
        // writing fails partway. The cap ends with this block, before finish() runs.
        const FileSizeCap cap(8000);
        for (int i = 0; i < 8; ++i)
            track->feed(captured(16000, 1, 1600));
    }
    track->finish();

    const auto events = log_.reports();
    // An assertion that stops the test, because the lines below read the first event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], "warn");
    const std::string message = events[0]["message"];
    // rfind from position 0 can match nowhere but at the start, so this is a prefix test. The rest
    // of the message, the system's reason, is left open.
    EXPECT_EQ(message.rfind("me recording to file failed: ", 0), 0u) << message;
    EXPECT_NE(message.find(wav_.string()), std::string::npos) << message;
    // The transcription still heard everything.
    EXPECT_EQ(speech.fed().frames, 8 * 1600);
}

// A file that stops taking audio before the recording has begun (a nearly full disk) must not replace
// an earlier recording: keeping the files fails with the write's cause, the earlier files stay whole, no
// warning comes first, and the dropped tracks leave nothing behind.
TEST_F(TrackTest, AFileThatFailedBeforeItIsKeptKeepsNeitherFile) {
    const auto themWav = directory_ / "them.wav";
    // These stand for earlier recordings under the final names. The new tracks must leave them
    // alone until keepFiles succeeds.
    std::ofstream(wav_) << "what I said earlier";
    std::ofstream(themWav) << "what they said earlier";
    const ScriptedSpeech mySpeech({});
    const ScriptedSpeech theirSpeech({});
    // Constructed directly, since makeTrack would keep the file at once and skip the very stage
    // under test.
    auto me = std::make_unique<Track>("me", wav_, "en-US", mySpeech.factory(), log_.handler());
    auto them = std::make_unique<Track>("them", themWav, "en-US", theirSpeech.factory(), log_.handler());
    me->start();
    them->start();
    {
        // Just one of the two tracks gets audio and fails. The other file is healthy, which shows
        // that keepFiles takes both or neither.
        const FileSizeCap cap(8000);
        for (int i = 0; i < 8; ++i)
            me->feed(captured(16000, 1, 1600));
    }
    try {
        Track::keepFiles({me.get(), them.get()});
        ADD_FAILURE() << "a failed file was kept";
    } catch (const std::exception &error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("Couldn't write to WAV file " + wav_.string() + ": ", 0), 0u) << message;
    }
    me->finish();
    them->finish();
    // The message after << is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(log_.reports().empty()) << log_.reports().front().dump();
    // The tracks must be gone before the directory is counted, as dropping them is what removes
    // their unkept files.
    me.reset();
    them.reset();
    std::ifstream mine(wav_);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "what I said earlier");
    std::ifstream theirs(themWav);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(theirs), {}), "what they said earlier");
    // The two are the earlier recordings themselves.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory_.path()), {}), 2) << "no hidden file left";
}

TEST_F(TrackTest, TranscribesSpokenSentencesIntoLinesAtTheirPlaceInTheFile) {
    const std::vector<std::string> sentences{"hello world", "the quick brown fox jumps over the lazy dog"};
    const auto clip = sonvale::testing::speakSentences(sentences);
    // Without speech the loop below would feed nothing, and the test would fail later with a less
    // telling message.
    ASSERT_FALSE(clip.samples.empty());
    // Captured the way a microphone delivers it: 48 kHz, 4096 frames a buffer.
    const auto samples = sonvale::AudioConverter(48000).resample(clip.samples, clip.kSampleRate);

    sonvale::platform::speech::PocketsphinxConfig config;
    // The grammar is made from the spoken sentences, which is what makes an exact comparison of
    // the recognized text reasonable.
    config.jsgfGrammar = sonvale::testing::sentenceGrammar(sentences);
    config.volatileResults = true;
    // The factory holds its own copy of the config and makes a new recognizer from it on each
    // call.
    Track track(
        "me", wav_, "en-US",
        [config](const sonvale::platform::speech::SpeechRecognizerRequest &) {
            return std::make_unique<sonvale::platform::speech::PocketsphinxRecognizer>(config);
        },
        log_.handler());
    Track::keepFiles({&track});
    track.start();
    for (std::size_t offset = 0; offset < samples.size(); offset += 4096) {
        // The last buffer may be shorter: 10000 samples would go out as 4096, 4096 and 1808.
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(4096, samples.size() - offset));
        auto buffer = AudioPCMBuffer::make(AudioFormat::float32(48000, 1), frames);
        buffer->setFrameLength(frames);
        std::copy_n(samples.begin() + offset, frames, buffer->floatChannelData(0));
        track.feed(*buffer);
    }
    track.finish();

    // The kept file has 16000 frames a second, so this is its length on the same clock as the line
    // times.
    const double fileSeconds = wavFrames(wav_) / 16000.0;
    std::vector<std::string> lines;
    double previousEnd = 0;
    for (const auto &e : log_.reports()) {
        ASSERT_NE(e["type"], "warn") << e.dump();
        if (e["type"] != "line")
            continue;
        lines.push_back(e["text"]);
        // A line may begin exactly where the one before it ended, but not earlier, and none may
        // end after the file does.
        EXPECT_GE(e["start"].get<double>(), previousEnd) << e.dump();
        EXPECT_GE(e["end"].get<double>(), e["start"].get<double>()) << e.dump();
        EXPECT_LE(e["end"].get<double>(), fileSeconds) << e.dump();
        previousEnd = e["end"];
    }
    EXPECT_EQ(lines, sentences);
    EXPECT_EQ(track.lines(), 2);
}

} // namespace
} // namespace ombrel

/*
 * Runs the analyzer with a scripted recognizer, so that results, their order and failures are
 * known beforehand. Audio comes either from buffers pushed into a stream or from a whole file, and
 * results leave through the transcriber's queue, which drain() empties. A stream needs a fixed
 * order of calls: prepareToAnalyze(), start(), pushes, close(), then
 * finalizeAndFinishThroughEndOfInput(). A recognizer failure travels through the same queue and is
 * thrown by pop() once the earlier results have been taken.
 */
#include "platform/speech/SpeechAnalyzer.hpp"

#include "platform/audio/AudioError.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/speech/SpeechError.hpp"
#include "platform/speech/SpeechTranscriber.hpp"
#include "support/AudioFixtures.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/speech/ScriptedSpeechRecognizer.hpp"

#include <gtest/gtest.h>

namespace sonvale::platform::speech {
namespace {

using sonvale::testing::ScriptedSpeech;

audio::AudioPCMBuffer speechBuffer(std::uint32_t frames) {
    auto buffer = audio::AudioPCMBuffer::make(speechAudioFormat(), frames);
    buffer->setFrameLength(frames);
    return std::move(*buffer);
}

std::vector<SpeechRecognitionResult> drain(SpeechTranscriber &transcriber) {
    std::vector<SpeechRecognitionResult> results;
    // An empty pop() marks the end of the results. A failure leaves this loop as an exception, and
    // the results gathered so far are lost to the caller.
    while (auto result = transcriber.results().pop())
        results.push_back(*result);
    return results;
}

struct StreamAnalysis {
    explicit StreamAnalysis(const ScriptedSpeech &speech, bool volatileResults)
        : transcriber(std::make_shared<SpeechTranscriber>(
              "en-US", SpeechTranscriber::Options{.volatileResults = volatileResults, .audioTimeRange = true})),
          analyzer(transcriber, speech.factory()), input(std::make_shared<AnalyzerInputStream>()) {
        // start() throws unless a format has been prepared first.
        analyzer.prepareToAnalyze(speechAudioFormat());
        analyzer.start(input);
    }
    void feed(int buffers) {
        for (int i = 0; i < buffers; ++i)
            input->push({speechBuffer(160)});
    }
    void finish() {
        // The stream is closed first, because finishing works through to the end of the input and
        // an open stream has none.
        input->close();
        analyzer.finalizeAndFinishThroughEndOfInput();
    }

    // Members are initialized in the order of declaration, so the transcriber must stay ahead of
    // the analyzer that is built from it.
    std::shared_ptr<SpeechTranscriber> transcriber;
    SpeechAnalyzer analyzer;
    std::shared_ptr<AnalyzerInputStream> input;
};

TEST(SpeechAnalyzer, DeliversResultsInOrderAndEndsAfterTheInput) {
    const auto partial = ScriptedSpeech::result("hel", 0.1, 0.3, false);
    const auto line = ScriptedSpeech::result("hello", 0.1, 0.6, true);
    const auto last = ScriptedSpeech::result("bye", 1.0, 1.2, true);
    for (const bool volatileResults : {true, false}) {
        // Each entry answers one buffer: the first gives the partial, the second the line, and the
        // third buffer has no entry. The separate list holds what finishing gives.
        const ScriptedSpeech speech({ScriptedSpeech::says({partial}), ScriptedSpeech::says({line})}, {last});
        StreamAnalysis analysis(speech, volatileResults);
        analysis.feed(3);
        analysis.finish();
        // The script is the same in both rounds, yet the partial may come out only when volatile
        // results were asked for.
        const auto want = volatileResults ? std::vector{partial, line, last} : std::vector{line, last};
        EXPECT_EQ(drain(*analysis.transcriber), want) << volatileResults;
        EXPECT_EQ(speech.fed().buffers, 3);
        EXPECT_TRUE(speech.fed().finished);
        // The recognizer is requested once per analysis, and the transcriber's option has to reach
        // that request.
        ASSERT_EQ(speech.fed().requests.size(), 1u);
        EXPECT_EQ(speech.fed().requests[0].volatileResults, volatileResults);
    }
}

TEST(SpeechAnalyzer, FailsTheResultsAfterThoseDeliveredAndStillTakesInput) {
    const auto line = ScriptedSpeech::result("one", 0, 0.5, true);
    const ScriptedSpeech speech({ScriptedSpeech::says({line}), ScriptedSpeech::fails("decoder broke")});
    StreamAnalysis analysis(speech, true);
    // The first buffer yields the line and the second one fails.
    analysis.feed(2);
    EXPECT_EQ(analysis.transcriber->results().pop(), line);
    try {
        analysis.transcriber->results().pop();
        FAIL() << "the failure was not delivered";
    } catch (const Error &error) {
        EXPECT_STREQ(error.what(), "decoder broke");
    }
    // The feeder does not know yet: what it sends later is taken and dropped, and finishing returns.
    analysis.feed(5);
    analysis.finish();
    // The five later buffers never reach the recognizer, and after a failure it isn't told to
    // finish either.
    EXPECT_EQ(speech.fed().buffers, 2);
    EXPECT_FALSE(speech.fed().finished);
}

TEST(SpeechAnalyzer, RefusesToStartUnpreparedOrForAnotherFormat) {
    const ScriptedSpeech speech({});
    auto transcriber = std::make_shared<SpeechTranscriber>("en-US", SpeechTranscriber::Options{});
    SpeechAnalyzer analyzer(transcriber, speech.factory());
    // No format has been prepared at this point.
    EXPECT_THROW(analyzer.start(std::make_shared<AnalyzerInputStream>()), SpeechError);
    EXPECT_THROW(analyzer.prepareToAnalyze(audio::AudioFormat::float32(16000, 1)), SpeechError);

    const SpeechTranscriber german("de-DE", SpeechTranscriber::Options{});
    // A locale without a model has no format at all, which is reported as an empty value and not
    // as an exception.
    EXPECT_EQ(SpeechAnalyzer::bestAvailableAudioFormat(german), std::nullopt);
    EXPECT_EQ(SpeechAnalyzer::bestAvailableAudioFormat(*transcriber), speechAudioFormat());
}

TEST(SpeechAnalyzer, ReadsAWholeFileInTheSpeechFormat) {
    sonvale::testing::TemporaryDirectory directory;
    const auto path = directory / "tone.wav";
    // Two seconds at 44100 Hz are 88200 frames per channel, which become about 32000 at the speech
    // rate. The tolerance of 64 frames below leaves room for the converter's edges.
    const auto tone = sonvale::testing::sineWave(440, 44100, 44100 * 2);
    sonvale::testing::writeFloatWav(path, 44100, 2, sonvale::testing::interleave({tone, tone}));
    const auto line = ScriptedSpeech::result("la", 0.2, 1.5, true);
    const ScriptedSpeech speech({ScriptedSpeech::says({line})});
    auto transcriber = std::make_shared<SpeechTranscriber>("en-US", SpeechTranscriber::Options{});
    // Given a file, the analyzer starts by itself, with no call to prepareToAnalyze() or start().
    SpeechAnalyzer analyzer(std::make_unique<audio::AudioFile>(path), transcriber, speech.factory());

    EXPECT_EQ(drain(*transcriber), std::vector{line});
    // Read only after drain() has seen the results end, so that the counts cover the whole file.
    const auto fed = speech.fed();
    EXPECT_NEAR(fed.frames, 32000, 64);
    EXPECT_TRUE(fed.finished);
    for (const auto &format : fed.formats)
        EXPECT_EQ(format, speechAudioFormat());
}

TEST(SpeechAnalyzer, RefusesAFileWhoseRateIsTooLowToConvert) {
    sonvale::testing::TemporaryDirectory directory;
    const auto path = directory / "one-hertz.wav";
    // Four hours at 1 Hz would be hundreds of megabytes once converted to the speech rate.
    sonvale::testing::writeFloatWav(path, 1, 1, std::vector<float>(16000, 0.5f));
    const ScriptedSpeech speech({ScriptedSpeech::says({})});
    auto transcriber = std::make_shared<SpeechTranscriber>("en-US", SpeechTranscriber::Options{});
    try {
        SpeechAnalyzer analyzer(std::make_unique<audio::AudioFile>(path), transcriber, speech.factory());
        FAIL() << "a 1 Hz file was accepted";
    } catch (const audio::AudioError &error) {
        EXPECT_EQ(std::string(error.what()), "The audio's sample rate of 1 Hz is too low: at least 1000 Hz is needed");
    }
    // The refusal must come before any audio has been converted and passed on.
    EXPECT_EQ(speech.fed().frames, 0);
}

TEST(SpeechAnalyzer, FailsTheResultsWhenTheFileCannotBeDecoded) {
    const ScriptedSpeech speech({ScriptedSpeech::fails("unreadable")});
    sonvale::testing::TemporaryDirectory directory;
    const auto path = directory / "tone.wav";
    sonvale::testing::writeFloatWav(path, 16000, 1, sonvale::testing::sineWave(440, 16000, 16000));
    auto transcriber = std::make_shared<SpeechTranscriber>("en-US", SpeechTranscriber::Options{});
    // The script fails at the first buffer, so construction succeeds and the error shows only when
    // the results are read.
    SpeechAnalyzer analyzer(std::make_unique<audio::AudioFile>(path), transcriber, speech.factory());
    EXPECT_THROW(drain(*transcriber), Error);
}

} // namespace
} // namespace sonvale::platform::speech

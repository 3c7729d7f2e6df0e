/*
 * Decodes a synthesized clip of known sentences and checks the text, the times and the moments at
 * which results appear. The clip is made once for the suite and only read by the tests, while each
 * test builds its own recognizer. recognize() follows the order the recognizer needs: accept() for
 * each buffer, then finish() once, with the results of both joined in order.
 */
#include "platform/speech/PocketsphinxRecognizer.hpp"

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/speech/SpeechError.hpp"
#include "support/speech/SpeechFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace sonvale::platform::speech {
namespace {

// The clip, the grammar and the expected texts all come from this list, so a changed sentence
// changes all three together.
const std::vector<std::string> kSentences{"hello world", "the quick brown fox jumps over the lazy dog"};

// Feeds the clip in buffers of `bufferFrames` and collects every result, including those at the end.
std::vector<SpeechRecognitionResult> recognize(PocketsphinxRecognizer &recognizer,
                                               const sonvale::testing::SpokenClip &clip, std::uint32_t bufferFrames) {
    std::vector<SpeechRecognitionResult> results;
    for (std::size_t offset = 0; offset < clip.samples.size(); offset += bufferFrames) {
        // The last buffer is shortened so that no sample past the end is read: 40000 samples in
        // buffers of 16000 give 16000, 16000 and 8000.
        const auto frames =
            static_cast<std::uint32_t>(std::min<std::size_t>(bufferFrames, clip.samples.size() - offset));
        auto buffer = audio::AudioPCMBuffer::make(speechAudioFormat(), frames);
        buffer->setFrameLength(frames);
        // Scaling by 32767 keeps samples from -1 to 1 inside the 16-bit range: 1.0 becomes 32767
        // and -0.5 becomes -16384, as lround rounds halves away from zero.
        for (std::uint32_t i = 0; i < frames; ++i)
            buffer->int16ChannelData(0)[i] = static_cast<std::int16_t>(std::lround(clip.samples[offset + i] * 32767));
        const auto some = recognizer.accept(*buffer);
        results.insert(results.end(), some.begin(), some.end());
    }
    // An utterance still open when the samples run out gets its final result only here.
    const auto last = recognizer.finish();
    results.insert(results.end(), last.begin(), last.end());
    return results;
}

class PocketsphinxRecognizerTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, when no fixture object exists yet, which is
    // why the clip is held by a static pointer.
    static void SetUpTestSuite() {
        clip_ = new sonvale::testing::SpokenClip(sonvale::testing::speakSentences(kSentences));
    }
    static void TearDownTestSuite() { delete clip_; }

    static PocketsphinxConfig grammarConfig(bool volatileResults) {
        PocketsphinxConfig config;
        config.jsgfGrammar = sonvale::testing::sentenceGrammar(kSentences);
        config.volatileResults = volatileResults;
        return config;
    }

    static sonvale::testing::SpokenClip *clip_;
};

sonvale::testing::SpokenClip *PocketsphinxRecognizerTest::clip_ = nullptr;

TEST_F(PocketsphinxRecognizerTest, HearsEachSentenceAsOneFinalResultWhereItWasSpoken) {
    // The loop below indexes the clip's sentences by result number, so the counts are settled
    // first.
    ASSERT_EQ(clip_->sentences.size(), kSentences.size());
    // Large buffers too: utterance ends must be found inside a buffer.
    for (const std::uint32_t bufferFrames : {1024u, 16000u}) {
        // Each buffer size gets a new recognizer, because the times are compared with positions
        // counted from the start of the clip.
        PocketsphinxRecognizer recognizer(grammarConfig(false));
        const auto results = recognize(recognizer, *clip_, bufferFrames);
        ASSERT_EQ(results.size(), kSentences.size()) << bufferFrames;
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_TRUE(results[i].isFinal);
            EXPECT_EQ(results[i].text, kSentences[i]);
            // Word frames are stream times: each result lies on its own sentence's audio (whose end holds
            // the synthesizer's trailing silence).
            const auto &spoken = clip_->sentences[i];
            // For a sentence spoken from 2.0 to 4.0 s, the start must lie within 1.7 to 2.3 s and
            // the end after 3.0 s but no later than 4.1 s.
            EXPECT_NEAR(results[i].startSeconds, spoken.start, 0.3) << kSentences[i];
            EXPECT_GT(results[i].endSeconds, spoken.start + 0.5 * (spoken.end - spoken.start)) << kSentences[i];
            EXPECT_LE(results[i].endSeconds, spoken.end + 0.1) << kSentences[i];
        }
    }
}

TEST_F(PocketsphinxRecognizerTest, ReportsVolatileTextOnlyWhenItChanged) {
    PocketsphinxRecognizer recognizer(grammarConfig(true));
    // 800 frames are 0.05 s, so five buffers pass in a quarter second and a recognizer that
    // reported after each one would exceed the limit below.
    const auto results = recognize(recognizer, *clip_, 800);
    std::vector<std::string> finals;
    std::string previousVolatile;
    int volatiles = 0;
    for (const auto &result : results) {
        if (result.isFinal) {
            finals.push_back(result.text);
            // A new utterance may open with the same text as the one before it, so the comparison
            // starts afresh after a final result. The cleared text also means that the first
            // volatile result of an utterance must not be empty.
            previousVolatile.clear();
            continue;
        }
        ++volatiles;
        EXPECT_NE(result.text, previousVolatile);
        previousVolatile = result.text;
    }
    EXPECT_EQ(finals, kSentences);
    EXPECT_GT(volatiles, 0);
    // Looked at no more often than every quarter second of audio.
    EXPECT_LE(volatiles, static_cast<int>(clip_->seconds() / 0.25) + 1);
}

// The clip said over and over with every pause cut out: speech that never stops.
sonvale::testing::SpokenClip withoutPauses(const sonvale::testing::SpokenClip &clip, int repeats) {
    // At 16000 samples a second this is 10 ms, longer than the brief dips towards zero within a
    // sound wave.
    constexpr std::size_t kPauseSamples = 160;
    sonvale::testing::SpokenClip unbroken;
    for (int round = 0; round < repeats; ++round) {
        std::size_t quietRun = 0;
        for (const float sample : clip.samples) {
            quietRun = std::abs(sample) < 0.02f ? quietRun + 1 : 0;
            // The first 159 samples of a quiet run are kept and the rest dropped until a louder
            // sample resets the count, so a pause of 8000 samples shrinks to 159. Only samples are
            // filled in, so the sentence positions of the source clip don't carry over.
            if (quietRun < kPauseSamples)
                unbroken.samples.push_back(sample);
        }
    }
    return unbroken;
}

TEST_F(PocketsphinxRecognizerTest, SpeechThatNeverPausesStillGivesFinalResultsAtTheLengthLimit) {
    const auto unbroken = withoutPauses(*clip_, 5);
    ASSERT_GT(unbroken.seconds(), 12.0);
    constexpr double kLimit = 3.0;
    PocketsphinxConfig limited = grammarConfig(false);
    limited.maxUtteranceSeconds = kLimit;
    PocketsphinxRecognizer recognizer(limited);
    const auto results = recognize(recognizer, unbroken, 16000);
    // Half the number of full-length utterances is enough: 15 s at a limit of 3 s must give at
    // least 2 results. With more than 12 s of audio the bound is never below 2, so back() further
    // down has an element.
    ASSERT_GE(results.size(), static_cast<std::size_t>(unbroken.seconds() / kLimit / 2));
    for (const auto &result : results) {
        EXPECT_TRUE(result.isFinal);
        EXPECT_LE(result.endSeconds - result.startSeconds, kLimit + 0.2) << result.text;
    }
    // Recognition has to go on after each forced end, so the last result must reach into the final
    // quarter of the audio.
    EXPECT_GT(results.back().endSeconds, 0.75 * unbroken.seconds());

    PocketsphinxConfig unlimited = grammarConfig(false);
    // Zero switches the limit off. Without pauses only finish() is left to end the utterance,
    // hence one result at most.
    unlimited.maxUtteranceSeconds = 0;
    PocketsphinxRecognizer open(unlimited);
    EXPECT_LE(recognize(open, unbroken, 16000).size(), 1u);
}

TEST_F(PocketsphinxRecognizerTest, RefusesSamplesInAnotherFormat) {
    PocketsphinxRecognizer recognizer(grammarConfig(false));
    // The rate is that of the speech format, so it is the sample type that must be refused.
    auto floats = audio::AudioPCMBuffer::make(audio::AudioFormat::float32(16000, 1), 160);
    floats->setFrameLength(160);
    try {
        recognizer.accept(*floats);
        FAIL() << "float samples were decoded";
    } catch (const SpeechError &error) {
        EXPECT_EQ(error.errorCode(), SpeechErrorCode::invalidAudioFormat);
    }
}

TEST(PocketsphinxRecognizer, FailsClearlyWithoutAModel) {
    PocketsphinxConfig config;
    config.modelDirectory = "/nonexistent/model";
    try {
        // The constructor itself must throw, before any audio is offered, and name the directory
        // it tried.
        PocketsphinxRecognizer recognizer(config);
        FAIL() << "a decoder started without a model";
    } catch (const SpeechError &error) {
        EXPECT_EQ(error.errorCode(), SpeechErrorCode::decoderFailed);
        EXPECT_NE(std::string(error.what()).find("/nonexistent/model"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace sonvale::platform::speech

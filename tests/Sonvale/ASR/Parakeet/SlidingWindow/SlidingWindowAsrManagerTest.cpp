/*
 * Exercises the sliding-window manager from configuration to final transcript, with a scripted
 * recognizer in place of a model. Audio goes in through streamAudio(), is cut into overlapping
 * windows that are decoded on another thread, and comes out as updates on a channel and as
 * confirmed and volatile text. Because of that thread, tests look at results only after finish(),
 * after popping an update, or while a script holds the decode at a known point. Expected window
 * positions follow from 16 kHz audio and frames of 1280 samples.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "ScriptedWindowRecognizer.hpp"
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "platform/core/Channel.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

namespace sonvale {
namespace {

using testing::answer;
using testing::indexedBuffers;
using testing::ScriptedWindowRecognizer;
using Code = SlidingWindowAsrErrorCode;

// Pairs a manager with its scripted recognizer and keeps a handle on both, so a test can read the
// recorded calls after streaming. The recognizer is loaded in the constructor because
// startStreaming() throws without one; streaming itself waits for start(), which lets a test first
// configure boosting or take the update channel.
struct Harness {
    explicit Harness(ScriptedWindowRecognizer::Script script = {},
                     SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig())
        : recognizer(std::make_shared<ScriptedWindowRecognizer>(std::move(script))), manager(config) {
        manager.loadRecognizer(recognizer);
    }
    void start() { manager.startStreaming(AudioSource::microphone); }
    // Sample values restart at 0 on each call, so a test that feeds twice can't tell the second
    // feed's samples from the first by value. The default of 1600 samples is 0.1 s per buffer.
    void feed(std::size_t samples, std::size_t bufferSamples = 1600) {
        for (const auto &buffer : indexedBuffers(samples, bufferSamples))
            manager.streamAudio(buffer);
    }
    std::shared_ptr<ScriptedWindowRecognizer> recognizer;
    SlidingWindowAsrManager manager;
};

// Takes what is queued and stops at the first empty read without waiting, so the result is
// complete only once finish() has returned.
std::vector<SlidingWindowTranscriptionUpdate> drain(platform::Channel<SlidingWindowTranscriptionUpdate> &stream) {
    std::vector<SlidingWindowTranscriptionUpdate> updates;
    while (auto update = stream.tryPop())
        updates.push_back(std::move(*update));
    return updates;
}

// ---- Configuration

TEST(SlidingWindowAsrConfig, PresetsAndCustomValues) {
    const auto defaults = SlidingWindowAsrConfig::defaultConfig();
    const auto streaming = SlidingWindowAsrConfig::streaming();
    // Both presets fill the model's input exactly: 240000 samples are 15 s at 16 kHz.
    EXPECT_EQ(defaults.windowSamples(), 240000);
    EXPECT_EQ(streaming.windowSamples(), 240000);
    EXPECT_NO_THROW(defaults.validate());
    EXPECT_NO_THROW(streaming.validate());
    EXPECT_DOUBLE_EQ(defaults.confirmationThreshold, 0.85);
    EXPECT_DOUBLE_EQ(streaming.confirmationThreshold, 0.8);
    EXPECT_DOUBLE_EQ(streaming.hypothesisChunkSeconds, 1.0);

    const auto custom = SlidingWindowAsrConfig::custom(1.5, 0.7);
    EXPECT_DOUBLE_EQ(custom.chunkSeconds, 1.5);
    // The hypothesis interval is half the chunk here, 1.5 / 2 = 0.75 s. A NaN chunk must not
    // spread into it, so it becomes 1.0 s instead.
    EXPECT_DOUBLE_EQ(custom.hypothesisChunkSeconds, 0.75);
    EXPECT_DOUBLE_EQ(custom.confirmationThreshold, 0.7);
    EXPECT_DOUBLE_EQ(SlidingWindowAsrConfig::custom(std::nan(""), 0.7).hypothesisChunkSeconds, 1.0);
    EXPECT_EQ(custom.applying(std::optional(Language::german)).language, Language::german);
    EXPECT_EQ(defaults.asrConfig(), ASRConfig::defaultConfig());
}

TEST(SlidingWindowAsrConfig, ValidationRefusesWindowsTooLongAndDurationsThatNeverAdvance) {
    auto tooLong = SlidingWindowAsrConfig::defaultConfig();
    // With 2 s of context on each side, 2 + 11.5 + 2 = 15.5 s, or 248000 samples, which is 8000
    // over the limit. The whole message is compared because it spells out this sum.
    tooLong.chunkSeconds = 11.5;
    try {
        tooLong.validate();
        FAIL();
    } catch (const SlidingWindowAsrError &error) {
        EXPECT_EQ(error.kind(), Code::invalidConfiguration);
        EXPECT_STREQ(error.what(), "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = "
                                   "15.5s (248000 samples) exceeds the model's maximum input of 15.0s (240000 "
                                   "samples at 16 kHz)");
    }
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double chunk, left, right;
    };
    // One bad value at a time. The chunk of 1e-6 s is positive, yet at 16 kHz it is 0.016 of a
    // sample, so a window would move forward by nothing. NaN needs its own cases because every
    // ordered comparison with it is false, so a plain range check can let it through.
    for (const Case c : {Case{0, 2, 2}, Case{-1, 2, 2}, Case{std::nan(""), 2, 2}, Case{inf, 2, 2}, Case{1e-6, 2, 2},
                         Case{4, -1, 2}, Case{4, 2, std::nan("")}, Case{4, 2, -inf}}) {
        auto config = SlidingWindowAsrConfig::defaultConfig();
        config.chunkSeconds = c.chunk;
        config.leftContextSeconds = c.left;
        config.rightContextSeconds = c.right;
        try {
            config.validate();
            ADD_FAILURE() << c.chunk << " " << c.left << " " << c.right;
        } catch (const SlidingWindowAsrError &error) {
            EXPECT_EQ(error.kind(), Code::invalidConfiguration);
        }
    }
    auto noContext = SlidingWindowAsrConfig::defaultConfig();
    // Zero context is legal, unlike a zero chunk: windows then simply don't overlap, but they
    // still advance.
    noContext.leftContextSeconds = noContext.rightContextSeconds = 0;
    EXPECT_NO_THROW(noContext.validate());
}

TEST(SlidingWindowAsrError, Messages) {
    // Errors that wrap another one append its what() text, so the inner exception has to reach the
    // message unchanged.
    const auto inner = std::make_exception_ptr(std::runtime_error("boom"));
    EXPECT_STREQ(SlidingWindowAsrError::streamAlreadyExists(AudioSource::system).what(),
                 "A stream already exists for source: system");
    EXPECT_STREQ(SlidingWindowAsrError::audioBufferProcessingFailed(inner).what(),
                 "Audio buffer processing failed: boom");
    EXPECT_STREQ(SlidingWindowAsrError::audioConversionFailed(inner).what(), "Audio conversion failed: boom");
    EXPECT_STREQ(SlidingWindowAsrError::modelProcessingFailed(inner).what(), "Model processing failed: boom");
    EXPECT_STREQ(SlidingWindowAsrError::modelsNotLoaded().what(), "ASR models have not been loaded");
    EXPECT_STREQ(SlidingWindowAsrError::bufferOverflow().what(), "Audio buffer overflow occurred");
}

// ---- Windows

TEST(SlidingWindowAsrManager, WindowsCoverTheAudioWithContextAndAFinalFlush) {
    // Expected window as absolute sample positions, end exclusive, with the frame offset and the
    // last-chunk flag the recognizer should be given.
    struct Window {
        std::size_t start, end;
        int offset;
        bool last;
    };
    struct Case {
        std::size_t samples;
        std::vector<Window> windows;
    };
    // The default is an 11 s chunk with 2 s of context on each side. The first window has no left
    // context and ends at 13 s, or 208000. The second chunk starts at 176000, so its window runs
    // from 176000 - 32000 = 144000 to 352000 + 32000 = 384000. The flush reaches back 208000
    // samples from the end: 480000 - 208000 = 272000. Offsets are whole frames rounded down:
    // 144000 / 1280 = 112.5 gives 112. Audio of 10 s never fills a window, so the flush alone
    // covers it.
    const std::vector<Case> cases{
        {160000, {{0, 160000, 0, true}}},
        {480000, {{0, 208000, 0, false}, {144000, 384000, 112, false}, {272000, 480000, 212, true}}},
    };
    for (const Case &c : cases) {
        Harness h;
        h.start();
        h.feed(c.samples);
        // The script is empty, so each window returns no tokens and the transcript stays empty;
        // only the window positions matter here.
        EXPECT_EQ(h.manager.finish(), "");
        const auto calls = h.recognizer->calls();
        ASSERT_EQ(calls.size(), c.windows.size()) << c.samples;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            // Samples hold their absolute index, so the first one is the window's start.
            EXPECT_EQ(calls[i].firstSample, static_cast<float>(c.windows[i].start)) << i;
            EXPECT_EQ(calls[i].sampleCount, c.windows[i].end - c.windows[i].start) << i;
            EXPECT_EQ(calls[i].globalFrameOffset, c.windows[i].offset) << i;
            EXPECT_EQ(calls[i].isLastChunk, c.windows[i].last) << i;
        }
        EXPECT_EQ(h.manager.processedChunks(), static_cast<int>(c.windows.size()));
    }
}

TEST(SlidingWindowAsrManager, StartAndFinishEdges) {
    SlidingWindowAsrManager unloaded;
    try {
        unloaded.startStreaming(AudioSource::microphone);
        FAIL();
    } catch (const ASRError &error) {
        EXPECT_EQ(error.kind(), ASRErrorCode::notInitialized);
    }
    // Finishing a manager that never started is allowed and gives an empty transcript instead of
    // an error.
    EXPECT_EQ(unloaded.finish(), "");

    Harness h;
    h.start();
    try {
        // The refused second start must leave the running stream alone, so the source is still the
        // microphone afterwards.
        h.manager.startStreaming(AudioSource::system);
        FAIL();
    } catch (const SlidingWindowAsrError &error) {
        EXPECT_EQ(error.kind(), Code::streamAlreadyExists);
    }
    EXPECT_EQ(h.manager.source(), AudioSource::microphone);
    EXPECT_EQ(h.manager.finish(), "");

    auto bad = SlidingWindowAsrConfig::defaultConfig();
    // The constructor accepts this configuration; it is start() that validates and throws.
    bad.chunkSeconds = 0;
    Harness refused({}, bad);
    EXPECT_THROW(refused.start(), SlidingWindowAsrError);
}

// ---- Failures and recovery

TEST(SlidingWindowAsrManager, EveryWindowFailingIsReportedByFinish) {
    // 480000 samples make three windows under the default configuration, and all of them throw.
    // With no window decoded, finish() throws instead of returning an empty text, and it carries
    // the last error, that of index 2.
    Harness h([](const auto &, std::size_t index) -> AsrManager::ChunkTranscription {
        throw std::runtime_error("window " + std::to_string(index) + " broke");
    });
    h.start();
    h.feed(480000);
    try {
        h.manager.finish();
        FAIL();
    } catch (const SlidingWindowAsrError &error) {
        EXPECT_EQ(error.kind(), Code::modelProcessingFailed);
        EXPECT_STREQ(error.what(), "Model processing failed: window 2 broke");
    }
    EXPECT_EQ(h.manager.failedWindowCount(), 3);
}

TEST(SlidingWindowAsrManager, AFailedWindowCostsItsTextOnlyAndTheNextStartsFromAFreshState) {
    testing::LogCapture logs;
    // Only the middle of three windows fails. The other two still give "we met" and "the", and
    // finish() returns their text with a logged warning instead of throwing.
    Harness h([](const auto &, std::size_t index) {
        if (index == 1)
            throw std::runtime_error("model");
        return index == 0 ? answer({1, 2}, 0.9F) : answer({3}, 0.9F);
    });
    h.start();
    h.feed(480000);
    EXPECT_EQ(h.manager.finish(), "we met the");
    EXPECT_TRUE(logs.contains("1 window(s) failed during streaming; transcript may be missing segments"));
    EXPECT_TRUE(logs.contains("Model processing error (window failure #1): Model processing failed: model"));
    const auto calls = h.recognizer->calls();
    ASSERT_EQ(calls.size(), 3U);
    // The failed window adds no tokens, so the third one gets the history left by the first.
    EXPECT_EQ(calls[2].previousTokens, (std::vector<int>{1, 2}));
    // The first two windows share one decoder state. The failure may have left it half updated, so
    // recovery replaces it and the third window sees different storage.
    EXPECT_EQ(calls[0].stateStorage, calls[1].stateStorage);
    EXPECT_NE(calls[1].stateStorage, calls[2].stateStorage);
}

TEST(SlidingWindowAsrManager, RecoveryActsByKindOfError) {
    const auto inner = std::make_exception_ptr(std::runtime_error("x"));
    // One row per error kind: the log line that recovery must write, and whether it also resets
    // the decoder state. Only a model failure does.
    struct Case {
        SlidingWindowAsrError error;
        std::string line;
        bool resetsState;
    };
    const std::vector<Case> cases{
        {SlidingWindowAsrError::streamAlreadyExists(AudioSource::microphone),
         "Stream already exists - cannot recover automatically", false},
        {SlidingWindowAsrError::audioBufferProcessingFailed(inner), "Recovering from audio buffer error", false},
        {SlidingWindowAsrError::audioConversionFailed(inner), "Recovering from audio conversion error", false},
        {SlidingWindowAsrError::modelProcessingFailed(inner),
         "Recovering from model processing error - resetting decoder state", true},
        {SlidingWindowAsrError::invalidConfiguration("x"), "Configuration error cannot be recovered automatically",
         false},
        {SlidingWindowAsrError::modelsNotLoaded(), "Models not loaded - cannot recover automatically", false},
        {SlidingWindowAsrError::bufferOverflow(), "Buffer overflow handled automatically", false},
    };
    for (const Case &c : cases) {
        Harness h;
        // Starts after the harness is built, so the checks below can't be met by something logged
        // during loading.
        testing::LogCapture logs;
        h.manager.attemptErrorRecovery(c.error);
        EXPECT_TRUE(logs.contains(std::string("Attempting error recovery for: ") + c.error.what()));
        EXPECT_TRUE(logs.contains(c.line)) << c.line;
        // Compared with the flag instead of merely expected, so a reset for the wrong kind of
        // error fails the test as well.
        EXPECT_EQ(logs.contains("Successfully reset decoder state during error recovery"), c.resetsState) << c.line;
    }
}

TEST(SlidingWindowAsrManager, WindowsAfterARecoveryWithoutStateCountAsFailures) {
    std::shared_ptr<ScriptedWindowRecognizer> recognizer;
    // Captured by reference because the recognizer exists only after the harness is built. It also
    // avoids a cycle: a script holding its own recognizer by shared pointer would keep it alive
    // for good.
    Harness h([&recognizer](const auto &, std::size_t) -> AsrManager::ChunkTranscription {
        recognizer->layers = -1; // no fresh state can be made from now on
        throw std::runtime_error("model");
    });
    recognizer = h.recognizer;
    h.start();
    h.feed(480000);
    EXPECT_THROW(h.manager.finish(), SlidingWindowAsrError);
    // The first window fails in the model, and recovery then can't make a new state. The other two
    // windows never reach the recognizer, yet each counts as failed: one call, three failures.
    EXPECT_EQ(h.recognizer->calls().size(), 1U);
    EXPECT_EQ(h.manager.failedWindowCount(), 3);
}

// ---- Transcript

TEST(SlidingWindowAsrManager, ConfirmationAndVolatileReasons) {
    // Windows of 4 s chunks with 1 s contexts: the first needs 5 s, later ones every 4 s.
    auto config = SlidingWindowAsrConfig::custom(4.0, 0.85);
    config.leftContextSeconds = config.rightContextSeconds = 1.0;
    // One confidence per window: five windows from the feeding below and a sixth from the flush in
    // finish(). Window n answers with token n + 1, so the words show which window each came from.
    const std::vector<float> confidences{0.5F, 0.5F, 0.5F, 0.9F, 0.9F, 0.5F};
    Harness h(
        [&](const auto &, std::size_t index) { return answer({static_cast<int>(index) + 1}, confidences[index]); },
        config);
    testing::LogCapture logs;
    auto updates = h.manager.transcriptionUpdates();
    h.start();
    // One buffer per window so each window sees exactly the audio received so far: 5, 9, 13, 17, 21 s.
    for (std::size_t seconds : {5, 4, 4, 4, 4})
        for (const auto &buffer : indexedBuffers(seconds * 16000, seconds * 16000))
            h.manager.streamAudio(buffer);
    EXPECT_EQ(h.manager.finish(), "we met the cube team at");
    const auto published = drain(*updates);
    ASSERT_EQ(published.size(), 6U);
    // At 5 s the window is held back for lack of context, whatever its confidence. At 13 s there
    // is context enough, so the reason given for "the" is its 0.5, which is below the 0.85
    // threshold.
    EXPECT_TRUE(logs.contains("VOLATILE (0.5): insufficient context (5.0s) - updated volatile 'we'"));
    EXPECT_TRUE(logs.contains("VOLATILE (0.5): low confidence - updated volatile 'the'"));
    // Confirming promotes the text of earlier windows, not the confident window's own. At 0.9 "we
    // met the" becomes confirmed and "cube" is the new volatile text. The next window, also 0.9,
    // promotes "cube" and leaves "team"; the flush at 0.5 only adds "at".
    EXPECT_TRUE(logs.contains("CONFIRMED (0.9, 17.0s context): promoted to confirmed; new volatile 'cube'"));
    EXPECT_FALSE(published[2].isConfirmed);
    EXPECT_TRUE(published[3].isConfirmed);
    EXPECT_EQ(published[3].text, "cube");
    EXPECT_EQ(published[3].tokenIds, (std::vector<int>{4}));
    EXPECT_EQ(published[3].tokens(), (std::vector<std::string>{"\u2581cube"}));
    // Without vocabulary boosting this stays unset, which is distinct from an empty list of terms.
    EXPECT_FALSE(published[3].ctcDetectedTerms);
    EXPECT_EQ(h.manager.confirmedTranscript(), "we met the cube");
    EXPECT_EQ(h.manager.volatileTranscript(), "team at");
}

TEST(SlidingWindowAsrManager, FirstConfidentWindowOfADefaultStreamConfirmsWithNothingToPromote) {
    Harness h([](const auto &, std::size_t) { return answer({8, 9}, 0.9F); });
    auto updates = h.manager.transcriptionUpdates();
    h.start();
    // Exactly the 13 s that complete the first default window, so one update arrives without
    // finish().
    h.feed(208000);
    const auto first = updates->pop();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isConfirmed);
    EXPECT_EQ(first->text, "hello world");
    // The update is marked confirmed, but there was no earlier volatile text to promote. The
    // window's own words stay volatile until a later window confirms them.
    EXPECT_EQ(h.manager.confirmedTranscript(), "");
    EXPECT_EQ(h.manager.volatileTranscript(), "hello world");
    // Token timings are in stream time: a window starting at 0 keeps its frames.
    ASSERT_EQ(first->tokenTimings.size(), 2U);
    // The second token sits at frame 2, so it starts at 2 × 0.08 = 0.16 s.
    EXPECT_NEAR(first->tokenTimings[1].startTime, 0.16, 1e-9);
}

TEST(SlidingWindowAsrManager, TranscriptHelpers) {
    // The offset is in samples and turns into whole frames of 1280, rounded down: 1279 adds 0,
    // while 2560 adds 2 to each timestamp.
    EXPECT_EQ(SlidingWindowAsrManager::applyGlobalFrameOffset({3, 7}, 1279), (std::vector<int>{3, 7}));
    EXPECT_EQ(SlidingWindowAsrManager::applyGlobalFrameOffset({3, 7}, 2560), (std::vector<int>{5, 9}));
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("", "b"), "b");
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("a", ""), "a");
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("a", "b"), "a b");
    using Result = VocabularyRescorer::RescoringResult;
    // The last word is returned as it was displayed, including the case and punctuation that
    // rescoring gave it.
    EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord("hello world", "hello World!", {}), "World!");
    EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord("", "anything", {}), std::nullopt);
    // A replacement may span several words, so taking the last word of the displayed text would
    // give only "cluster". The lookup matches "cube" with "Cube," despite case and comma, and
    // passes over the entry whose flag is false.
    const std::vector<Result> replacements{
        Result{"Cube,", 0, std::string("Kubernetes cluster"), 1, true, ""},
        Result{"cube", 0, std::string("ignored"), 1, false, ""},
    };
    EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord("the cube", "the Kubernetes cluster", replacements),
              "Kubernetes cluster");
    // An empty replacement can't stand for a shown word, so the last word of the displayed text is
    // used instead.
    const std::vector<Result> emptyReplacement{Result{"cube", 0, std::string(""), 1, true, ""}};
    EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord("the cube", "the cub3", emptyReplacement), "cub3");
}

// Small windows: 4 s chunks with 1 s of context, so windows come at 5 s and 9 s, then a flush.
SlidingWindowAsrConfig smallWindows() {
    auto config = SlidingWindowAsrConfig::custom(4.0, 0.85);
    config.leftContextSeconds = config.rightContextSeconds = 1.0;
    return config;
}

TEST(SlidingWindowAsrManager, ASupersededLastWordIsWithdrawnAsItWasShown) {
    struct Case {
        bool boosting;
        std::string firstVolatile;
        std::string finalText;
    };
    // The same windows run with and without boosting. Boosting shows "Kubernetes" where the tokens
    // say "cube", so withdrawing the word by its raw text would find nothing to remove and leave
    // both words in the transcript.
    for (const Case &c : {Case{false, "we met the cube", "we met the cube team"},
                          Case{true, "we met the Kubernetes", "we met the cube team"}}) {
        Harness h(
            [](const auto &, std::size_t index) {
                if (index == 0)
                    return answer({1, 2, 3, 4}, 0.5F);
                // The 1 tells the manager to take back the last token of the history, since this
                // window decodes "cube" again before "team".
                if (index == 1)
                    return answer({4, 5}, 0.5F, 1);
                return answer({}, 0.5F);
            },
            smallWindows());
        std::vector<std::vector<TokenTiming>> rescoredTimings;
        if (c.boosting)
            h.manager.configureVocabularyBoosting(
                [&rescoredTimings](const std::string &text, const std::vector<TokenTiming> &timings,
                                   const std::vector<float> &) -> std::optional<VocabularyRescorer::RescoreOutput> {
                    rescoredTimings.push_back(timings);
                    // Only the first window's text is rescored. Returning nothing for the others
                    // leaves their text as decoded.
                    if (text != "we met the cube")
                        return std::nullopt;
                    return VocabularyRescorer::RescoreOutput{
                        "we met the Kubernetes",
                        {{"cube", 0.1F, std::string("Kubernetes"), 0.9F, true, "term"}},
                        true,
                        {"Kubernetes"}};
                });
        auto updates = h.manager.transcriptionUpdates();
        h.start();
        h.feed(5 * 16000);
        // pop() is awaited before more audio is fed, so the volatile text is checked while only
        // the first window has been published.
        const auto first = updates->pop();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->text, c.firstVolatile);
        EXPECT_EQ(h.manager.volatileTranscript(), c.firstVolatile);
        h.feed(4 * 16000);
        const auto second = updates->pop();
        ASSERT_TRUE(second);
        EXPECT_EQ(h.manager.volatileTranscript(), "we met the cube team") << c.boosting;
        EXPECT_EQ(h.manager.finish(), c.finalText);
        const auto calls = h.recognizer->calls();
        ASSERT_EQ(calls.size(), 3U);
        // One token was withdrawn before two were added: {1, 2, 3, 4} loses 4 and gains 4, 5.
        // Without the withdrawal, 4 would appear twice.
        EXPECT_EQ(calls[2].previousTokens, (std::vector<int>{1, 2, 3, 4, 5}));
        if (c.boosting) {
            EXPECT_EQ(first->ctcAppliedTerms, (std::vector<std::string>{"Kubernetes"}));
            EXPECT_EQ(first->ctcDetectedTerms, (std::vector<std::string>{"Kubernetes"}));
            // Boosting ran on this window but changed nothing, so the detected terms are an empty
            // list, while the applied terms are unset.
            EXPECT_EQ(second->ctcDetectedTerms, std::vector<std::string>{});
            EXPECT_FALSE(second->ctcAppliedTerms);
            // Rescoring sees window-relative timings; the update keeps stream time (window 2 starts at 3 s,
            // frame 37).
            ASSERT_GE(rescoredTimings.size(), 2U);
            EXPECT_NEAR(rescoredTimings[1][0].startTime, 0.08, 1e-9);
            EXPECT_NEAR(second->tokenTimings[0].startTime, 0.08 + 37 * 0.08, 1e-9);
        } else {
            EXPECT_FALSE(first->ctcDetectedTerms);
        }
    }
}

TEST(SlidingWindowAsrManager, FinalTextWithBoostingIsTheTranscriptsJoined) {
    Harness h([](const auto &, std::size_t index) { return index == 0 ? answer({8}, 0.5F) : answer({9}, 0.5F); },
              smallWindows());
    h.manager.configureVocabularyBoosting(
        [](const std::string &text, const std::vector<TokenTiming> &,
           const std::vector<float> &) -> std::optional<VocabularyRescorer::RescoreOutput> {
            // Only "hello" is changed, to "Hello". Text rebuilt from the tokens would read "hello
            // world", so the capital in the result shows that finish() joined the rescored texts.
            return VocabularyRescorer::RescoreOutput{text == "hello" ? "Hello" : text, {}, false, {}};
        });
    h.start();
    h.feed(5 * 16000);
    EXPECT_EQ(h.manager.finish(), "Hello world");
}

TEST(SlidingWindowAsrManager, OnlyTheLatestUpdateStreamReceivesUpdates) {
    Harness h([](const auto &, std::size_t) { return answer({8}, 0.9F); }, smallWindows());
    // Asking for a second channel closes the first, which therefore ends up both empty and closed.
    auto first = h.manager.transcriptionUpdates();
    auto second = h.manager.transcriptionUpdates();
    h.start();
    h.feed(9 * 16000);
    h.manager.finish();
    EXPECT_TRUE(drain(*first).empty());
    EXPECT_TRUE(first->isClosed());
    // Two windows while feeding, at 5 s and 9 s, and one from the flush.
    EXPECT_EQ(drain(*second).size(), 3U);

    // A dropped stream stops the updates; cancel() ends the current one.
    auto third = h.manager.transcriptionUpdates();
    h.manager.cancel();
    EXPECT_TRUE(third->isClosed());
}

TEST(SlidingWindowAsrManager, AResetDuringADecodeDropsThatWindowAndItsState) {
    // Declared before the harness, and so destroyed after it, because the script uses them from
    // the decoding thread.
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    Harness h(
        [&](const auto &, std::size_t index) {
            // Only the first call may signal: a second set_value() on the same promise throws.
            if (index == 0) {
                entered.set_value();
                released.wait();
                return answer({1, 2}, 0.9F);
            }
            return answer({8}, 0.9F);
        },
        smallWindows());
    h.start();
    h.feed(5 * 16000, 5 * 16000);
    // Waits until the decode is under way; a reset before that would drop queued audio and never
    // test the window in flight. The release comes after reset(), so the old answer arrives when
    // it is already out of date.
    entered.get_future().wait();
    h.manager.reset();
    release.set_value();
    h.feed(5 * 16000, 5 * 16000);
    // The "we met" of the held window is gone. The new 5 s give one full window and one flush,
    // each answering "hello".
    EXPECT_EQ(h.manager.finish(), "hello hello");
    const auto calls = h.recognizer->calls();
    ASSERT_GE(calls.size(), 2U);
    // The new stream inherits neither the token history nor the decoder state of the dropped
    // window.
    EXPECT_TRUE(calls[1].previousTokens.empty());
    EXPECT_NE(calls[0].stateStorage, calls[1].stateStorage);
    EXPECT_EQ(calls[1].firstSample, 0.0F); // the new stream starts its windows at its own sample 0
    // The dropped window reached the recognizer but isn't counted as processed, hence one less
    // than the calls.
    EXPECT_EQ(h.manager.processedChunks(), static_cast<int>(calls.size()) - 1);
}

TEST(SlidingWindowAsrManager, CancelGivesUpTheWindowsNotYetDecoded) {
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    Harness h(
        [&](const auto &, std::size_t index) {
            if (index == 0) {
                entered.set_value();
                released.wait();
            }
            return answer({8}, 0.9F);
        },
        smallWindows());
    auto updates = h.manager.transcriptionUpdates();
    h.start();
    // A single 30 s buffer has audio for seven windows at once, ending at 5, 9, 13 and so on up to
    // 29 s. The first is held in the script while the others wait.
    h.feed(30 * 16000, 30 * 16000);
    entered.get_future().wait();
    // Closes the update channel at once, even with a decode still running.
    h.manager.cancel();
    EXPECT_TRUE(updates->isClosed());
    release.set_value();
    // The window in flight keeps its text, but the waiting ones and the flush are given up, so
    // only one call was ever made.
    EXPECT_EQ(h.manager.finish(), "hello");
    EXPECT_EQ(h.recognizer->calls().size(), 1U);
}

TEST(SlidingWindowAsrManager, AudioFedFromThreeThreadsIsAllTranscribed) {
    Harness h([](const auto &, std::size_t) { return answer({10}, 0.9F); });
    h.start();
    std::vector<std::thread> feeders;
    // Three feeds of 160000 samples add up to 480000, which makes three windows. The threads
    // interleave their buffers, so the test checks the total and not the sample values; lost audio
    // could change the number of windows.
    for (int t = 0; t < 3; ++t)
        feeders.emplace_back([&h] {
            for (const auto &buffer : indexedBuffers(160000, 1600))
                h.manager.streamAudio(buffer);
        });
    // Readers run alongside the feeding.
    for (int i = 0; i < 20; ++i)
        (void)h.manager.volatileTranscript();
    for (auto &feeder : feeders)
        feeder.join();
    EXPECT_EQ(h.manager.finish(), "again again again");
    EXPECT_EQ(h.recognizer->calls().size(), 3U);
}

} // namespace
} // namespace sonvale

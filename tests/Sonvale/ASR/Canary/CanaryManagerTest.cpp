#include "Sonvale/ASR/Canary/CanaryManager.hpp"

#include "CanaryDoubles.hpp"
#include "Sonvale/ASR/Canary/CanaryConfig.hpp"
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "SpokenRecording.hpp"
#include "support/ErrorText.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace sonvale {
namespace {

using testing::arrayOf;
using testing::errorOf;
using testing::canary::canaryWarnings;
using testing::canary::Doubles;
using testing::canary::Options;
using testing::canary::warnedStretch;
namespace ml = platform::ml;

std::string transcribed(Doubles &doubles, const std::vector<float> &audio = std::vector<float>(16000, 0.1F)) {
    return CanaryManager(doubles.models(), doubles.prompt()).transcribe(audio);
}

TEST(CanaryManagerTest, WindowsStartEveryTwelveSecondsAndEndWithTheAudio) {
    struct Window {
        float firstSample;
        float length;
    };
    const struct {
        std::size_t samples;
        std::vector<Window> windows;
    } cases[] = {
        {0, {{0, 0}}},
        {240000, {{0, 240000}}},
        {240001, {{0, 240000}, {192000, 48001}}},
        {432000, {{0, 240000}, {192000, 240000}}},
        {432001, {{0, 240000}, {192000, 240000}, {384000, 48001}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.samples);
        std::vector<float> audio(c.samples);
        for (std::size_t i = 0; i < audio.size(); ++i)
            audio[i] = static_cast<float>(i); // exact in a float up to 2^24
        Doubles doubles;
        transcribed(doubles, audio);
        const auto calls = doubles.preprocessor->calls();
        ASSERT_EQ(calls.size(), c.windows.size());
        for (std::size_t w = 0; w < calls.size(); ++w) {
            const auto &signal = calls[w].at("audio_signal");
            ASSERT_EQ(calls[w].inputs.at("audio_signal").shape(), (std::vector<std::int64_t>{1, 240000}));
            EXPECT_EQ(calls[w].at("audio_length"), std::vector<float>{c.windows[w].length});
            EXPECT_EQ(calls[w].inputs.at("audio_length").dataType(), ml::MLMultiArrayDataType::int32);
            const auto length = static_cast<std::size_t>(c.windows[w].length);
            if (length > 0) {
                EXPECT_EQ(signal[0], c.windows[w].firstSample);
                EXPECT_EQ(signal[length - 1], c.windows[w].firstSample + c.windows[w].length - 1);
            }
            if (length < signal.size()) {
                EXPECT_EQ(signal[length], 0.0F); // padded with zeros
            }
        }
        // The encoder gets the preprocessor's length.
        const auto encoded = doubles.encoder->calls();
        ASSERT_EQ(encoded.size(), calls.size());
        EXPECT_EQ(encoded.back().at("features_length"),
                  std::vector<float>{std::floor(c.windows.back().length / 160.0F)});
    }
}

TEST(CanaryManagerTest, GreedyDecodingFeedsEachTokenBackUnderTheMask) {
    Doubles doubles;
    EXPECT_EQ(transcribed(doubles), "Hello world!");
    // Three tokens and the end token: four decoder and projection runs.
    const auto steps = doubles.decoder->calls();
    ASSERT_EQ(steps.size(), 4U);
    EXPECT_EQ(doubles.projection->calls().size(), 4U);
    const std::vector<float> lastIds{40, 41, 10, 11, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<float> lastMask{1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(steps[3].at("input_ids"), lastIds);
    EXPECT_EQ(steps[3].at("decoder_mask"), lastMask);
    EXPECT_EQ(steps[0].at("decoder_mask")[2], 0.0F);
    EXPECT_EQ(steps[0].inputs.at("input_ids").dataType(), ml::MLMultiArrayDataType::int32);

    // The context is the encoder output turned frame by hidden; the mask covers every frame when the
    // encoder reports no length.
    const auto &context = steps[0].at("encoder_embeddings");
    ASSERT_EQ(steps[0].inputs.at("encoder_embeddings").shape(), (std::vector<std::int64_t>{1, 188, 1024}));
    for (const auto &[h, f] : {std::pair{5, 0}, {0, 7}, {1023, 187}, {300, 100}})
        EXPECT_EQ(context[static_cast<std::size_t>(f * 1024 + h)], testing::canary::encoderValue(h, f));
    EXPECT_EQ(steps[0].at("encoder_mask"), std::vector<float>(188, 1.0F));
}

TEST(CanaryManagerTest, EncoderLengthLimitsTheContextMask) {
    for (const auto &[reported, open] : {std::pair{50.0F, 50}, {0.0F, 1}, {-4.0F, 1}, {500.0F, 188}}) {
        SCOPED_TRACE(reported);
        Options options;
        options.encoderLength = reported;
        Doubles doubles(options);
        transcribed(doubles);
        const auto mask = doubles.decoder->calls().front().at("encoder_mask");
        std::vector<float> expected(188, 0.0F);
        std::fill_n(expected.begin(), open, 1.0F);
        EXPECT_EQ(mask, expected);
    }
}

// A stretch too short to split that fills the decoder's input (L − p tokens) before the end token keeps
// what its decoder said before it began to repeat itself, and a warning names the stretch.
TEST(CanaryManagerTest, DecoderInputLengthBoundsTheTokens) {
    const struct {
        std::optional<std::int64_t> declared;
        std::size_t prompt;
        std::size_t tokens; // scripted, never ending
        std::size_t decoderCalls;
        std::string text;
    } cases[] = {
        {16, 10, 40, 6, "a"},              // at most L − p tokens
        {std::nullopt, 10, 200, 118, "a"}, // L = 128 when undeclared
        {16, 16, 5, 0, ""},                // a prompt of L ids: no decoder run
        {16, 20, 5, 0, ""},
        {16, 2, 0, 1, ""}, // the end token first
        {16, 2, 13, 14, "a a a a a a a a a a a a a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prompt);
        Options options;
        options.declaredLength = c.declared;
        options.promptLength = c.prompt;
        options.windows = {std::vector<int>(c.tokens, 20)};
        Doubles doubles(options);
        doubles.decoder->setRecordsValues(false);
        CanaryManager manager(doubles.models(), doubles.prompt());
        testing::LogCapture log;
        EXPECT_EQ(manager.transcribe(std::vector<float>(100, 0.0F)), c.text);
        EXPECT_EQ(log.containsFragment("Canary could not decode 0.00–0.01 s of the recording whole"),
                  c.decoderCalls > 0 && c.tokens >= c.decoderCalls) // the input filled up
            << ::testing::PrintToString(log.messages());
        EXPECT_EQ(doubles.decoder->calls().size(), c.decoderCalls);
        if (!doubles.decoder->calls().empty()) {
            EXPECT_EQ(doubles.decoder->calls().front().inputs.at("input_ids").shape()[1], c.declared.value_or(128));
        }
        EXPECT_EQ(doubles.projection->calls().size(), c.decoderCalls);
    }
}

// A window that fills the decoder's input is decoded again as two halves overlapping by a fifth, each
// split again while it fills the input too, and their tokens are joined on their shared run.
TEST(CanaryManagerTest, AWindowThatFillsTheDecoderIsDecodedInOverlappingHalves) {
    Options options;
    options.declaredLength = 8; // six tokens after the prompt of two
    options.windows = {{20, 21, 22, 23, 24, 20, 21},
                       {20, 21, 22, 23, 24},
                       {21, 22, 23, 24, 20, 21, 22},
                       {21, 22, 23, 24, 20},
                       {22, 23, 24, 20, 21}};
    Doubles doubles(options);
    std::vector<float> audio(240000);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<float>(i);
    EXPECT_EQ(transcribed(doubles, audio), "a b c d e a b");
    // The window, its first half, its second half (which fills the input too) and that one's halves.
    const auto calls = doubles.preprocessor->calls();
    const std::vector<std::pair<float, float>> windows{
        {0, 240000}, {0, 144000}, {96000, 144000}, {96000, 86400}, {153600, 86400}};
    ASSERT_EQ(calls.size(), windows.size());
    for (std::size_t w = 0; w < calls.size(); ++w) {
        EXPECT_EQ(calls[w].at("audio_signal")[0], windows[w].first) << w;
        EXPECT_EQ(calls[w].at("audio_length"), std::vector<float>{windows[w].second}) << w;
    }
}

// The second window of 27 s (at 12 s) fills the decoder; its second half comes back empty although its
// share of what the whole said is 8 tokens. The halves are decoded again overlapping by one frame more;
// when that half is still empty, the window keeps what it said whole, and a warning names its times.
TEST(CanaryManagerTest, AHalfThatLostItsShareIsDecodedAgainOrTheWholeIsKept) {
    const std::vector<int> said{25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
    const std::vector<int> firstHalf(said.begin(), said.begin() + 10), secondHalf(said.begin() + 5, said.end());
    const struct {
        std::vector<int> retried;
        std::string text;
        bool warned;
    } cases[] = {
        {secondHalf, "Hello w25 w26 w27 w28 w29 w30 w31 w32 w33 w34 w35 w36 w37 w38 w39", false},
        {{}, "Hello w25 w26 w27 w28 w29 w30 w31 w32 w33 w34 w35 w36 w37 w38", true}, // the 14 the whole said
    };
    for (const auto &c : cases) {
        Options options; // fourteen tokens after the prompt of two
        options.windows = {{10}, said, firstHalf, {}, firstHalf, c.retried};
        Doubles doubles(options);
        testing::LogCapture log;
        EXPECT_EQ(transcribed(doubles, std::vector<float>(432000, 0.0F)), c.text);
        EXPECT_EQ(log.containsFragment("Canary could not decode 12.00–27.00 s of the recording whole"), c.warned)
            << ::testing::PrintToString(log.messages());
        // The windows at 0 and 12 s, the second one's halves, and its halves again with one frame more shared.
        const std::vector<std::pair<float, float>> windows{{0, 240000},      {192000, 240000}, {192000, 144000},
                                                           {288000, 144000}, {192000, 145280}, {286720, 145280}};
        const auto calls = doubles.preprocessor->calls();
        ASSERT_EQ(calls.size(), windows.size());
        for (std::size_t w = 0; w < calls.size(); ++w)
            EXPECT_EQ(calls[w].at("audio_length"), std::vector<float>{windows[w].second}) << w;
    }
}

// Dense speech, a word every frame (12.5 a second) without pauses, through a decoder of 40 positions with a
// prompt of ten: 30 tokens fit 2.4 s. Every length is split until its stretches fit, and every word comes
// back, in order.
TEST(CanaryManagerTest, DenseSpeechIsSplitUntilItFitsASmallDecoder) {
    for (const int frames : {56, 75, 112, 187, 375}) { // 4.48, 6.00, 8.96, 14.96 and 30.00 s
        SCOPED_TRACE(frames);
        Options options;
        options.declaredLength = 40;
        options.promptLength = 10;
        options.wordsFromAudio = true;
        Doubles doubles(options);
        doubles.decoder->setRecordsValues(false);
        const auto said = testing::canary::spokenWords(frames, 1, 1.0, static_cast<std::uint32_t>(frames));
        testing::LogCapture log;
        EXPECT_EQ(CanaryManager(doubles.models(), doubles.prompt()).transcribe(said.audio), said.text());
        EXPECT_TRUE(log.messages().empty()) << ::testing::PrintToString(log.messages());
    }
}

// 30 s of words, one every 0.32 s, with noise on which the decoder repeats itself without end: a window
// over the noise fills the decoder, and so do its halves over it, down to stretches too short to split,
// which keep what was said before the repetition. The text of the rest comes back, and one warning names
// the stretch around the noise in the recording's times.
TEST(CanaryManagerTest, ADecoderThatNeverEndsCostsOnlyItsStretch) {
    const std::pair<int, int> noises[] = {
        {200, 216}, // 16.00–17.28 s, in the second window (12–27 s) only
        {0, 20},    // at the start
        {170, 180}, // where the first two windows overlap
        {355, 375}, // at the end
        {0, 375},   // all of it
    };
    for (const auto &[noiseStart, noiseEnd] : noises) {
        SCOPED_TRACE(noiseStart);
        Options options;
        options.declaredLength = 64; // 62 tokens after the prompt: room for 15 s of these words
        options.wordsFromAudio = true;
        Doubles doubles(options);
        doubles.decoder->setRecordsValues(false);
        const auto said = testing::canary::withNoise(
            testing::canary::spokenWords(375, 3, 4.0, 11, {noiseStart, noiseEnd}), {noiseStart, noiseEnd}, true);

        testing::LogCapture log;
        const std::string text = CanaryManager(doubles.models(), doubles.prompt()).transcribe(said.audio);
        const std::vector<std::string> warnings = canaryWarnings(log);
        ASSERT_EQ(warnings.size(), 1U) << ::testing::PrintToString(warnings);
        const auto [start, end] = warnedStretch(warnings[0]);
        EXPECT_LE(start, noiseStart * 0.08);
        EXPECT_GE(end, noiseEnd * 0.08);
        EXPECT_GE(start, noiseStart * 0.08 - 3.0) << warnings[0];
        EXPECT_LE(end, noiseEnd * 0.08 + 3.0) << warnings[0];
        // Every word said wholly before the stretch or after it, in order; inside it, words said there in
        // order and the repeated words at most once, where the noise is.
        std::vector<std::string> before, inside, after;
        for (const auto &[frame, token] : said.words) {
            const std::string word = "w" + std::to_string(token);
            ((frame + 3) * 0.08 <= start ? before : frame * 0.08 >= end ? after : inside).push_back(word);
        }
        std::size_t beforeNoise = 0;
        for (const auto &[frame, token] : said.words)
            beforeNoise += frame < noiseStart && (frame + 3) * 0.08 > start ? 1 : 0;
        inside.insert(inside.begin() + static_cast<std::ptrdiff_t>(beforeNoise), {"Hello", "world"});
        std::vector<std::string> heard;
        std::istringstream in(text);
        for (std::string word; in >> word;)
            heard.push_back(word);
        ASSERT_GE(heard.size(), before.size() + after.size()) << text;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), heard.begin())) << text;
        EXPECT_TRUE(std::equal(after.rbegin(), after.rend(), heard.rbegin())) << text;
        auto next = inside.begin();
        for (auto word = heard.begin() + static_cast<std::ptrdiff_t>(before.size());
             word != heard.end() - static_cast<std::ptrdiff_t>(after.size()); ++word) {
            next = std::find(next, inside.end(), *word);
            ASSERT_NE(next, inside.end()) << "out of order or repeated: " << *word << " in " << text;
            ++next;
        }
    }
}

TEST(CanaryManagerTest, RefusesADecoderDeclaringAnInputTooLongToRun) {
    // Every decoder step would allocate and run inputs of the declared length.
    for (const std::int64_t declared :
         {std::int64_t{4097}, std::int64_t{1} << 31, std::int64_t{1} << 40, std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(declared);
        Options options;
        options.declaredLength = declared;
        Doubles doubles(options);
        try {
            CanaryManager manager(doubles.models(), doubles.prompt());
            ADD_FAILURE() << "accepted";
        } catch (const ASRError &error) {
            EXPECT_EQ(error.kind(), ASRErrorCode::processingFailed);
            EXPECT_NE(std::string(error.what()).find("`input_ids` declares " + std::to_string(declared)),
                      std::string::npos)
                << error.what();
        }
    }
    Options longest;
    longest.declaredLength = CanaryConfig::maxDecoderInputLength;
    Doubles doubles(longest);
    EXPECT_NO_THROW(CanaryManager(doubles.models(), doubles.prompt()));
}

TEST(CanaryManagerTest, HalfPrecisionLogitsAndPaddedDecoderRowsReadAlike) {
    Options options;
    options.logitsType = ml::MLMultiArrayDataType::float16;
    options.paddedDecoder = true;
    Doubles doubles(options);
    EXPECT_EQ(transcribed(doubles), "Hello world!");
    // A rank-4 decoder output reads its hidden units along axis 2.
    Options wide;
    wide.decoderShapeTail = {1024, 2};
    Doubles wider(wide);
    EXPECT_EQ(transcribed(wider), "Hello world!");
}

TEST(CanaryManagerTest, OverlappingWindowsJoinOnTheirSharedTokens) {
    Options options;
    options.windows = {{10, 20, 21, 22, 23, 24}, {24, 20, 21, 22, 23, 24, 11}, {12}};
    options.overlaps = {{20, 21, 22, 23, 24}, {}};
    Doubles doubles(options);
    // The second window repeats the five tokens of the overlap after one misheard at its edge; the third
    // window's overlap said nothing, so it is appended.
    EXPECT_EQ(transcribed(doubles, std::vector<float>(432001, 0.0F)), "Hello a b c d e world!");
}

TEST(CanaryManagerTest, MergeExamples) {
    const struct {
        std::vector<int> prefix, suffix;
        int minMatch;
        std::vector<int> merged;
    } cases[] = {
        {{5, 6, 7, 8, 9}, {7, 8, 9, 10, 11}, 3, {5, 6, 7, 8, 9, 10, 11}},
        {{5, 6, 7, 8, 9}, {7, 8, 9, 10, 11}, 4, {5, 6, 7, 8, 9, 7, 8, 9, 10, 11}},
        {{1, 2, 3, 4, 5, 99}, {1, 2, 3, 4, 5, 6}, 4, {1, 2, 3, 4, 5, 99, 6}},
        {{}, {1, 2}, 4, {1, 2}},
        {{1, 2}, {}, 4, {1, 2}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CanaryManager::mergeTokenStreams(c.prefix, c.suffix, 32, c.minMatch), c.merged);
}

TEST(CanaryManagerTest, DetokenizeDropsTagsAndTrims) {
    Doubles doubles;
    const CanaryManager manager(doubles.models(), doubles.prompt());
    EXPECT_EQ(manager.detokenize({5, 10, 11}), "Hello world");
    EXPECT_EQ(manager.detokenize({10, 5, 11, 3, testing::canary::kVocabulary}), "Hello world");
    EXPECT_EQ(manager.detokenize({5, 12, 5}), "!");
    EXPECT_EQ(manager.detokenize({}), "");
}

TEST(CanaryManagerTest, ArgmaxTakesTheFirstGreatestAndNeverNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        std::vector<float> values;
        int index;
    } cases[] = {
        {{0.1F, 0.7F, 0.7F, 0.2F}, 1}, {{nan, 0.5F, nan, 0.6F}, 3},  {{nan, nan}, 0},
        {{-inf, -inf, -inf}, 0},       {{-1.0F, -0.25F, -0.75F}, 1},
    };
    for (const auto &c : cases)
        for (const auto type :
             {ml::MLMultiArrayDataType::float32, ml::MLMultiArrayDataType::float16, ml::MLMultiArrayDataType::float64})
            EXPECT_EQ(CanaryManager::argmax(arrayOf({1, static_cast<std::int64_t>(c.values.size())}, c.values, type)),
                      c.index);
    // Through the strides: the padding between rows is no element.
    const auto padded = testing::ScriptedModel::strided({2, 2}, {4, 1}, {0.0F, 1.0F, 2.0F, 0.5F});
    padded.data<float>()[2] = 9.0F;
    EXPECT_EQ(CanaryManager::argmax(padded), 2);
}

TEST(CanaryManagerTest, RefusesAnEmptyPrompt) {
    Doubles doubles;
    EXPECT_EQ(errorOf([&] { CanaryManager(doubles.models(), {}); }),
              "ASR processing failed: Canary prompt must hold at least one token id");
}

TEST(CanaryManagerTest, MissingOrShortOutputsFailNamingThem) {
    const struct {
        std::function<void(Options &)> change;
        std::string message;
    } cases[] = {
        {[](Options &o) { o.dropped = {"processed"}; }, "Canary preprocessor produced no `processed`"},
        {[](Options &o) { o.dropped = {"processed_length"}; }, "Canary preprocessor produced no `processed`"},
        {[](Options &o) { o.dropped = {"encoder"}; }, "Canary encoder produced no `encoder`"},
        {[](Options &o) { o.dropped = {"decoder"}; }, "Canary decoder produced no `decoder`"},
        {[](Options &o) { o.dropped = {"logits"}; }, "Canary projection produced no `logits`"},
        {[](Options &o) {
             o.encoderShape = {1, 1000, 188};
         },
         "Canary encoder output `encoder` has shape [1, 1000, 188], expected at least [1, 1024, 188]"},
        {[](Options &o) {
             o.encoderShape = {1, 1024, 187};
         },
         "Canary encoder output `encoder` has shape [1, 1024, 187], expected at least [1, 1024, 188]"},
        {[](Options &o) {
             o.encoderShape = {1024, 188};
         },
         "Canary encoder output `encoder` has shape [1024, 188], expected at least [1, 1024, 188]"},
        {[](Options &o) { o.decoderShapeTail = {512}; },
         "Canary decoder output `decoder` has shape [1, 16, 512], expected at least [1, 16, 1024]"},
        {[](Options &o) { o.decoderShapeTail = {}; },
         "Canary decoder output `decoder` has shape [1, 16], expected at least [1, 16, 1024]"},
    };
    for (const auto &c : cases) {
        Options options;
        c.change(options);
        Doubles doubles(options);
        EXPECT_EQ(errorOf([&] { transcribed(doubles); }), "ASR processing failed: " + c.message);
    }
}

} // namespace
} // namespace sonvale

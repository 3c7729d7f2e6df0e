/*
 * Runs the sliding-window TDT decoder against scripted decoder and joint models and checks the
 * tokens, times and state it leaves. The encoder frames carry the script: the joint double reads
 * the tokens, duration bins and probability out of the frame it is given, together with the last
 * token held in the decoder projection. Decoding bundles the doubles, state, window and config; a
 * test changes those fields first, then calls decode, then reads the hypothesis, the state and the
 * recorded model calls. A second decode on the same object acts as the next window, because state
 * and call records carry over while the hypothesis is replaced.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "TdtDoubles.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace sonvale {
namespace {

using namespace testing::tdt;
using platform::ml::MLMultiArray;
using testing::ScriptedModel;

// Starts from the default TdtConfig and applies the change, if given, before the config is built.
// The encoder size is the 8 channels of the scripted frames.
ASRConfig configWith(const std::function<void(TdtConfig &)> &change = nullptr) {
    TdtConfig tdt;
    if (change)
        change(tdt);
    return ASRConfig({.tdtConfig = tdt, .encoderHiddenSize = kHidden});
}

// One decoding call against fresh doubles.
struct Decoding {
    // Tests that need a tweaked double replace these pointers before calling decode, which
    // dereferences both.
    std::shared_ptr<ScriptedModel> decoder = decoderDouble();
    std::shared_ptr<ScriptedModel> joint = jointDouble();
    TdtDecoderState state{2};
    ASRConfig config = configWith();
    TdtDecoderV3::Window window;
    int sequenceLength = -1; // the frame count when negative
    // Also the frame count when negative. A smaller value stands for audio that ends before the
    // encoder output does.
    int actualFrames = -1;
    TdtHypothesis hypothesis;

    // Builds a new decoder on each call, so whatever passes from one window to the next passes
    // through the state.
    Decoding &decode(const MLMultiArray &frames, const platform::CancellationToken &cancellation = {}) {
        TdtDecoderV3 decoderV3(AppLogger("TDT"), config);
        // Finds the time axis in either layout: [1, T, 8] has the hidden size last, [1, 8, T] has
        // it in the middle. With T = 8 both dimensions are 8, so the choice makes no difference.
        const int count = static_cast<int>(frames.shape()[2] == kHidden ? frames.shape()[1] : frames.shape()[2]);
        hypothesis = decoderV3.decodeWithTimings(frames, sequenceLength < 0 ? count : sequenceLength,
                                                 actualFrames < 0 ? count : actualFrames, *decoder, *joint, state,
                                                 window, cancellation);
        return *this;
    }
    // Lists the token fed at each decoder step, in order, over all decode calls made on this
    // object.
    std::vector<int> decoderTokens() const {
        std::vector<int> tokens;
        // Uses the values recorded for the call instead of its input array: one targets array is
        // reused by all steps, so the array itself would show the latest token for each of them.
        for (const auto &call : decoder->calls())
            tokens.push_back(static_cast<int>(call.at("targets")[0]));
        return tokens;
    }
};

// Token 100 + f on every frame f, each lasting one frame: the first emitted frame shows the start.
std::map<int, FrameScript> tokenOnEveryFrame(int frames, int bin = 1) {
    std::map<int, FrameScript> scripts;
    // The ids must differ from frame to frame: the joint double answers blank once the last token
    // of a frame's list was the one just fed, so a repeated id would be emitted once and then go
    // silent.
    for (int f = 0; f < frames; ++f)
        scripts[f] = FrameScript{{100 + f}, bin};
    return scripts;
}

TEST(TdtDecoding, EmitsTokensAtTheirFramesAndSkipsBlanksWithoutTheDecoder) {
    Decoding run;
    // Frame 2 holds token 5 with duration bin 1; frame 6 holds token 7 with bin 2, blank bin 1 and
    // probability 0.6.
    run.decode(encoderFrames(10, {{2, {{5}, 1}}, {6, {{7}, 2, 1, 0.6F}}}));
    const TdtHypothesis &h = run.hypothesis;
    EXPECT_EQ(h.ySequence, (std::vector<int>{5, 7}));
    EXPECT_EQ(h.timestamps, (std::vector<int>{2, 6}));
    EXPECT_EQ(h.tokenDurations, (std::vector<int>{1, 2}));
    ASSERT_EQ(h.tokenConfidences.size(), 2u);
    EXPECT_NEAR(h.tokenConfidences[1], 0.6F, 1e-6);
    // The score is the sum of the token probabilities: the default 0.9 for token 5 plus 0.6 for
    // token 7.
    EXPECT_NEAR(h.score, 1.5F, 1e-5);
    EXPECT_EQ(h.lastToken, 7);
    // Priming with blank, then one step per emitted token.
    EXPECT_EQ(run.decoderTokens(), (std::vector<int>{kBlank, 5, 7}));
    // Frame 7 is missing because token 7 lasts two frames and moves the position from 6 to 8.
    EXPECT_EQ(framesRead(*run.joint), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 8, 9}));
    EXPECT_EQ(run.state.lastToken, 7);
    // Decoding stopped at position 10 of 10 frames, so nothing is carried over; a jump counts the
    // frames past the end.
    EXPECT_EQ(run.state.timeJump, 0);
    ASSERT_TRUE(run.state.predictorOutput.has_value());
    // The decoder double writes the fed token into the first value of its projection, so 7 shows
    // that the cached output belongs to the last token.
    EXPECT_EQ(run.state.predictorOutput->value(0), 7.0);
    // The LSTM state was written in place by all three steps.
    EXPECT_EQ(run.state.hiddenState.value(0), 3.0);
    // The double adds 2 to each cell value per step, so three steps give 6; the high index shows
    // that the far end of the array was updated too.
    EXPECT_EQ(run.state.cellState.value(1279), 6.0);
    ASSERT_TRUE(h.decState.has_value());
    // The hypothesis holds the live arrays, not a snapshot: a later window decoded with the same
    // state changes what is seen here.
    EXPECT_TRUE(h.decState->hiddenState.sharesStorageWith(run.state.hiddenState));
    EXPECT_FALSE(h.decState->lastToken.has_value());
}

TEST(TdtDecoding, EveryStepReusesTheSameArraysAndBackings) {
    Decoding run;
    // Mixes blanks, two tokens on one frame, a two-frame token and a one-frame token, so the
    // arrays are compared across different kinds of step.
    run.decode(encoderFrames(12, {{1, {{5, 6}, 0}}, {4, {{7}, 2}}, {9, {{8}, 1}}}));
    ASSERT_EQ(run.hypothesis.ySequence.size(), 4u);
    const auto jointCalls = run.joint->calls();
    ASSERT_GT(jointCalls.size(), 3u);
    for (const auto &call : jointCalls) {
        for (const char *name : {"encoder_step", "decoder_step"})
            EXPECT_TRUE(call.inputs.at(name).sharesStorageWith(jointCalls.front().inputs.at(name))) << name;
        // Each joint output is written to a one-element backing, and the same three backings serve
        // all calls.
        for (const char *name : {"token_id", "token_prob", "duration"}) {
            ASSERT_EQ(call.backings.count(name), 1u) << name;
            EXPECT_TRUE(call.backings.at(name).sharesStorageWith(jointCalls.front().backings.at(name))) << name;
            EXPECT_EQ(call.backings.at(name).count(), 1);
        }
        EXPECT_EQ(call.backings.size(), 3u);
    }
    // The padded steps: hidden values 16 elements apart.
    EXPECT_EQ(jointCalls.front().inputs.at("encoder_step").strides()[1], 16);
    EXPECT_EQ(jointCalls.front().inputs.at("decoder_step").strides()[1], 16);
    for (const auto &call : run.decoder->calls()) {
        EXPECT_TRUE(call.inputs.at("targets").sharesStorageWith(run.decoder->calls().front().inputs.at("targets")));
        // The LSTM outputs are backed by the very arrays that are fed in as h_in and c_in, so a
        // step updates the state without a copy.
        EXPECT_TRUE(call.backings.at("h_out").sharesStorageWith(run.state.hiddenState));
        EXPECT_TRUE(call.backings.at("c_out").sharesStorageWith(run.state.cellState));
        EXPECT_TRUE(call.inputs.at("h_in").sharesStorageWith(run.state.hiddenState));
        EXPECT_EQ(call.at("target_length"), std::vector<float>{1});
        EXPECT_EQ(call.backings.size(), 2u);
    }
}

TEST(TdtDecoding, StartsWhereTheStateAndTheCallerSay) {
    struct Case {
        std::optional<int> timeJump;
        int context;
        std::optional<int> override;
        int frames;
        std::optional<int> firstFrame; // none: nothing decoded
    };
    // An override wins over everything: jump 12 with context 3 and override 1 starts at 1.
    // Otherwise jump and context are added and held at 0 or above, so -7 + 2 gives 0. Jump 0 with
    // context 0 is a case of its own and starts at 25. No jump starts at the context. A start at
    // or past the end, 25 of 20 or 20 of 20, decodes nothing.
    const Case cases[] = {
        {0, 0, std::nullopt, 30, 25},
        {0, 3, std::nullopt, 30, 3},
        {-7, 2, std::nullopt, 30, 0},
        {std::nullopt, 5, std::nullopt, 30, 5},
        {0, 0, 4, 30, 4},
        {12, 3, 1, 30, 1},
        {0, 0, std::nullopt, 20, std::nullopt},
        {std::nullopt, 0, 20, 20, std::nullopt},
    };
    for (const Case &c : cases) {
        Decoding run;
        run.state.timeJump = c.timeJump;
        run.window.contextFrameAdjustment = c.context;
        run.window.initialTimeIndexOverride = c.override;
        run.decode(encoderFrames(c.frames, tokenOnEveryFrame(c.frames)));
        // The values -99 and -1 mark an absent jump or override in the failure message.
        const std::string label = "jump " + std::to_string(c.timeJump.value_or(-99)) + " context " +
                                  std::to_string(c.context) + " override " + std::to_string(c.override.value_or(-1));
        if (!c.firstFrame) {
            EXPECT_TRUE(run.hypothesis.ySequence.empty()) << label;
            // Even the priming step with blank is not run when there is nothing to decode.
            EXPECT_TRUE(run.decoder->calls().empty() && run.joint->calls().empty()) << label;
            // The early return must keep the old jump; writing a new one would shift the start of
            // the next window.
            EXPECT_EQ(run.state.timeJump, c.timeJump) << label;
            continue;
        }
        ASSERT_FALSE(run.hypothesis.timestamps.empty()) << label;
        EXPECT_EQ(run.hypothesis.timestamps.front(), *c.firstFrame) << label;
        // The last frame's token would reach past the end.
        EXPECT_EQ(run.hypothesis.timestamps.back(), c.frames - 2) << label;
        EXPECT_EQ(run.state.timeJump, 0) << label;
    }
}

TEST(TdtDecoding, TooShortOutputsLeaveTheStateAlone) {
    // Two frames are the least that gets decoded. The frames array still has tokens on ten frames,
    // so the sequence length alone causes the empty result.
    for (const int length : {0, 1}) {
        Decoding run;
        run.state.timeJump = 4;
        run.state.lastToken = 9;
        // Even the last chunk returns early: no flush runs, and the jump, which a decoded last
        // chunk clears, keeps its value of 4.
        run.window.isLastChunk = true;
        run.sequenceLength = length;
        run.decode(encoderFrames(10, tokenOnEveryFrame(10)));
        EXPECT_TRUE(run.hypothesis.ySequence.empty());
        EXPECT_FALSE(run.hypothesis.lastToken.has_value());
        EXPECT_TRUE(run.decoder->calls().empty() && run.joint->calls().empty());
        EXPECT_EQ(run.state.timeJump, 4);
        EXPECT_EQ(run.state.lastToken, 9);
    }
}

TEST(TdtDecoding, DurationsPerFrameLimitsAndOvershoot) {
    struct Case {
        const char *name;
        std::map<int, FrameScript> frames;
        int maxSymbolsPerStep;
        std::vector<int> tokens, timestamps, durations;
        std::vector<int> framesRead; // empty: not checked
        int timeJump;
    };
    // A blank of duration 0 must still advance, or the loop would stay on its frame. A blank of 3
    // goes from frame 0 to 3, so the token on frame 1 is never read. With one symbol per frame,
    // the forced extra frame adds to the duration: 0 + 1 + 1 gives 2. A token whose end reaches
    // the window's end is held back: frame 8 with duration 2 ends at 10 and leaves jump 0, with
    // duration 3 it ends at 11 and leaves jump 1.
    const Case cases[] = {
        {"blank of duration 0 moves one frame",
         {{0, {{}, 1, 0}}, {1, {{5}}}},
         10,
         {5},
         {1},
         {1},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         0},
        {"blank of duration 3 moves three frames",
         {{0, {{}, 1, 3}}, {1, {{5}}}, {3, {{6}}}},
         10,
         {6},
         {3},
         {1},
         {0, 3, 4, 5, 6, 7, 8, 9},
         0},
        {"tokens of duration 0 share a frame, the second lasts 1",
         {{2, {{5, 6}, 0}}},
         10,
         {5, 6},
         {2, 2},
         {0, 1},
         {},
         0},
        {"one symbol per frame pushes one frame further",
         tokenOnEveryFrame(10),
         1,
         {100, 102, 104, 106, 108},
         {0, 2, 4, 6, 8},
         {1, 1, 1, 1, 1},
         {},
         0},
        {"one symbol per frame leaves even a duration-0 frame", {{3, {{5, 6}, 0}}}, 1, {5}, {3}, {0}, {}, 0},
        {"one symbol per frame never moves past the last frame", {{9, {{5, 6}, 0}}}, 1, {5, 6}, {9, 9}, {0, 0}, {}, 0},
        {"a token reaching the end by 2 stays for the next window", {{8, {{5}, 2}}}, 10, {}, {}, {}, {}, 0},
        {"a token reaching past the end by 3 carries a jump", {{8, {{5}, 3}}}, 10, {}, {}, {}, {}, 1},
    };
    for (const Case &c : cases) {
        Decoding run;
        run.config = configWith([&](TdtConfig &tdt) { tdt.maxSymbolsPerStep = c.maxSymbolsPerStep; });
        run.decode(encoderFrames(10, c.frames));
        EXPECT_EQ(run.hypothesis.ySequence, c.tokens) << c.name;
        EXPECT_EQ(run.hypothesis.timestamps, c.timestamps) << c.name;
        EXPECT_EQ(run.hypothesis.tokenDurations, c.durations) << c.name;
        // An empty list means the frames read are not part of this case, not that none were read.
        if (!c.framesRead.empty()) {
            EXPECT_EQ(framesRead(*run.joint), c.framesRead) << c.name;
        }
        EXPECT_EQ(run.state.timeJump, c.timeJump) << c.name;
        // One priming step plus one step per emitted token. A token held back at the end is not
        // fed to the decoder, so the LSTM state does not yet include it when the next window
        // starts.
        EXPECT_EQ(run.decoder->calls().size(), 1 + c.tokens.size()) << c.name;
    }
}

// A window denser than the per-chunk token count goes on decoding: every token is kept, in order, and the
// window ends where its frames end.
TEST(TdtDecoding, ADenseWindowKeepsEveryTokenPastTheTokenCount) {
    struct Case {
        int cap, frames;
    };
    // Both caps are smaller than the number of tokens on offer: 3 against 10 and 150 against 200.
    for (const auto &c : {Case{3, 10}, Case{150, 200}}) {
        for (const bool isLast : {false, true}) {
            Decoding run;
            run.config = configWith([&](TdtConfig &tdt) { tdt.maxTokensPerChunk = c.cap; });
            run.window.isLastChunk = isLast;
            run.decode(encoderFrames(c.frames, tokenOnEveryFrame(c.frames)));
            // The last frame's token lasts past the window: the next window's, or the flush's first.
            std::vector<int> tokens, frames;
            // For 10 frames this expects tokens 100 to 108 on frames 0 to 8, and token 109 on
            // frame 9 as well when the window is the last.
            for (int f = 0; f < c.frames - (isLast ? 0 : 1); ++f) {
                tokens.push_back(100 + f);
                frames.push_back(f);
            }
            const auto &h = run.hypothesis;
            // The flush may add tokens after the expected ones: it goes back to the second-to-last
            // frame, and the joint double offers that frame's token again once another token was
            // fed. So the last window is compared by its leading tokens, and this check must
            // abort, as the iterators below need that many elements.
            ASSERT_GE(h.ySequence.size(), tokens.size()) << c.cap;
            EXPECT_EQ(std::vector<int>(h.ySequence.begin(), h.ySequence.begin() + c.frames - (isLast ? 0 : 1)), tokens)
                << c.cap << (isLast ? ", last" : "");
            EXPECT_EQ(std::vector<int>(h.timestamps.begin(), h.timestamps.begin() + c.frames - (isLast ? 0 : 1)),
                      frames)
                << c.cap << (isLast ? ", last" : "");
            if (isLast) {
                EXPECT_FALSE(run.state.timeJump.has_value());
            } else {
                EXPECT_EQ(h.ySequence.size(), tokens.size());
                EXPECT_EQ(run.state.timeJump, 0);
            }
        }
    }
    // Tokens of zero duration held on the last frame (one symbol a step): a further stretch starts there,
    // but one that cannot leave its frame ends the window, as such tokens would come without end.
    Decoding run;
    run.config = configWith([](TdtConfig &tdt) {
        tdt.maxTokensPerChunk = 1;
        tdt.maxSymbolsPerStep = 1;
    });
    // Token 5 uses up the first stretch on frame 3. The second stretch starts on the same frame,
    // gives 6 and still has not moved, so decoding ends before 7.
    run.decode(encoderFrames(4, {{3, {{5, 6, 7}, 0}}}));
    EXPECT_EQ(run.hypothesis.ySequence, (std::vector<int>{5, 6}));
    EXPECT_EQ(run.hypothesis.timestamps, (std::vector<int>{3, 3}));
}

TEST(TdtDecoding, TokensBeforeTheThresholdAreDecodedButSuppressed) {
    Decoding run;
    // Frame 9 of this window is global frame 99 and is suppressed; frame 10 is global frame 100
    // and is emitted, so the threshold frame itself counts as after. Timestamps are global in both
    // lists.
    run.window.globalFrameOffset = 90;
    run.window.emitTokensAfterGlobalFrame = 100;
    run.decode(encoderFrames(15, {{9, {{5}}}, {10, {{6}}}}));
    EXPECT_EQ(run.hypothesis.suppressedTokens, std::vector<int>{5});
    EXPECT_EQ(run.hypothesis.suppressedTimestamps, std::vector<int>{99});
    EXPECT_EQ(run.hypothesis.ySequence, std::vector<int>{6});
    EXPECT_EQ(run.hypothesis.timestamps, std::vector<int>{100});
    EXPECT_EQ(run.hypothesis.tokenDurations.size(), 1u);
    // The suppressed token 5 is still fed to the decoder, so the prediction for token 6 has the
    // right context.
    EXPECT_EQ(run.decoderTokens(), (std::vector<int>{kBlank, 5, 6}));
    EXPECT_EQ(run.hypothesis.lastToken, 6);
}

TEST(TdtDecoding, TheEndOfAudioFlushTriesItsThreeFrames) {
    struct Case {
        int blankLimit;
        std::vector<int> tokens, timestamps, durations, framesRead;
    };
    // Frame 9 is not read here: the token on frame 8 lasts two frames and reaches the end, which
    // stops the main loop.
    const std::vector<int> mainLoop{0, 1, 2, 3, 4, 5, 6, 7, 8};
    auto withFlush = [&](std::vector<int> flush) {
        std::vector<int> all = mainLoop;
        all.insert(all.end(), flush.begin(), flush.end());
        return all;
    };
    // The two blanks before the token do not count towards the limit of 5, since the token resets
    // the count: 2 blanks, the token and 5 blanks make the 8 flush calls. The token is read on
    // frame 8 but stamped 9, the position where the flush stands. With a limit of 0 the flush
    // makes no joint call and the token is not emitted.
    const Case cases[] = {
        // Ends at 10: frames 9 (position), 9 (last), 8 (second to last, where the token is), then 5 blanks.
        {5, {5}, {9}, {2}, withFlush({9, 9, 8, 9, 9, 8, 9, 9})},
        {0, {}, {}, {}, mainLoop},
    };
    for (const Case &c : cases) {
        Decoding run;
        run.config = configWith([&](TdtConfig &tdt) { tdt.consecutiveBlankLimit = c.blankLimit; });
        run.window.isLastChunk = true;
        run.window.globalFrameOffset = 0;
        run.decode(encoderFrames(10, {{8, {{5}, 2}}}));
        EXPECT_EQ(run.hypothesis.ySequence, c.tokens) << c.blankLimit;
        EXPECT_EQ(run.hypothesis.timestamps, c.timestamps) << c.blankLimit;
        EXPECT_EQ(run.hypothesis.tokenDurations, c.durations) << c.blankLimit;
        EXPECT_EQ(framesRead(*run.joint), c.framesRead) << c.blankLimit;
        // The last chunk clears both the cached output and the jump, unlike a window that has a
        // successor.
        EXPECT_FALSE(run.state.predictorOutput.has_value());
        EXPECT_FALSE(run.state.timeJump.has_value());
    }
}

TEST(TdtDecoding, APunctuationTokenDropsTheCachedOutputForTheNextWindow) {
    const std::unordered_set<int> custom{5};
    struct Case {
        int token;
        const std::unordered_set<int> *punctuation;
        bool dropped;
    };
    // Token 7883 counts as punctuation without a set from the caller; token 5 does so only through
    // the custom set.
    for (const Case &c : {Case{7883, nullptr, true}, Case{5, &custom, true}, Case{5, nullptr, false}}) {
        Decoding run;
        run.window.punctuationTokenIds = c.punctuation;
        run.decode(encoderFrames(10, {{3, {{c.token}}}}));
        EXPECT_EQ(run.state.lastToken, c.token);
        EXPECT_EQ(run.state.predictorOutput.has_value(), !c.dropped) << c.token;
        // The next window: a decoder step on the last token before anything else, no priming.
        const std::size_t before = run.decoder->calls().size();
        run.window.punctuationTokenIds = nullptr;
        // The first window left jump 0, and with context 0 that would start at frame 25, past
        // these 10 frames, so nothing would be decoded.
        run.window.initialTimeIndexOverride = 0;
        run.decode(encoderFrames(10, {{2, {{6}}}}));
        const std::vector<int> tokens = run.decoderTokens();
        const std::vector<int> next(tokens.begin() + static_cast<std::ptrdiff_t>(before), tokens.end());
        // With the cached output dropped, the decoder must first run again on the last token to
        // get a projection for the joint. With it kept, the first decoder step is the one for the
        // new token 6.
        const std::vector<int> want = c.dropped ? std::vector<int>{c.token, 6} : std::vector<int>{6};
        EXPECT_EQ(next, want) << c.token;
        EXPECT_EQ(run.hypothesis.ySequence, std::vector<int>{6});
    }
}

TEST(TdtDecoding, DecodingWithACopyLeavesTheSourceUnchanged) {
    Decoding first;
    first.decode(encoderFrames(10, {{2, {{5}}}}));
    // Copied out as plain values before the second run, because the decoder writes its state
    // arrays in place; a copy that shared storage would show up as a change below.
    const std::vector<float> hidden = first.state.hiddenState.toFloats(), cell = first.state.cellState.toFloats();
    Decoding second;
    second.state = TdtDecoderState::independentCopy(first.state);
    // Fixes the start at frame 0, so the result does not depend on a jump taken over from the
    // source state.
    second.window.initialTimeIndexOverride = 0;
    second.decode(encoderFrames(10, {{3, {{6}}}}));
    EXPECT_EQ(second.decoderTokens(), (std::vector<int>{5, 6})); // the copy has no cached output
    EXPECT_NE(second.state.hiddenState.toFloats(), hidden);
    EXPECT_EQ(first.state.hiddenState.toFloats(), hidden);
    EXPECT_EQ(first.state.cellState.toFloats(), cell);
    EXPECT_EQ(first.state.lastToken, 5);
}

// Vocabulary of the language tests: 506 is on the English blocklist.
const TdtDecoderV3::Vocabulary kVocabulary{
    {506, "\u2581the"}, {600, "\u2581le"}, {601, "\u2581\u043b\u044f"}, {602, "\u2581de"}};

TEST(TdtDecoding, ScriptFilterAndFrenchBlocklist) {
    struct Case {
        const char *name;
        std::optional<Language> language;
        int emitted;
        TopK topK;
        int want;
        float confidence;
    };
    // The confidence of a replaced token is its softmax share among the top candidates. For logits
    // 3, 2, 1 the lowest gets e^-2 / (1 + e^-1 + e^-2), about 0.090; for 2, 1 the lower gets about
    // 0.269. A token that stays keeps the joint's own 0.9.
    const double e1 = std::exp(-1.0), e2 = std::exp(-2.0);
    const Case cases[] = {
        {"French swaps a blocklisted word for the best Latin candidate",
         Language::french,
         506,
         {{506, 601, 600}, {3, 2, 1}},
         600,
         static_cast<float>(e2 / (1 + e1 + e2))},
        {"French keeps it without a Latin candidate",
         Language::french,
         506,
         {{506, 601, kBlank}, {3, 2, 1}},
         506,
         0.9F},
        {"French leaves words off the blocklist alone", Language::french, 600, {{602, 600}, {3, 1}}, 600, 0.9F},
        {"English ignores the blocklist", Language::english, 506, {{506, 600}, {3, 2}}, 506, 0.9F},
        {"Russian prefers a Cyrillic candidate",
         Language::russian,
         600,
         {{600, 601}, {2, 1}},
         601,
         static_cast<float>(e1 / (1 + e1))},
        {"no language, no filter", std::nullopt, 600, {{600, 601}, {2, 1}}, 600, 0.9F},
    };
    for (const Case &c : cases) {
        Decoding run;
        const TopK topK = c.topK;
        // The same candidates come back on each joint call, blanks included. The single token
        // expected below therefore also shows that a blank is not replaced by a candidate.
        run.joint = jointDouble([topK](int) { return std::optional<TopK>(topK); });
        run.window.language = c.language;
        run.window.vocabulary = &kVocabulary;
        run.decode(encoderFrames(6, {{1, {{c.emitted}}}}));
        ASSERT_EQ(run.hypothesis.ySequence.size(), 1u) << c.name;
        EXPECT_EQ(run.hypothesis.ySequence[0], c.want) << c.name;
        EXPECT_NEAR(run.hypothesis.tokenConfidences[0], c.confidence, 1e-5) << c.name;
    }

    // Filtered both on a step's first joint (frame 2, right after an emission) and while skipping blanks
    // (frame 1); the end-of-audio flush (frame 4 of 6, whose token lasts past the end) is not filtered.
    Decoding run;
    run.joint = jointDouble([](int token) { return std::optional<TopK>(TopK{{token, 601}, {2, 1}}); });
    run.window.language = Language::russian;
    run.window.vocabulary = &kVocabulary;
    run.window.isLastChunk = true;
    run.decode(encoderFrames(6, {{1, {{600}}}, {2, {{602}}}, {4, {{600}, 2}}}));
    // Frames 1 and 2 have 600 and 602 replaced by the Cyrillic 601. The token on frame 4 reaches
    // the end at 6, so the flush emits it as 600, stamped with the last frame, 5.
    EXPECT_EQ(run.hypothesis.ySequence, (std::vector<int>{601, 601, 600}));
    EXPECT_EQ(run.hypothesis.timestamps, (std::vector<int>{1, 2, 5}));

    int label = 506;
    float score = 0.5F;
    TdtDecoderV3::applyEnglishBlocklist(label, score, {506, 600, 602}, {1, 2, 2}, kVocabulary, kBlank);
    EXPECT_EQ(label, 600); // equal logits: the earlier candidate
    // The assignment yields the variable itself, so the label is reset and passed by reference in
    // one go. Candidates without matching logits leave it as it is.
    TdtDecoderV3::applyEnglishBlocklist(label = 506, score, {600}, {}, kVocabulary, kBlank);
    EXPECT_EQ(label, 506);
    // Without vocabulary entries there is no text to judge by, and the label stays.
    TdtDecoderV3::applyEnglishBlocklist(label = 506, score, {600}, {1}, {}, kBlank);
    EXPECT_EQ(label, 506);
}

TEST(TdtDecoding, CancellationIsTestedBeforeEveryJointStep) {
    for (const std::size_t cancelAfter : {std::size_t{0}, std::size_t{3}}) {
        platform::CancellationSource source;
        if (cancelAfter == 0)
            source.cancel();
        Decoding run;
        // The hook runs inside the call, with an index from 0: for 3 it cancels during the third
        // call, which still completes, and the fourth is never made. It cannot match 0, which is
        // why that case cancels before decoding.
        run.joint = jointDouble(nullptr, [&](std::size_t call) {
            if (call + 1 == cancelAfter)
                source.cancel();
        });
        EXPECT_THROW(run.decode(encoderFrames(10, {}), source.token()), platform::CancellationError);
        EXPECT_EQ(run.joint->calls().size(), cancelAfter);
    }
}

TEST(TdtDecoding, ModelFailuresEndTheCall) {
    const std::string prefix = "ASR processing failed: ";
    try {
        Decoding run;
        // Bin 7 has no duration in the default config, so the first token read ends the call with
        // an error.
        run.decode(encoderFrames(6, {{1, {{5}, 7}}}));
        FAIL();
    } catch (const ASRError &error) {
        EXPECT_EQ(std::string(error.what()), prefix + "Duration bin index out of range: 7");
    }
    try {
        Decoding run;
        // Removes the projection from the decoder's outputs, so the failure comes from the decoder
        // step and no token is needed in the frames.
        run.decoder = decoderDouble([](ScriptedModel::Arrays &out) { out.erase("decoder"); });
        run.decode(encoderFrames(6, {}));
        FAIL();
    } catch (const ASRError &error) {
        EXPECT_EQ(std::string(error.what()), prefix + "Invalid decoder output");
    }
}

TEST(TdtDecoding, BothEncoderLayoutsAndAShorterAudioDecodeAlike) {
    const std::map<int, FrameScript> script{{1, {{5}}}, {4, {{6}}}, {7, {{7}}}};
    Decoding hiddenMajor, timeMajor, shortAudio;
    hiddenMajor.decode(encoderFrames(10, script));
    timeMajor.decode(encoderFrames(10, script, true));
    EXPECT_EQ(hiddenMajor.hypothesis.ySequence, (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(timeMajor.hypothesis.ySequence, hiddenMajor.hypothesis.ySequence);
    EXPECT_EQ(timeMajor.hypothesis.timestamps, hiddenMajor.hypothesis.timestamps);
    // The encoder output still has 10 frames, but decoding stops at 6, so the token on frame 7 is
    // not read.
    shortAudio.actualFrames = 6;
    shortAudio.decode(encoderFrames(10, script));
    EXPECT_EQ(shortAudio.hypothesis.ySequence, (std::vector<int>{5, 6}));
    // The jump is measured from the shorter length: position 6 minus 6 frames is 0, where the full
    // 10 frames would give -4.
    EXPECT_EQ(shortAudio.state.timeJump, 0);
}

} // namespace
} // namespace sonvale

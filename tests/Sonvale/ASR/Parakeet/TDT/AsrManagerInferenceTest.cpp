/*
 * Runs the manager's inference call on scripted model doubles and checks both what each model was
 * given and what came back. A window gets an ordinary pass first; when that decodes nothing from
 * audible speech, the samples go through again under other length policies until one result is
 * credible. The doubles record their calls, so passes are counted by preprocessor calls and
 * declared lengths are read from the recorded inputs. Encoder scripts pick tokens by call index,
 * which lets one retry end differently from the next.
 */
#include "ParakeetDoubles.hpp"
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Sonvale/Shared/MLArrayCache.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sonvale {
namespace {

using platform::ml::MLMultiArrayDataType;
using testing::arrayOf;
using testing::LogCapture;
using testing::parakeet::EncoderCall;
using testing::parakeet::FrameScripts;
using testing::parakeet::loudSamples;
using testing::parakeet::ScriptedParakeetSet;
using testing::parakeet::scriptedParakeetSet;
using testing::tdt::FrameScript;

// Fifteen seconds of audio: the recovery log gives 15.0 s for a buffer of this size, so there are
// 16,000 samples to the second.
constexpr std::size_t kWindow = 240000;

// Two tokens of the given confidence on frames 2 and 5.
FrameScripts twoWords(float confidence, int first = 10) {
    // The map key is the frame, and the second token takes the next id, so the default gives
    // tokens 10 and 11. Both share one confidence, which makes it their mean as well.
    return {{2, FrameScript{{first}, 1, 1, confidence}}, {5, FrameScript{{first + 1}, 1, 1, confidence}}};
}

// A state the decoder has seen before: a last token and hidden values of 5 (the decoder double adds 1
// to them with every step).
TdtDecoderState usedState(int layers = 2) {
    TdtDecoderState state(layers);
    // No script used with this state emits token 3, so a decoder call with target 3 marks the
    // start of a pass.
    state.lastToken = 3;
    for (std::int64_t i = 0; i < state.hiddenState.count(); ++i)
        state.hiddenState.setValue(i, 5.0);
    return state;
}

// The expected vectors have one entry per pass, the ordinary one first and then the recovery list
// in order. encoderFull changes the mel length handed to the encoder, preprocessorFull the audio
// length handed to the preprocessor, and trimmedTail the audio itself.
TEST(AsrManagerPass, EachPolicyDeclaresItsLengthsAndTrimmedTailSilencesAPrivateCopy) {
    // No pass ever decodes a token, so the recovery runs every policy once after the ordinary pass.
    auto set = scriptedParakeetSet(AsrModelVersion::v3, nullptr);
    AsrManager manager(ASRConfig(), *set.models);
    std::vector<float> samples = loudSamples(kWindow, kWindow);
    // Trimming zeroes part of the signal, so this copy shows whether the caller's vector was
    // touched.
    const std::vector<float> original = samples;
    TdtDecoderState state = usedState();
    const auto result = manager.executeMLInferenceWithTimings(samples, state, {.originalLength = 33000});

    EXPECT_TRUE(result.hypothesis.ySequence.empty());
    // 33,000 / 1,280 is 25.8 and rounds up to 26. The trimmed retries read 25, so the reported
    // length is the ordinary pass's.
    EXPECT_EQ(result.encoderSequenceLength, 26);
    EXPECT_EQ(samples, original);
    // actual, encoderFull, preprocessorFull, trimmedTail, encoderFull+trimmedTail, preprocessorFull+trimmedTail
    EXPECT_EQ(set.audioLengths(), (std::vector<std::int64_t>{33000, 33000, 240000, 32000, 32000, 240000}));
    // A mel frame covers 160 samples, rounded up: 33,000 gives 207 and 32,000 gives 200. The full
    // length is 240,000 / 160 = 1,500, reached either by replacing the mel length or by telling
    // the preprocessor the full audio length.
    EXPECT_EQ(set.encoderMelLengths(), (std::vector<std::int64_t>{207, 1500, 1500, 200, 1500, 1500}));
    // Decoding stays within the real audio under every policy: even with 1,500 mel frames
    // declared, 26 encoder frames are read, or 32,000 / 1,280 = 25 with the tail trimmed.
    EXPECT_EQ(set.framesReadPerPass(), (std::vector<int>{26, 26, 26, 25, 25, 25}));

    const auto calls = set.preprocessor->calls();
    for (std::size_t pass = 0; pass < calls.size(); ++pass) {
        const auto &signal = calls[pass].at("audio_signal");
        // Passes 3 to 5 carry trimmedTail. The checks take both ends of the zeroed range, 32,000
        // to 32,999, and the neighbour on either side.
        const bool trimmed = pass >= 3;
        EXPECT_EQ(signal[31999], original[31999]) << pass;
        EXPECT_EQ(signal[32000], trimmed ? 0.0F : original[32000]) << pass;
        EXPECT_EQ(signal[32999], trimmed ? 0.0F : original[32999]) << pass;
        EXPECT_EQ(signal[33000], original[33000]) << pass; // past the actual length: left alone
    }
    // No retry was credible: the state is what the ordinary pass left.
    EXPECT_EQ(state.hiddenState.value(0), 6.0);
}

TEST(AsrManagerPass, AGivenFrameCountIsDecodedUnlessTheTailIsTrimmed) {
    auto set = scriptedParakeetSet(AsrModelVersion::v3, nullptr);
    AsrManager manager(ASRConfig(), *set.models);
    TdtDecoderState state(2);
    // 40,000 samples would round up to 32 frames, so the 10 can only come from actualAudioFrames.
    // That count describes the untrimmed signal, which is why a trimmed pass works out its own.
    manager.executeMLInferenceWithTimings(loudSamples(40000, kWindow), state,
                                          {.originalLength = 40000, .actualAudioFrames = 10});
    // The ordinary pass decodes the 10 frames asked for; trimmedTail (35,840 samples) decodes 28.
    EXPECT_EQ(set.framesReadPerPass(), (std::vector<int>{10, 10, 10, 28, 28, 28}));
}

TEST(AsrManagerPass, EncoderInputsComeFromThePreprocessorOutputThenItsInput) {
    // The encoder asks for audio_length, which the preprocessor does not output, so the value has
    // to come from the preprocessor's own input.
    auto set = scriptedParakeetSet(AsrModelVersion::v3, nullptr, {"mel", "mel_length", "audio_length"});
    AsrManager manager(ASRConfig(), *set.models);
    TdtDecoderState state(2);
    // Silence keeps the recovery from starting, which leaves exactly one encoder call to inspect.
    manager.executeMLInferenceWithTimings(std::vector<float>(16000, 0.0F), state, {});
    ASSERT_EQ(set.encoder->calls().size(), 1U);
    EXPECT_EQ(set.encoder->calls()[0].at("audio_length"), std::vector<float>{16000});

    // Both speaker and zone are unavailable, but the message names the first one only.
    auto missing = scriptedParakeetSet(AsrModelVersion::v3, nullptr, {"mel", "speaker", "zone"});
    AsrManager failing(ASRConfig(), *missing.models);
    try {
        failing.executeMLInferenceWithTimings(std::vector<float>(16000, 0.0F), state, {});
        FAIL() << "no error";
    } catch (const ASRError &error) {
        EXPECT_EQ(error.kind(), ASRErrorCode::processingFailed);
        EXPECT_STREQ(error.what(), "ASR processing failed: Missing required encoder input: speaker. Available inputs: "
                                   "mel, mel_length, fallback inputs: audio_length, audio_signal");
    }
}

TEST(AsrManagerPass, FusedSetDecodesThePreprocessorOutput) {
    // With a fused encoder the script's frames arrive in the preprocessor's output, and the
    // decoder loop reads them from there.
    auto set = scriptedParakeetSet(AsrModelVersion::tdtCtc110m, [](const EncoderCall &) { return twoWords(0.9F); });
    AsrManager manager(ASRConfig(), *set.models);
    // This version's decoder has one layer, so the state is built with one rather than the two
    // used for v3.
    TdtDecoderState state(1);
    const auto result = manager.executeMLInferenceWithTimings(loudSamples(48000, 48000), state, {});
    EXPECT_EQ(result.hypothesis.ySequence, (std::vector<int>{10, 11}));
    EXPECT_EQ(result.hypothesis.timestamps, (std::vector<int>{2, 5}));
    // 48,000 / 1,280 = 37.5, rounded up.
    EXPECT_EQ(result.encoderSequenceLength, 38);
    EXPECT_EQ(set.preprocessor->calls().size(), 1U);
}

TEST(AsrManagerPass, TheSignalArrayGoesBackToTheCacheOnSuccessErrorAndCancellation) {
    const std::vector<std::int64_t> shape{1, 44800};
    const std::vector<float> samples(44800, 0.0F);
    // Counts arrays of the signal's exact shape and type. The cache is shared, so it is cleared
    // before each call; a count of 1 is then the array which that call took and gave back.
    const auto cached = [&] { return sharedMLArrayCache().cachedArrayCount(shape, MLMultiArrayDataType::float32); };

    auto set = scriptedParakeetSet(AsrModelVersion::v3, nullptr);
    AsrManager manager(ASRConfig(), *set.models);
    TdtDecoderState state(2);
    sharedMLArrayCache().clear();
    manager.executeMLInferenceWithTimings(samples, state, {});
    EXPECT_EQ(cached(), 1U);

    // An encoder whose output lacks "encoder_length".
    auto broken = scriptedParakeetSet(AsrModelVersion::v3, nullptr);
    // It declares mel as its one input, so the run gets past collecting the inputs and fails when
    // the output is read.
    broken.encoder = std::make_shared<testing::ScriptedModel>(
        testing::parakeet::declaringInputs({"mel"}), [](const testing::ScriptedModel::Arrays &, std::size_t) {
            return testing::ScriptedModel::Arrays{{"encoder", arrayOf({1, 1024, 4}, {})}};
        });
    AsrManager failing(ASRConfig(), AsrModels(broken.encoder, broken.preprocessor, broken.decoder, broken.joint,
                                              nullptr, {}, {}, AsrModelVersion::v3));
    sharedMLArrayCache().clear();
    try {
        failing.executeMLInferenceWithTimings(samples, state, {});
        FAIL() << "no error";
    } catch (const ASRError &error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Invalid encoder output length");
    }
    // The call ended by exception, so giving the array back must not depend on reaching the end of
    // the pass.
    EXPECT_EQ(cached(), 1U);

    platform::CancellationSource source;
    // Cancelled before the call starts. The array still turns up in the cache although the
    // preprocessor does not run, so the token is checked after the input is prepared and before
    // the prediction.
    source.cancel();
    sharedMLArrayCache().clear();
    // The set has already served the first run, so the check is for no further calls rather than
    // for none.
    const std::size_t before = set.preprocessor->calls().size();
    EXPECT_THROW(manager.executeMLInferenceWithTimings(samples, state, {}, source.token()),
                 platform::CancellationError);
    EXPECT_EQ(set.preprocessor->calls().size(), before);
    EXPECT_EQ(cached(), 1U);
}

TEST(AsrManagerRecovery, RetriesOnlyAudibleV3WindowsThatDecodeNothing) {
    struct Case {
        const char *name;
        AsrModelVersion version;
        std::vector<float> samples;
        std::optional<std::int64_t> originalLength;
        FrameScripts firstPass;
        // A token on or before this frame is decoded but left out of the result: with 4, the one
        // on frame 1 is suppressed.
        std::optional<int> emitAfter;
        // 1 for the ordinary pass alone, 6 when all five recovery policies follow it.
        std::size_t passes;
    };
    const std::vector<float> loud = loudSamples(kWindow, kWindow);
    // The rows bracket two limits: 32,000 samples of actual audio, and an RMS between 0.0029 and
    // 0.0031. The 20,000 row has a full loud buffer, so the actual length decides and not the
    // buffer's size. A suppressed token still counts as decoded speech, so its window is not
    // retried.
    const Case cases[] = {
        {"31,999 loud samples", AsrModelVersion::v3, loudSamples(31999, 31999), std::nullopt, {}, std::nullopt, 1},
        {"32,000 loud samples", AsrModelVersion::v3, loudSamples(32000, 32000), std::nullopt, {}, std::nullopt, 6},
        {"actual length 20,000", AsrModelVersion::v3, loud, 20000, {}, std::nullopt, 1},
        {"digital silence", AsrModelVersion::v3, std::vector<float>(kWindow, 0.0F), std::nullopt, {}, std::nullopt, 1},
        {"RMS 0.0031", AsrModelVersion::redux, std::vector<float>(kWindow, 0.0031F), std::nullopt, {}, std::nullopt, 6},
        {"RMS 0.0029", AsrModelVersion::v3, std::vector<float>(kWindow, 0.0029F), std::nullopt, {}, std::nullopt, 1},
        {"a suppressed token", AsrModelVersion::v3, loud, std::nullopt, {{1, FrameScript{{7}}}}, 4, 1},
        {"a token", AsrModelVersion::plorra2, loud, std::nullopt, {{1, FrameScript{{7}}}}, std::nullopt, 1},
        {"v2", AsrModelVersion::v2, loud, std::nullopt, {}, std::nullopt, 1},
        {"tdtCtc110m", AsrModelVersion::tdtCtc110m, loud, std::nullopt, {}, std::nullopt, 1},
        {"tdtJa", AsrModelVersion::tdtJa, loud, std::nullopt, {}, std::nullopt, 1},
        {"ultra", AsrModelVersion::ultra, loud, std::nullopt, {}, std::nullopt, 6},
    };
    for (const Case &c : cases) {
        const FrameScripts firstPass = c.firstPass;
        // Only call 0 plays the row's script. Later calls decode nothing, so a recovery that
        // starts runs through its whole list and shows up as 6.
        auto set = scriptedParakeetSet(
            c.version, [firstPass](const EncoderCall &call) { return call.index == 0 ? firstPass : FrameScripts{}; });
        AsrManager manager(ASRConfig(), *set.models);
        TdtDecoderState state(decoderLayers(c.version));
        manager.executeMLInferenceWithTimings(
            c.samples, state, {.originalLength = c.originalLength, .emitTokensAfterGlobalFrame = c.emitAfter});
        EXPECT_EQ(set.preprocessor->calls().size(), c.passes) << c.name;
    }
}

TEST(AsrManagerRecovery, TheFirstCredibleRetryFromTheSnapshotIsKeptAndLogged) {
    // encoderFull gives one token, preprocessorFull two credible ones, trimmedTail would too.
    auto set = scriptedParakeetSet(AsrModelVersion::v3, [](const EncoderCall &call) -> FrameScripts {
        // Call 0 falls to the default and decodes nothing, which starts the recovery. The single
        // token of call 1 is refused despite its 0.99, and call 2 is accepted with a mean of
        // exactly 0.7.
        switch (call.index) {
        case 1:
            return {{3, FrameScript{{20}, 1, 1, 0.99F}}};
        case 2:
            return twoWords(0.7F);
        case 3:
            return twoWords(0.9F, 30);
        default:
            return {};
        }
    });
    AsrManager manager(ASRConfig(), *set.models);
    LogCapture log;
    TdtDecoderState state = usedState();
    const auto result = manager.executeMLInferenceWithTimings(loudSamples(kWindow, kWindow), state, {});

    // Calls 0, 1 and 2: the list ends at the first credible retry, so the higher confidence of
    // call 3 is never compared.
    EXPECT_EQ(set.preprocessor->calls().size(), 3U);
    EXPECT_EQ(result.hypothesis.ySequence, (std::vector<int>{10, 11}));
    EXPECT_TRUE(log.contains("Empty decode of 15.0 s of speech recovered with the preprocessorFull length policy "
                             "(#909): 2 tokens"));
    // Every pass began from the state the call was given; the caller now holds the retry's state.
    const auto decoderCalls = set.decoder->calls();
    std::vector<float> passStarts;
    // Only the first step of a pass is fed token 3; later steps are fed the token just emitted. A
    // retry that began from the state of the failed pass would show 6 here instead of 5.
    for (const auto &call : decoderCalls)
        if (call.at("targets")[0] == 3.0F)
            passStarts.push_back(call.at("h_in")[0]);
    EXPECT_EQ(passStarts, (std::vector<float>{5, 5, 5}));
    // The kept retry feeds the decoder 3, 10 and 11 in turn, which leaves 11 as the last token.
    EXPECT_EQ(state.lastToken, 11);
    EXPECT_EQ(state.hiddenState.value(0), 8.0); // the retry's three decoder steps
}

TEST(AsrManagerRecovery, LogsTheSecondsAndTokensOfTheRecoveredWindow) {
    auto set = scriptedParakeetSet(AsrModelVersion::v3, [](const EncoderCall &call) -> FrameScripts {
        if (call.index != 1)
            return {};
        FrameScripts words;
        // Tokens 10 to 14 on frames 1, 3, 5, 7 and 9, inside the 38 frames that 48,000 samples
        // give.
        for (int k = 0; k < 5; ++k)
            words[2 * k + 1] = FrameScript{{10 + k}, 1, 1, 0.8F};
        return words;
    });
    AsrManager manager(ASRConfig(), *set.models);
    LogCapture log;
    TdtDecoderState state(2);
    // The buffer lasts 15 s, so the 3.0 in the log has to come from originalLength: 48,000 /
    // 16,000.
    manager.executeMLInferenceWithTimings(loudSamples(48000, kWindow), state, {.originalLength = 48000});
    EXPECT_TRUE(
        log.contains("Empty decode of 3.0 s of speech recovered with the encoderFull length policy (#909): 5 tokens"));
}

TEST(AsrManagerRecovery, ARetryErrorEndsTheCall) {
    auto set = scriptedParakeetSet(AsrModelVersion::v3, [](const EncoderCall &call) -> FrameScripts {
        // Index 2 is the second retry, reached because the two passes before it decode nothing.
        if (call.index == 2)
            throw std::runtime_error("encoder fault");
        return {};
    });
    AsrManager manager(ASRConfig(), *set.models);
    TdtDecoderState state(2);
    // The inner catch checks the message and rethrows, so the outer check still sees the
    // exception's type.
    EXPECT_THROW(
        {
            try {
                manager.executeMLInferenceWithTimings(loudSamples(kWindow, kWindow), state, {});
            } catch (const std::runtime_error &error) {
                EXPECT_STREQ(error.what(), "encoder fault");
                throw;
            }
        },
        std::runtime_error);
    // Three passes rather than six: a failing retry is not treated as an empty one that the next
    // policy could make good.
    EXPECT_EQ(set.preprocessor->calls().size(), 3U);
}

TEST(AsrManagerRecovery, CredibilityNeedsTwoTokensOfMeanConfidenceAtLeast07) {
    struct Case {
        std::vector<int> tokens;
        std::vector<float> confidences;
        bool credible;
    };
    // The means of the last three rows are 0.7, 0.695 and 0.767, so one weak token can be
    // outweighed. 0.7F is slightly below 0.7 as a double, so comparing with a double threshold
    // would refuse the row that sits on the limit.
    for (const Case &c : {Case{{1}, {0.99F}, false}, Case{{1, 2}, {}, false}, Case{{1, 2}, {0.7F, 0.7F}, true},
                          Case{{1, 2}, {0.7F, 0.69F}, false}, Case{{1, 2, 3}, {0.5F, 0.9F, 0.9F}, true}}) {
        TdtHypothesis hypothesis;
        hypothesis.ySequence = c.tokens;
        hypothesis.tokenConfidences = c.confidences;
        EXPECT_EQ(AsrManager::recoveryIsCredible(hypothesis), c.credible) << c.tokens.size();
    }
}

TEST(AsrManagerPass, DeclaringFullMelLengthNeedsAThreeDimensionalMel) {
    using Provider = platform::ml::MLDictionaryFeatureProvider;
    const auto length = arrayOf({1}, {7}, MLMultiArrayDataType::int32);
    auto flat = std::make_shared<Provider>(
        std::map<std::string, platform::ml::MLMultiArray>{{"mel", arrayOf({1, 40}, {})}, {"mel_length", length}});
    // With two dimensions the very same provider comes back, its length of 7 untouched.
    EXPECT_EQ(AsrManager::declaringFullMelLength(flat), flat);

    auto full = std::make_shared<Provider>(std::map<std::string, platform::ml::MLMultiArray>{
        {"mel", arrayOf({1, 2, 40}, {})}, {"mel_length", length}, {"other", arrayOf({1}, {3})}});
    const auto declared = AsrManager::declaringFullMelLength(full);
    // The last of the three dimensions, 40, becomes the declared length. Other features pass
    // through, and the new length keeps the int32 type.
    EXPECT_EQ(declared->multiArray("mel_length")->value(0), 40);
    EXPECT_EQ(declared->multiArray("mel_length")->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(declared->multiArray("other")->value(0), 3);
    EXPECT_EQ(length.value(0), 7) << "the input's array is not changed";
}

TEST(AsrManagerPass, ALanguageHintIsIgnoredOutsideTheV3Family) {
    const std::string scriptFiltering =
        "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is ";
    const std::pair<AsrModelVersion, std::string> cases[] = {
        {AsrModelVersion::v2, scriptFiltering + "v2."},
        {AsrModelVersion::tdtCtc110m, scriptFiltering + "tdtCtc110m."},
        {AsrModelVersion::tdtJa, "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports "
                                 "Latin/Cyrillic only; Japanese output is always kept."},
        {AsrModelVersion::v3, ""},
    };
    // Silent input means a single pass per version. The fragment check runs for every version,
    // while the exact wording is compared only where a line is expected.
    for (const auto &[version, line] : cases) {
        auto set = scriptedParakeetSet(version, nullptr);
        AsrManager manager(ASRConfig(), *set.models);
        TdtDecoderState state(decoderLayers(version));
        LogCapture log;
        manager.executeMLInferenceWithTimings(std::vector<float>(16000, 0.0F), state, {.language = Language::english});
        EXPECT_EQ(log.containsFragment("Ignoring `language` hint"), !line.empty()) << caseName(version);
        if (!line.empty()) {
            EXPECT_TRUE(log.contains(line)) << caseName(version);
        }
    }
}

} // namespace
} // namespace sonvale

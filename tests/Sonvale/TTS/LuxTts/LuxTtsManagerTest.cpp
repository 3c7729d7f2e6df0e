/*
 * Checks how a request is refused, split into spans, re-drawn and joined, without running a real
 * model. The rig writes a minimal model folder, replaces the model loader and the span synthesizer
 * with scripted ones, and records what the manager asks for. Tests set the scripted answer, speak,
 * and then compare both the recorded calls and the returned audio. Audio lengths are worked out
 * from silent and spoken windows, so the constants here must agree with the manager's frame sizes,
 * margins and thresholds.
 */
#include "Sonvale/TTS/LuxTts/LuxTtsManager.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/PackageResources.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsError.hpp"
#include "platform/core/CancellationToken.hpp"
#include "support/AudioFixtures.hpp"
#include "support/BlankTexts.hpp"
#include "support/DeflatedFile.hpp"
#include "support/ErrorText.hpp"
#include "support/FileContents.hpp"
#include "support/InvalidUtf8Texts.hpp"
#include "support/LogCapture.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace sonvale {
namespace {
namespace lux_tts_manager_test {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

// These ids repeat the token table the rig writes, and the two must be changed together.
constexpr std::int64_t blank = 1, comma = 2, stop = 3, word = 4;
constexpr int window = 480; // 10 ms at 48 kHz

// What the manager passed for one draw. The ids are copied, since the spans handed to the
// synthesizer only borrow their memory.
struct Call {
    Ids promptIds, textIds;
    std::size_t promptSamples;
    float speed;
    std::uint64_t seed;
};

// 48 kHz span audio: `lead` silent windows, speech of 10 windows broken by `pauses` gaps of 10 windows,
// `trail` silent windows; the speech's level tells draws apart.
LuxTtsSynthesisResult spanAudio(int pauses, int lead, int trail, float level = 0.5F) {
    LuxTtsSynthesisResult result;
    auto &s = result.samples;
    s.assign(static_cast<std::size_t>(lead * window), 0.0F);
    for (int run = 0; run <= pauses; ++run) {
        if (run > 0)
            s.insert(s.end(), 10 * window, 0.0F);
        // The sine starts afresh in each run, and its samples near zero are far too few to look
        // like a pause of 10 windows.
        for (int n = 0; n < 10 * window; ++n)
            s.push_back(level * std::sin(0.05F * static_cast<float>(n)));
    }
    s.insert(s.end(), static_cast<std::size_t>(trail * window), 0.0F);
    result.promptFrames = 40;
    // One mel frame is 512 samples at 48 kHz, and a part frame is dropped: 30 + 10 + 30 windows
    // are 33,600 samples, which gives 65 frames.
    result.generatedFrames = static_cast<std::int64_t>(s.size()) / 512;
    result.featuresLength = result.promptFrames + result.generatedFrames;
    return result;
}

// A manager over placeholder model files whose span synthesizer is scripted and records its calls.
struct ManagerRig {
    // The order of the members matters: the prompt path is built from the folder, and the manager
    // comes last so that it is destroyed first, while the call log and the answer its synthesizer
    // uses still exist.
    testing::TemporaryDirectory folder;
    fs::path promptFile = folder / "prompt.wav";
    std::vector<Call> calls;
    // Looked up again at each draw, so a test may replace it after the manager has been built.
    std::function<LuxTtsSynthesisResult(const Call &)> answer = [](const Call &) { return spanAudio(0, 0, 0); };
    std::unique_ptr<LuxTtsManager> manager;

    ManagerRig() {
        const fs::path repo = folder / "models" / Repo(Repo::luxtts).folderName();
        // Empty folders will do for the model bundles, because the scripted loader ignores the
        // path it is given.
        for (const char *bundle : {"gpu/TextEncoder.mlmodelc", "gpu/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
                                   "vocoder/Vocoder555.mlmodelc"})
            fs::create_directories(repo / bundle);
        testing::writeFile(repo / "tokens.txt", "_\t0\n \t1\n,\t2\n.\t3\na\t4\n");
        testing::writeFile(repo / "config.json", "{}");
        writePrompt(40);
        LuxTtsManager::Seams seams;
        // Yields models with an empty description and no outputs. The audio comes from the span
        // synthesizer below instead.
        seams.loader = [](const fs::path &, const platform::ml::MLModelConfiguration &) {
            return std::make_shared<testing::ScriptedModel>(
                platform::ml::MLModelDescription{},
                [](const auto &, std::size_t) { return testing::ScriptedModel::Arrays{}; });
        };
        // Captures the rig's own address, so a rig has to stay where it was built. The call is
        // logged before the answer runs, which means a draw that cancels or fails is still
        // counted.
        seams.spanSynthesizer = [this](std::span<const std::int64_t> promptIds, std::span<const std::int64_t> textIds,
                                       std::span<const float> prompt, float speed, std::uint64_t seed) {
            calls.push_back(Call{Ids(promptIds.begin(), promptIds.end()), Ids(textIds.begin(), textIds.end()),
                                 prompt.size(), speed, seed});
            return answer(calls.back());
        };
        manager = std::make_unique<LuxTtsManager>(folder / "models", "gpu", std::nullopt, std::move(seams));
        manager->initialize({});
    }

    // A 24 kHz tone of exactly `frames` mel frames.
    void writePrompt(std::int64_t frames) {
        // At 24 kHz a frame is 256 samples. 40 frames give 40 × 256 − 128 = 10,112 samples, half a
        // frame less than the full product.
        testing::writeFloatWav(promptFile, 24000, 1,
                               testing::sineWave(440.0, 24000.0, static_cast<std::size_t>(frames * 256 - 128)));
    }

    // Puts the two token lists side by side and fills in the prompt file, with defaults for
    // whatever a test leaves alone. The manager itself takes the file between them.
    LuxTtsSynthesisResult speak(const Ids &text, const Ids &prompt, std::uint64_t seed = 7, int maxRedraws = 3,
                                float speed = 1.0F, int allowance = 0,
                                const platform::CancellationToken &cancellation = {}) {
        return manager->synthesizeTokens(text, promptFile, prompt, speed, seed, maxRedraws, allowance, cancellation);
    }
};

TEST(LuxTtsManager, SpeaksShortTextInOnePassAndLongTextInSpansPromptedByTheSpanBefore) {
    ManagerRig rig;
    rig.answer = [](const Call &) { return spanAudio(0, 30, 30); };
    // With this prompt, 40 frames for 10 tokens, 102 text tokens still fit one pass and 103 do
    // not; the tests that need two spans use 103 for that reason.
    const auto single = rig.speak(Ids(102, word), Ids(10, word), 7, 3, 1.25F);
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_EQ(rig.calls[0].speed, 1.25F);
    EXPECT_EQ(rig.calls[0].promptSamples, 40u * 256 - 128);
    EXPECT_EQ(single.samples, spanAudio(0, 30, 30).samples) << "one pass is returned untrimmed";
    EXPECT_EQ(single.featuresLength, spanAudio(0, 30, 30).featuresLength);

    rig.calls.clear();
    Ids text(103, word);
    // The text is cut after the comma, so the comma closes the first span: 51 tokens, then 52.
    text[50] = comma;
    const auto spans = rig.speak(text, Ids(10, word), 7, 3, 1.25F);
    ASSERT_EQ(rig.calls.size(), 2u);
    EXPECT_EQ(rig.calls[0].textIds, Ids(text.begin(), text.begin() + 51));
    EXPECT_EQ(rig.calls[1].textIds, Ids(text.begin() + 51, text.end()));
    EXPECT_EQ(rig.calls[0].speed, 1.25F);
    // The requested speed is used for the first span alone. The second is prompted with the first
    // one's audio, which already has that pace, so applying the speed again would compound it.
    EXPECT_EQ(rig.calls[1].speed, 1.0F);
    EXPECT_EQ(rig.calls[1].promptIds, rig.calls[0].textIds);
    const auto draw = spanAudio(0, 30, 30);
    // The earlier span is handed on at 24 kHz in whole frames: 65 × 256 = 16,640 samples, a little
    // less than half of its 33,600.
    EXPECT_EQ(rig.calls[1].promptSamples, static_cast<std::size_t>(draw.generatedFrames * 256));
    EXPECT_EQ(spans.sampleRate, 48000);
    EXPECT_EQ(spans.generatedFrames, 2 * draw.generatedFrames);
    EXPECT_EQ(spans.promptFrames, draw.promptFrames);
    // The prompt is counted once, not per span: 2 × 65 + 40 = 170 frames.
    EXPECT_EQ(spans.featuresLength, 2 * draw.generatedFrames + draw.promptFrames);
}

TEST(LuxTtsManager, TrimsInnerSilencesWithAMarginAndCrossfadesTheSpans) {
    ManagerRig rig;
    rig.answer = [](const Call &) { return spanAudio(0, 30, 30); };
    // Speech ends after 30 silent and 10 spoken windows, at sample 19,200. The margin and the
    // crossfade are both 1,440 samples, 30 ms at 48 kHz.
    const int speechEnd = 40 * window, margin = 1440, crossfade = 1440;
    const auto total = static_cast<std::size_t>(70 * window);

    // The first span ends in a word: its tail is cut 30 ms after the speech; the second loses its lead.
    auto joined = rig.speak(Ids(103, word), Ids(10, word)).samples;
    // The first span keeps 19,200 + 1,440 = 20,640 samples, and the second loses 14,400 − 1,440 of
    // its 33,600, which also leaves 20,640. The crossfade overlaps them, so the joined audio has
    // 39,840.
    std::size_t first = speechEnd + margin, second = total - (30 * window - margin);
    EXPECT_EQ(joined.size(), first + second - crossfade);
    EXPECT_EQ(std::vector<float>(joined.begin(), joined.begin() + 30 * window), std::vector<float>(30 * window, 0.0F))
        << "the first span keeps its lead";

    // Ending in a full stop, the first span keeps its whole tail.
    Ids text(103, word);
    // The cut now falls after the full stop, whose pause belongs to the speech. The first span
    // stays at 33,600 samples and the total becomes 52,800.
    text[50] = stop;
    joined = rig.speak(text, Ids(10, word)).samples;
    first = total;
    EXPECT_EQ(joined.size(), first + second - crossfade);
}

TEST(LuxTtsManager, RefusesPromptsThatLeaveSpansTooShort) {
    struct Case {
        std::int64_t promptFrames;
        std::size_t promptTokens, textTokens;
        float speed;
        const char *start;
    };
    // The first prompt is too dense: 40 frames over 250 tokens are 0.16 per token, shown as 0.2,
    // and even a text of 10 tokens is refused. The second is too sparse, 50 frames over 4 tokens
    // being 12.5 against a limit of 12.
    const Case cases[] = {
        {40, 250, 10, 1.0F,
         "prompt yields 0.2 mel frames per token (plausible ≤ 12) at speed 1.0, leaving spans of 5 "
         "tokens (minimum 8); trim prompt silence or check that the transcript matches the clip"},
        {50, 4, 200, 1.0F, "prompt yields 12.5 mel frames per token"},
    };
    for (const auto &c : cases) {
        ManagerRig rig;
        rig.writePrompt(c.promptFrames);
        const std::string error =
            testing::errorOf([&] { rig.speak(Ids(c.textTokens, word), Ids(c.promptTokens, word), 7, 3, c.speed); });
        // Compares just the start of the message, as the second row gives only its opening words.
        EXPECT_EQ(error.rfind(LuxTtsError::inputTooLong(c.start).what(), 0), 0u) << error;
        EXPECT_TRUE(rig.calls.empty());
    }
    ManagerRig rig;
    // 48 frames over 4 tokens are exactly 12 per token, which is still allowed.
    rig.writePrompt(48);
    EXPECT_NO_THROW(rig.speak(Ids(200, word), Ids(4, word)));
    EXPECT_GT(rig.calls.size(), 1u);
}

TEST(LuxTtsManager, RedrawsSpuriousPausesWithNeighbouringSeedsAndKeepsTheCleanestDraw) {
    ManagerRig rig;
    testing::LogCapture log;
    const std::uint64_t seed = std::numeric_limits<std::uint64_t>::max() - 63; // span 1 wraps to 0 and 1
    // Span 0: two pauses, then one, one and one; span 1: one pause, then none.
    rig.answer = [&](const Call &call) {
        // Unsigned subtraction wraps like the seeds do, so this is the distance from the base
        // seed: 0 to 3 for the first span, and 64 and 65 for seeds 0 and 1 of the second.
        const std::uint64_t k = call.seed - seed;
        // The level rises with each draw, 0.1 for the first and 0.2 for the next, so the peak of
        // the result shows which one was kept.
        if (k < 64)
            return spanAudio(k == 0 ? 2 : 1, 0, 0, 0.1F * static_cast<float>(k + 1));
        return spanAudio(call.seed == 0 ? 1 : 0, 0, 0);
    };
    const auto result = rig.speak(Ids(103, word), Ids(10, word), seed, 3);
    std::vector<std::uint64_t> seeds;
    for (const auto &call : rig.calls)
        seeds.push_back(call.seed);
    // The first span uses its first draw and all three re-draws, and the second stops at its first
    // re-draw because no pause is left. That makes four re-draws in all.
    EXPECT_EQ(seeds, (std::vector<std::uint64_t>{seed, seed + 1, seed + 2, seed + 3, 0, 1}));
    EXPECT_EQ(result.redraws, 4);
    EXPECT_EQ(result.residualPauses, 1);
    float peak = 0;
    // Looks at the first spoken run alone. The later draws have as few pauses as the first
    // re-draw, and a tie does not replace the one already held.
    for (std::size_t n = 0; n < 10 * window; ++n)
        peak = std::max(peak, std::fabs(result.samples[n]));
    EXPECT_NEAR(peak, 0.2F, 1e-3) << "the first re-draw is kept";

    // The span's prompt is the kept draw.
    EXPECT_EQ(rig.calls[4].promptSamples, static_cast<std::size_t>(spanAudio(1, 0, 0).generatedFrames * 256));
    // Only giving up with pauses left is a warning; the re-draw notices checked below are logged
    // at another level.
    int warnings = 0;
    for (const auto &entry : log.entries())
        if (entry.level == AppLogger::Level::warning)
            ++warnings;
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(
        log.contains("LuxTTS span 1/2: 1 spurious pause(s) remain after 3 re-draws; keeping the cleanest pass"));
    EXPECT_TRUE(
        log.contains("LuxTTS span 1/2: 2 spurious pause(s) beyond the 0 the text allows; re-drawing (attempt 1)"));
    EXPECT_TRUE(
        log.contains("LuxTTS span 2/2: 1 spurious pause(s) beyond the 0 the text allows; re-drawing (attempt 1)"));

    // Without re-draws the pauses are only counted; punctuation and allowances excuse pauses.
    rig.calls.clear();
    rig.answer = [](const Call &) { return spanAudio(1, 0, 0); };
    // One pause in each of the two spans, with no re-draw to remove it.
    EXPECT_EQ(rig.speak(Ids(103, word), Ids(10, word), 5, 0).residualPauses, 2);
    EXPECT_EQ(rig.calls.size(), 2u);
    Ids text(103, word);
    // The comma excuses one pause in its own span, so the other span's pause remains. In the last
    // call the allowance of 2 covers both.
    text[10] = comma;
    EXPECT_EQ(rig.speak(text, Ids(10, word), 5, 0).residualPauses, 1);
    EXPECT_EQ(rig.speak(Ids(103, word), Ids(10, word), 5, 0, 1.0F, 2).residualPauses, 0);
}

TEST(LuxTtsManager, CancellationBetweenSpansEndsTheRequest) {
    ManagerRig rig;
    platform::CancellationSource source;
    // Cancels during the first span. That draw still finishes, and the check before the second
    // span ends the request, hence a single recorded call.
    rig.answer = [&](const Call &) {
        source.cancel();
        return spanAudio(0, 0, 0);
    };
    EXPECT_THROW(rig.speak(Ids(103, word), Ids(10, word), 7, 3, 1.0F, 0, source.token()), platform::CancellationError);
    EXPECT_EQ(rig.calls.size(), 1u);
}

TEST(LuxTtsManager, NeedsInitializationAndAReadablePrompt) {
    ManagerRig rig;
    testing::LogCapture log;
    rig.writePrompt(508); // 130,000 samples
    // The prompt is 508 × 256 − 128 = 129,920 samples, about 5.4 s. Too long a prompt is shortened
    // with a log entry, not refused.
    rig.speak(Ids(10, word), Ids(10, word));
    EXPECT_TRUE(log.containsFragment("LuxTTS prompt is 5.4 s; only the first 5.0 s condition the model"));

    testing::writeFile(rig.promptFile, "not audio");
    const std::string error = testing::errorOf([&] { rig.speak(Ids(10, word), Ids(10, word)); });
    // Only the start is compared, since the rest is the audio reader's own reason.
    EXPECT_EQ(error.rfind("LuxTTS prompt audio invalid: cannot load " + rig.promptFile.string() + ": ", 0), 0u)
        << error;

    rig.manager->cleanup();
    EXPECT_FALSE(rig.manager->isAvailable());
    // The prompt file is still unreadable here, so this also shows that the missing initialization
    // is reported before the prompt is loaded.
    EXPECT_EQ(testing::errorOf([&] { rig.speak(Ids(10, word), Ids(10, word)); }), LuxTtsError::notInitialized().what());
    rig.manager->initialize({});
    EXPECT_TRUE(rig.manager->isAvailable());
}

// Each speed either gives finite audio or is refused, naming itself, before any model runs; a span the
// model makes non-finite is an error, never audio.
TEST(LuxTtsManager, EverySpeedGivesFiniteAudioOrARefusalNamingIt) {
    ManagerRig rig;
    const char *const outside = "speed must be a finite number above 0 and no higher than 4.0, got ";
    // The lower limit depends on the prompt: 40 frames over 10 tokens are the 4.0 in the text. The
    // upper limit is the same for any prompt.
    const char *const tooSlow = "speed must be at least 0.069 with this prompt (4.0 mel frames per token), got ";
    struct Case {
        float speed;
        const char *refused; // the start of the refusal, or nothing
    };
    // The rows stand close to both limits: 0.068 is refused and 0.07 accepted, 4.0 accepted and
    // 4.5 refused. The smallest positive float counts as too slow, not as outside the range.
    const Case cases[] = {
        {-1.0F, outside},    {0.0F, outside},      {NAN, outside},
        {INFINITY, outside}, {-INFINITY, outside}, {std::numeric_limits<float>::denorm_min(), tooSlow},
        {1e-6F, tooSlow},    {0.068F, tooSlow},    {0.07F, nullptr},
        {0.5F, nullptr},     {4.0F, nullptr},      {4.5F, outside},
        {100.0F, outside},   {1e30F, outside}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speed);
        // The rig is shared by all rows, so a refusal is judged by the count not having grown
        // since this point.
        const std::size_t calls = rig.calls.size();
        try {
            const auto result = rig.speak(Ids(10, word), Ids(10, word), 7, 3, c.speed);
            // Reached only when audio came back, which is wrong for a row that names a refusal.
            EXPECT_EQ(c.refused, nullptr);
            EXPECT_TRUE(
                std::all_of(result.samples.begin(), result.samples.end(), [](float x) { return std::isfinite(x); }));
        } catch (const LuxTtsError &error) {
            ASSERT_NE(c.refused, nullptr) << error.what();
            EXPECT_EQ(
                std::string(error.what()).rfind(std::string("LuxTTS inference failed at settings: ") + c.refused, 0),
                0u)
                << error.what();
            EXPECT_EQ(rig.calls.size(), calls);
        }
    }
    // The error names the span, the speed and the first bad sample. A draw without silence is 10
    // windows of 480, which gives the 4,800 samples in the text.
    rig.answer = [](const Call &) {
        auto result = spanAudio(0, 0, 0);
        result.samples[5] = NAN;
        return result;
    };
    EXPECT_EQ(testing::errorOf([&] { rig.speak(Ids(10, word), Ids(10, word)); }),
              "LuxTTS inference failed at span 1/1: non-finite audio (speed 1.0): sample 5 of 4800 is nan");
}

// Both entries, plain text and ready phonemes, must answer blank input with the same message,
// though they reach the tokens by different routes.
TEST(LuxTtsManager, BlankTextOrPhonemesAreRefusedBeforeAnyModelRuns) {
    ManagerRig rig;
    const std::string refusal = LuxTtsError::tokenizerFailed("text produced no tokens").what();
    for (const auto &entry : testing::blankTexts) {
        SCOPED_TRACE(entry.name);
        const std::string text(entry.text);
        EXPECT_EQ(testing::errorOf([&] { rig.manager->synthesize(text, rig.promptFile, "aa", 1.0F, 7, 3); }), refusal);
        EXPECT_EQ(testing::errorOf([&] { rig.manager->synthesizePhonemes(text, rig.promptFile, "a", 1.0F, 7, 3, 0); }),
                  refusal);
    }
    EXPECT_TRUE(rig.calls.empty());
}

// The text, the phonemes and the prompt's transcript alike: the phonemizer and the tokenizer would drop
// the bad bytes and the models speak what is left.
TEST(LuxTtsManager, TextOrPhonemesThatAreNotUtf8AreRefusedBeforeAnyModelRuns) {
    ManagerRig rig;
    for (const auto &entry : testing::invalidUtf8Texts) {
        SCOPED_TRACE(entry.name);
        const std::string bad(entry.text);
        // Builds the message wanted from the name of the offending argument and the place of the
        // bad bytes that the table gives.
        const auto refusal = [&](const std::string &name) -> std::string {
            return LuxTtsError::tokenizerFailed(name + " is not valid UTF-8: " + std::string(entry.location)).what();
        };
        // One argument at a time is invalid, so the name in the message proves which one was
        // examined.
        EXPECT_EQ(testing::errorOf([&] { rig.manager->synthesize(bad, rig.promptFile, "aa", 1.0F, 7, 3); }),
                  refusal("text"));
        EXPECT_EQ(testing::errorOf([&] { rig.manager->synthesize("aa", rig.promptFile, bad, 1.0F, 7, 3); }),
                  refusal("prompt text"));
        EXPECT_EQ(testing::errorOf([&] { rig.manager->synthesizePhonemes(bad, rig.promptFile, "a", 1.0F, 7, 3, 0); }),
                  refusal("text"));
        EXPECT_EQ(testing::errorOf([&] { rig.manager->synthesizePhonemes("a", rig.promptFile, bad, 1.0F, 7, 3, 0); }),
                  refusal("prompt text"));
    }
    EXPECT_TRUE(rig.calls.empty());
}

TEST(LuxTtsManager, APauseAllowanceBeyondOnePerTokenIsRefused) {
    ManagerRig rig;
    // The text has 10 tokens, so 11 is the first value refused.
    for (const int allowance : {11, std::numeric_limits<int>::max()})
        EXPECT_EQ(testing::errorOf([&] { rig.speak(Ids(10, word), Ids(10, word), 7, 0, 1.0F, allowance); }),
                  "LuxTTS inference failed at settings: extraPauseAllowance must be at most 10 (one per text token), "
                  "got " +
                      std::to_string(allowance));
    EXPECT_TRUE(rig.calls.empty());
    // Only the upper end is bounded: negative values, down to the lowest int, are accepted along
    // with 0 and exactly one per token.
    for (const int allowance : {std::numeric_limits<int>::min(), 0, 10})
        EXPECT_NO_THROW(rig.speak(Ids(10, word), Ids(10, word), 7, 0, 1.0F, allowance)) << allowance;
}

TEST(LuxTtsManager, TextAndPhonemeEntriesSpeakTokensAndThePhonemizerOutlivesCleanup) {
    ManagerRig rig;
    testing::TemporaryDirectory resources;
    // The one word maps to "a", a symbol the rig's token table knows, so its pronunciation can be
    // followed through to id 4.
    testing::writeDeflatedFile(resources / "luxtts_en_us_lexicon.tsv.zz", "aa\ta\n");
    testing::writeFile(resources / "luxtts_en_us_g2p_aux.json",
                       R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})");
    ::setenv(PackageResources::folderVariable, resources.path().c_str(), 1);

    // The text passes through the phonemizer: "aa aa" becomes "a a" and then the ids 4, 1, 4. The
    // next call hands its phonemes to the tokenizer as they are, so "a,a" gives 4, 2, 4.
    rig.manager->synthesize("aa aa", rig.promptFile, "aa", 1.0F, 7, 3);
    rig.manager->synthesizePhonemes("a,a", rig.promptFile, "a a", 1.0F, 7, 3, 0);
    ASSERT_EQ(rig.calls.size(), 2u);
    EXPECT_EQ(rig.calls[0].textIds, (Ids{word, blank, word}));
    EXPECT_EQ(rig.calls[0].promptIds, (Ids{word}));
    EXPECT_EQ(rig.calls[1].textIds, (Ids{word, comma, word}));
    EXPECT_EQ(rig.calls[1].promptIds, (Ids{word, blank, word}));

    const auto g2p = rig.manager->englishG2p();
    rig.manager->cleanup();
    ::unsetenv(PackageResources::folderVariable);
    // The folder variable is gone by now, and the same object must come back: cleanup drops the
    // models but keeps the phonemizer already loaded.
    EXPECT_EQ(rig.manager->englishG2p(), g2p);
}

} // namespace lux_tts_manager_test
} // namespace
} // namespace sonvale

/*
 * Drives the manager through its public calls with model doubles, a small lexicon and a scripted
 * word fallback. Text is split into sentences, read through lexicon or fallback, and turned into
 * vocabulary ids for the text model; the acoustic model then gets seeded noise. The rig records
 * the words, ids and noise that pass through. With one frame per token, audio length is 600 times
 * the number of ids, pads included. The manager's callbacks refer to the rig, so a rig must
 * outlive its manager, and calls are refused until initialize() has run.
 */
#include "Sonvale/TTS/Varnel/VarnelManager.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/TTS/Shared/PairedGaussianNoise.hpp"
#include "Sonvale/TTS/Varnel/VarnelError.hpp"
#include "VarnelModelDoubles.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/text/Unicode.hpp"
#include "support/BlankTexts.hpp"
#include "support/DigitWordRows.hpp"
#include "support/ErrorText.hpp"
#include "support/FileContents.hpp"
#include "support/InterruptionRace.hpp"
#include "support/InvalidUtf8Texts.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/frontend/LongTextReading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>

namespace sonvale {
namespace {
namespace varnel_manager_test {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using testing::errorOf;

// A model that runs another and then calls `after`.
class VarnelHookedModel : public platform::ml::Model {
public:
    VarnelHookedModel(std::shared_ptr<const platform::ml::Model> inner, std::function<void()> after)
        : inner_(std::move(inner)), after_(std::move(after)) {}
    const platform::ml::MLModelDescription &modelDescription() const override { return inner_->modelDescription(); }
    std::unique_ptr<platform::ml::MLFeatureProvider>
    predict(const platform::ml::MLFeatureProvider &input, platform::ml::MLState *state,
            const platform::ml::MLPredictionOptions &options) const override {
        // The inner call finishes first, so a hook that cancels does so with this chunk's output
        // already made; if the inner model throws, the hook is not run.
        auto output = inner_->predict(input, state, options);
        after_();
        return output;
    }

private:
    std::shared_ptr<const platform::ml::Model> inner_;
    std::function<void()> after_;
};

// The int8 variant's files in a models folder (the hub switched off), model doubles in which every token
// lasts one frame, a lexicon of "hello" and "world", and a word fallback that knows a few more words.
struct VarnelManagerRig {
    testing::TemporaryDirectory folder;
    std::shared_ptr<testing::ScriptedModel> text = testing::varnelTextDouble([](std::int32_t) { return 1.0F; });
    std::shared_ptr<testing::ScriptedModel> acousticDouble = testing::varnelAcousticDouble();
    // Kept apart from acousticDouble so that a test can wrap the model and still read the calls
    // off the double. The loader reads this field when it is called, so a wrapper must be set
    // before initialize().
    std::shared_ptr<const platform::ml::Model> acoustic = acousticDouble;
    int frontendPreparations = 0;
    bool lexiconAvailable = true;
    bool spellsUnknownWords = false; // the fallback then answers every other word by its letters, not digits
    bool echoesUnknownWords = false; // the fallback then answers every other word by the word itself
    std::vector<std::string> fallbackWords;
    std::function<void()> onFallback; // runs after each word the fallback is asked for
    std::mutex fallbackMutex;         // calls may come from several threads

    VarnelManagerRig() {
        // Held for the life of the rig, and the destructor switches it to false whatever it was
        // before, so rigs are used one after another and not side by side.
        ModelHub::setOfflineMode(true);
        const fs::path repo = folder / "models" / Repo(Repo::varnelInt8).folderName();
        fs::create_directories(repo / "VarnelText.mlmodelc");
        fs::create_directories(repo / "VarnelAcoustic.mlmodelc");
        // Id 0 is absent here; it shows up as the pad at both ends of a chunk. The flap, the
        // glottal stop and "#" are missing too, which the tests use to see symbols without an id
        // dropped.
        testing::writeFile(repo / "vocab.json",
                           R"({"h": 1, "ə": 2, "l": 3, "o": 4, "w": 5, "d": 6, "T": 7, "t": 8, "ɚ": 9, "ɔ": 10,)"
                           R"( ".": 11, ",": 12, " ": 13, "!": 14})");
        testing::writeFile(folder / "kokoro" / "us_lexicon_cache.json",
                           R"({"lower": {"hello": ["h", "ə", "l", "o"], "world": ["w", "ə", "l", "d"]},)"
                           R"( "caseSensitive": {"Hello": ["h", "ə", "l", "o"]}})");
    }
    ~VarnelManagerRig() { ModelHub::setOfflineMode(false); }

    // Gives a manager that is not yet initialized. Its callbacks hold `this`, so flags changed
    // later on the rig still take effect.
    std::unique_ptr<VarnelManager> manager(MLComputeUnits units = MLComputeUnits::cpuOnly) {
        VarnelManager::Seams seams;
        seams.loader = [this](const fs::path &bundle, const platform::ml::MLModelConfiguration &) {
            return bundle.filename() == "VarnelText.mlmodelc" ? std::shared_ptr<const platform::ml::Model>(text)
                                                              : acoustic;
        };
        seams.prepareFrontend = [this](const platform::CancellationToken &) { ++frontendPreparations; };
        seams.wordFallback = [this](const std::string &word) -> std::optional<std::vector<std::string>> {
            // The lock covers the hook as well, so a hook must not ask the fallback for a word:
            // the mutex is not recursive.
            std::lock_guard lock(fallbackMutex);
            fallbackWords.push_back(word);
            if (onFallback)
                onFallback();
            static const std::map<std::string, std::vector<std::string>> known{{"water", {"w", "ɔ", "ɾ", "ɚ"}},
                                                                               {"uh", {"ʔ", "ə"}},
                                                                               {"zzz", {"#"}},
                                                                               {"hello", {"h", "o"}},
                                                                               {"world", {"w", "d"}}};
            // The record keeps the word as it came, while the lookup ignores case: "Zzz" would
            // find "zzz" and answer "#", which has no id.
            const auto found = known.find(platform::text::lowercased(word));
            // The parentheses matter: they make one "t" per letter. Digits add nothing, so a word
            // read with its digits lost comes out the same as one without them.
            if (found == known.end() && spellsUnknownWords)
                return std::vector<std::string>(testing::letterCount(word), "t");
            if (found == known.end() && echoesUnknownWords)
                return std::vector<std::string>{word};
            return found == known.end() ? std::nullopt : std::optional(found->second);
        };
        // No folder means no lexicon, which the manager takes as a normal state and not as a
        // failure.
        seams.lexiconFolder = [this](const platform::CancellationToken &) -> std::optional<fs::path> {
            return lexiconAvailable ? std::optional(folder / "kokoro") : std::nullopt;
        };
        return std::make_unique<VarnelManager>(VarnelVariant::int8, folder / "models", units, std::move(seams));
    }

    // The ids of every text-model call, and the noise every acoustic call was given.
    std::vector<std::vector<float>> idsSent() const {
        std::vector<std::vector<float>> ids;
        for (const auto &call : text->calls())
            ids.push_back(call.at("input_ids"));
        return ids;
    }
    std::vector<std::vector<float>> noiseSent() const {
        std::vector<std::vector<float>> noise;
        for (const auto &call : acousticDouble->calls())
            noise.push_back(call.at("noise"));
        return noise;
    }
};

std::vector<float> varnelNoise(std::uint64_t seed, std::size_t count) {
    // A fresh generator fills the whole length at once, giving the noise a chunk with this seed
    // should get. Tests compare it value for value.
    std::vector<float> values(count);
    PairedGaussianNoise(seed).fill(values.data(), values.size());
    return values;
}

TEST(VarnelSentences, SplitAtLineEndsAndAtWhitespaceAfterClosingMarks) {
    // A mark splits only when whitespace follows: "3.5" and the first period in "A.B." stay
    // inside. Line ends split with or without a mark, U+2028 is a line end too, and blank pieces
    // are dropped.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"It costs 3.5 dollars. Fine!\nNext", {"It costs 3.5 dollars.", "Fine!", "Next"}},
        {"Hello there. How are you?", {"Hello there.", "How are you?"}},
        {"Version 2.0 is out", {"Version 2.0 is out"}},
        {"one\ntwo", {"one", "two"}},
        {"one\n\n\n  two\r\nthree", {"one", "two", "three"}},
        {"Wait\u2026 what?  Yes", {"Wait\u2026", "what?", "Yes"}},
        {"\t A.B. c \t", {"A.B.", "c"}},
        {"", {}},
        {" \n \n\t", {}},
        {"end.", {"end."}},
        {"Line\u2028Sep", {"Line", "Sep"}},
    };
    for (const auto &[text, sentences] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(VarnelManager::sentences(text), sentences);
    }
}

TEST(VarnelManager, RefusesWorkBeforeInitializeAndBlankOrInvalidTextAfter) {
    VarnelManagerRig rig;
    auto manager = rig.manager();
    const std::string notInitialized = "Varnel backend is not initialized; call initialize() first.";
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(errorOf([&] { manager->synthesize("Hello", 1.0F, 1); }), notInitialized);
    // Blank text meets the same refusal, so the state is checked before the text.
    EXPECT_EQ(errorOf([&] { manager->synthesize(" \n ", 1.0F, 1); }), notInitialized);
    EXPECT_EQ(errorOf([&] { manager->synthesizePhonemes("həlo", 1.0F, 1); }), notInitialized);
    EXPECT_EQ(errorOf([&] { manager->phonemes("Hello"); }), notInitialized);

    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_EQ(rig.frontendPreparations, 1);
    for (const auto &blank : testing::blankTexts) {
        const std::string text(blank.text);
        EXPECT_EQ(errorOf([&] { manager->synthesize(text, 1.0F, 1); }),
                  "Varnel input processing failed: no speakable phonemes in input")
            << blank;
        EXPECT_EQ(errorOf([&] { manager->synthesizePhonemes(text, 1.0F, 1); }),
                  "Varnel input processing failed: no speakable phonemes in input")
            << blank;
    }
    EXPECT_EQ(errorOf([&] { manager->synthesizePhonemes("###", 1.0F, 1); }),
              "Varnel input processing failed: no speakable phonemes in input");
    for (const auto &invalid : testing::invalidUtf8Texts) {
        const std::string text(invalid.text);
        const std::string refusal =
            "Varnel input processing failed: text is not valid UTF-8: " + std::string(invalid.location);
        EXPECT_EQ(errorOf([&] { manager->synthesize(text, 1.0F, 1); }), refusal) << invalid;
        EXPECT_EQ(errorOf([&] { manager->synthesizePhonemes(text, 1.0F, 1); }), refusal) << invalid;
        EXPECT_EQ(errorOf([&] { manager->phonemes(text); }), refusal) << invalid;
    }
    EXPECT_TRUE(rig.text->calls().empty());
}

// Each speed either gives finite audio or is refused, naming itself, before any model runs.
TEST(VarnelManager, EverySpeedGivesFiniteAudioOrARefusalNamingIt) {
    VarnelManagerRig rig;
    auto manager = rig.manager();
    manager->initialize();
    const std::string notAbove0 = "speed must be > 0, got ",
                      tooFast = "speed must be a finite number no higher than 4.0, got ";
    struct Case {
        float speed;
        std::string refused; // the start of the refusal; empty: accepted
    };
    // NaN falls in the first group because it fails every ordered comparison, "greater than 0"
    // included. The upper bound of 4.0 is itself accepted, and infinity is too fast while minus
    // infinity is not above 0.
    const Case cases[] = {{-1.0F, notAbove0},  {0.0F, notAbove0}, {NAN, notAbove0}, {-INFINITY, notAbove0},
                          {INFINITY, tooFast}, {1e30F, tooFast},  {4.5F, tooFast},  {0.5F, ""},
                          {1.0F, ""},          {4.0F, ""}};
    for (const Case &c : cases) {
        for (const bool text : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.speed << (text ? " text" : " phonemes"));
            const auto runs = rig.text->calls().size();
            try {
                const auto samples =
                    text ? manager->synthesize("Hello.", c.speed, 1) : manager->synthesizePhonemes("həlo", c.speed, 1);
                EXPECT_EQ(c.refused, "");
                EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); }));
            } catch (const VarnelError &error) {
                EXPECT_NE(c.refused, "") << error.what();
                EXPECT_EQ(std::string(error.what()).rfind("Varnel input processing failed: " + c.refused, 0), 0u)
                    << error.what();
                EXPECT_EQ(rig.text->calls().size(), runs);
            }
        }
    }
}

TEST(VarnelManager, DigitsTouchingLettersAreSpokenNotDropped) {
    VarnelManagerRig rig;
    rig.spellsUnknownWords = true;
    auto manager = rig.manager();
    manager->initialize();
    // The fallback's answer depends on letters alone, so a row reading the same without its digits
    // would mean that they had been lost.
    for (const std::string &row : testing::digitWordRows())
        EXPECT_NE(manager->phonemes(row), manager->phonemes(testing::withoutDigits(row))) << row;
}

// A long text is normalized a piece at a time, yet read as one text.
TEST(VarnelManager, ALongTextReadsTheSameInPiecesAsWhole) {
    VarnelManagerRig rig;
    // Each unknown word comes back as itself, so a word cut, joined or changed where two pieces
    // meet shows in the phonemes.
    rig.echoesUnknownWords = true;
    auto manager = rig.manager();
    manager->initialize();
    testing::expectPiecesReadAsWhole([&](const std::string &text) { return manager->phonemes(text); });
}

TEST(VarnelManager, TheTextRoadSpellsTheFlapAndTheGlottalStopAndThePhonemeRoadDoesNot) {
    VarnelManagerRig rig;
    auto manager = rig.manager();
    manager->initialize();
    EXPECT_EQ(manager->phonemes("Hello water uh."), "həlo wɔTɚ tə.");
    // "Hello" is in the lexicon and was not asked for. On the text road ɾ becomes T and ʔ becomes
    // t.
    EXPECT_EQ(rig.fallbackWords, (std::vector<std::string>{"water", "uh"}));

    // Given as phonemes, the flap stays and has no id in this vocabulary.
    manager->synthesizePhonemes("wɔɾɚ", 1.0F, 1);
    manager->synthesize("Water", 1.0F, 1);
    // The phoneme road gives w 5, ɔ 10, ɚ 9; the text road has T, id 7, in the flap's place. The 0
    // at each end is the pad.
    EXPECT_EQ(rig.idsSent(), (std::vector<std::vector<float>>{{0, 5, 10, 9, 0}, {0, 5, 10, 7, 9, 0}}));
}

TEST(VarnelManager, SpeaksEachSentenceWithSeedPlusItsChunkIndex) {
    struct Case {
        std::string text;
        std::uint64_t seed;
        std::vector<std::uint64_t> chunkSeeds; // of the chunks that were spoken
        std::size_t samples;
    };
    const std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    // The three sample counts are 11,400, 11,400 and 8,400. A chunk's seed is the base plus its
    // index, in unsigned arithmetic: the largest value plus 1 is 0. In the last row "Zzz" gets "#"
    // from the fallback and gives no audio, yet "World." still uses 100 + 2.
    const std::vector<Case> cases{
        // "həlo wəld." is 10 symbols, 12 ids; "həlo!" 5 symbols, 7 ids.
        {"Hello world. Hello!", 7, {7, 8}, 600 * (12 + 7)},
        // The second chunk wraps to seed 0, drawn as the increment.
        {"Hello world.\nHello!", last, {last, 0x9E3779B97F4A7C15ULL}, 600 * (12 + 7)},
        // A sentence of unknown symbols is not spoken but takes its index.
        {"Hello. Zzz\nWorld.", 100, {100, 102}, 600 * (7 + 7)},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.text);
        VarnelManagerRig rig;
        auto manager = rig.manager();
        manager->initialize();
        const auto audio = manager->synthesize(entry.text, 1.0F, entry.seed);
        EXPECT_EQ(audio.size(), entry.samples);
        const auto noise = rig.noiseSent();
        ASSERT_EQ(noise.size(), entry.chunkSeeds.size());
        for (std::size_t i = 0; i < noise.size(); ++i)
            EXPECT_EQ(noise[i], varnelNoise(entry.chunkSeeds[i], noise[i].size())) << "chunk " << i;
    }
}

TEST(VarnelManager, CutsLongSentencesIntoChunksJoinedWithoutGaps) {
    VarnelManagerRig rig;
    auto manager = rig.manager();
    manager->initialize();
    std::string text = "hello";
    for (int word = 1; word < 110; ++word)
        text += " hello";
    // 110 × 4 symbols and 109 blanks: 549 symbols, cut after a blank into 509 (trimmed to 508) and 40.
    const auto audio = manager->synthesize(text, 1.0F, 5);
    const auto ids = rig.idsSent();
    ASSERT_EQ(ids.size(), 2u);
    // The cut removes one blank and each of the two chunks gains two pads: 549 - 1 + 4 = 552 ids,
    // or 331,200 samples.
    EXPECT_EQ(ids[0].size() + ids[1].size(), 549u - 1 + 4);
    EXPECT_LE(ids[0].size(), 512u);
    EXPECT_EQ(audio.size(), 600 * (ids[0].size() + ids[1].size()));
    // The second chunk's audio starts right where the first one's ends: its pad frame, then "h" (id 1).
    const auto noise = rig.noiseSent();
    // Positions in `audio` run over the whole text, while those in noise[1] start anew with the
    // chunk. The pad is silent and id 1 passes the noise through unchanged, which lets the join be
    // checked to the sample.
    const std::size_t start = 600 * ids[0].size();
    EXPECT_EQ(audio[start], 0.0F);
    EXPECT_EQ(audio[start + 600], noise[1][600]);
    EXPECT_EQ(audio[start + 601], noise[1][601]);
    EXPECT_EQ(noise[1], varnelNoise(6, noise[1].size()));
}

TEST(VarnelManager, CancellingBetweenChunksEndsTheCallWithoutAudio) {
    VarnelManagerRig rig;
    platform::CancellationSource source;
    // Must be wrapped before the manager loads its models. The hook cancels as the first chunk's
    // acoustic call ends, so the two later sentences are not spoken and the first one's audio is
    // lost with the exception.
    rig.acoustic = std::make_shared<VarnelHookedModel>(rig.acousticDouble, [&] { source.cancel(); });
    auto manager = rig.manager();
    manager->initialize();
    EXPECT_THROW(manager->synthesize("Hello. World. Hello.", 1.0F, 1, source.token()), platform::CancellationError);
    EXPECT_EQ(rig.acousticDouble->calls().size(), 1u);
}

// The front end of a long text stops soon once cancelled: at the next sentence, and within a text
// without sentence marks at the next word. Counted by the words sent to the fallback, one per sentence,
// and no chunk is spoken.
TEST(VarnelManager, CancellingDuringTheFrontEndStopsAtTheNextSentenceOrWord) {
    // The first form makes 200 sentences, the second one unbroken text of 400 words. Only "water"
    // goes to the fallback, as "hello" is in the lexicon, so a single recorded word means that the
    // front end stopped before it reached the second "water".
    for (const std::string sentence : {"Hello water.\n", "Hello water "}) {
        SCOPED_TRACE(sentence);
        VarnelManagerRig rig;
        platform::CancellationSource source;
        rig.onFallback = [&] { source.cancel(); };
        auto manager = rig.manager();
        manager->initialize();
        std::string text;
        for (int i = 0; i < 200; ++i)
            text += sentence;
        EXPECT_THROW(manager->synthesize(text, 1.0F, 1, source.token()), platform::CancellationError);
        EXPECT_EQ(rig.fallbackWords.size(), 1u);
        EXPECT_TRUE(rig.text->calls().empty());
    }
}

// Two threads speak and read phonemes while a third cleans the manager up and initializes it again after
// each call that ends: a call gives what it gives alone, or ends cancelled or not initialized; never the
// phonemes of a phonemizer without the lexicon and its punctuation.
TEST(VarnelManager, ACleanupRacingSynthesisFailsOrLeavesTheResultWhole) {
    VarnelManagerRig rig;
    auto manager = rig.manager();
    manager->initialize();
    const std::string text = "Hello, world. Hello!";
    // Taken before the race starts, as the measure for the calls made during it. The seed is the
    // same, so samples must match exactly.
    const auto quietSamples = manager->synthesize(text, 1.0F, 3);
    const auto quietPhonemes = manager->phonemes(text);
    ASSERT_EQ(quietPhonemes, "həlo, wəld. həlo!");
    const auto interrupt = [&] {
        manager->cleanup();
        manager->initialize();
    };
    // An empty string means no fault. Even rounds speak and odd ones read phonemes; cancellation
    // and the not-initialized error are accepted, and another Varnel error is reported by its
    // text.
    const auto speakOrRead = [&](int round) {
        try {
            if (round % 2 == 0)
                return manager->synthesize(text, 1.0F, 3) == quietSamples ? std::string() : "different samples";
            const std::string phonemes = manager->phonemes(text);
            return phonemes == quietPhonemes ? std::string() : "phonemes " + phonemes;
        } catch (const platform::CancellationError &) {
        } catch (const VarnelError &error) {
            if (std::string(error.what()) != "Varnel backend is not initialized; call initialize() first.")
                return std::string(error.what());
        }
        return std::string();
    };
    const auto faults = testing::raceAgainstInterruptions(interrupt, 2, 1000, speakOrRead);
    // The streamed message is built only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults.front();
    EXPECT_EQ(manager->phonemes(text), quietPhonemes);
}

TEST(VarnelManager, GpuUnitsAreRefusedAndNothingIsLoaded) {
    VarnelManagerRig rig;
    auto manager = rig.manager(MLComputeUnits::cpuAndGPU);
    // The constructor takes the units; initialize() refuses them, and does so before the front end
    // is prepared.
    EXPECT_EQ(errorOf([&] { manager->initialize(); }),
              "Varnel does not support compute units cpuAndGPU: the LSTMs abort on the GPU. Use .cpuOnly or "
              ".cpuAndNeuralEngine.");
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(rig.frontendPreparations, 0);
}

TEST(VarnelManager, CleanupDropsTheModelsAndKeepsTheFrontEndReady) {
    VarnelManagerRig rig;
    auto manager = rig.manager();
    manager->initialize();
    manager->synthesize("Hello", 1.0F, 1);
    manager->cleanup();
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(errorOf([&] { manager->synthesize("Hello", 1.0F, 1); }),
              "Varnel backend is not initialized; call initialize() first.");
    manager->initialize();
    // The second initialize() loads the models again but finds the front end prepared, hence still
    // 1. "Hello" is 4 symbols and 2 pads: 6 ids, 3,600 samples.
    EXPECT_EQ(rig.frontendPreparations, 1);
    EXPECT_EQ(manager->synthesize("Hello", 1.0F, 1).size(), 600u * 6);
}

TEST(VarnelManager, WithoutALexiconEveryWordGoesToTheFallback) {
    VarnelManagerRig rig;
    rig.lexiconAvailable = false;
    auto manager = rig.manager();
    manager->initialize();
    // The fallback's "ho" and "wd" differ from the lexicon's "həlo" and "wəld", which shows the
    // source of each word. Punctuation stays in place, and the words are asked for in lower case.
    EXPECT_EQ(manager->phonemes("Hello, world."), "ho, wd.");
    EXPECT_EQ(rig.fallbackWords, (std::vector<std::string>{"hello", "world"}));
}

} // namespace varnel_manager_test
} // namespace
} // namespace sonvale

/*
 * Drives the StyleTTS2 manager from initialize through synthesis to cleanup, with text, IPA, token
 * ids or a prepared mel as input. Scripted stages replace the real models and record their calls,
 * so the tests can predict exact sample counts and see which tokens reached the text encoder. The
 * G2P files and the lexicon come from the loopback hub, while the stage folders are written to
 * disk beforehand. Synthesis requires a finished initialize; before it, and again after cleanup,
 * calls throw one fixed error.
 */
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Manager.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "StyleTTS2HubFixture.hpp"
#include "StyleTTS2ScriptedStages.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/AudioFixtures.hpp"
#include "support/BlankTexts.hpp"
#include "support/ErrorText.hpp"
#include "support/FileContents.hpp"
#include "support/InvalidUtf8Texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace sonvale {
namespace {
namespace styletts2_manager_test {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using testing::errorOf;

const std::string notInitializedText = "StyleTTS2 manager has not been initialized. Call initialize() first.";

// A manager on scripted stages under <home>/models, with the hub serving the G2P files and the lexicon,
// a G2P model whose loads are counted and a transcriber that knows every word as "hə".
class StyleTTS2ManagerTest : public testing::StyleTTS2HubTest {
protected:
    StyleTTS2ManagerTest() {
        // Prefixes are matched with their case. The stages are left out, so a stage folder missing
        // on disk cannot be fetched.
        publish({"G2P", "g2p", "us_lexicon"});
        stages.writeStageFolders();
        // A tenth of a second of a 220 Hz tone, enough for a usable reference.
        testing::writeFloatWav(reference(), 24000, 1, testing::sineWave(220, 24000, 2400));
    }

    fs::path models() const { return home / "models"; }
    fs::path reference() const { return home / "voice.wav"; }

    // The callbacks capture the fixture, so the manager must not outlive the test body.
    std::unique_ptr<StyleTTS2Manager> manager(MLComputeUnits units = MLComputeUnits::cpuAndNeuralEngine) {
        StyleTTS2Manager::Dependencies dependencies;
        dependencies.modelLoader = stages.loader();
        dependencies.loadG2PModel = [this] { ++g2pLoads; };
        dependencies.transcriber = [this](const std::string &) {
            // Counted before the hook runs, so a word that triggers a cancellation is included.
            ++transcribed;
            if (afterTranscribe)
                afterTranscribe();
            return std::optional<std::vector<std::string>>({"h", "ə"});
        };
        return std::make_unique<StyleTTS2Manager>(models(), units, dependencies);
    }

    // The token counts of the text encoder's calls, in order.
    std::vector<std::int64_t> tokenCounts() const {
        std::vector<std::int64_t> counts;
        for (const auto &shape : stages.stages.at("text_encoder")->shapesOf("tokens"))
            counts.push_back(shape.at(1));
        return counts;
    }

    // The base class is constructed first, so home exists by now. The path has to agree with
    // models().
    testing::StyleTTS2ScriptedStages stages{home / "models"};
    int g2pLoads = 0;
    int transcribed = 0;                   // words the transcriber was asked for
    std::function<void()> afterTranscribe; // runs after each of them
};

TEST_F(StyleTTS2ManagerTest, InitializeLoadsEverythingOnceAndFillsBothG2PFolders) {
    auto engine = manager();
    EXPECT_FALSE(engine->isAvailable());
    engine->initialize();
    EXPECT_TRUE(engine->isAvailable());
    EXPECT_EQ(g2pLoads, 1);
    const auto lines = messages("StyleTTS2Manager");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first", 0), 0u);
    EXPECT_EQ(lines[1], "Loaded Misaki lexicon cache: 1 lower entries, 0 case-sensitive entries");
    EXPECT_EQ(lines[2], "StyleTTS2 ready (compute units: cpuAndNeuralEngine)");
    // The caller's folder gets the G2P files, and so does the default root that the shared model reads.
    for (const auto &name : ModelNames::G2P::requiredModels()) {
        EXPECT_TRUE(fs::exists(models() / "kokoro" / name)) << name;
        EXPECT_TRUE(fs::exists(defaultRoot() / "kokoro" / name)) << name;
    }
    EXPECT_TRUE(fs::exists(defaultRoot() / "kokoro" / "us_lexicon_cache.json"));

    // Emptying the log first means that any line from the second call would show; a repeated
    // initialize must neither log nor load again.
    logs.clear();
    engine->initialize();
    EXPECT_TRUE(messages("StyleTTS2Manager").empty());
    EXPECT_EQ(g2pLoads, 1);
}

// The scripted stages yield 600 samples per token, less 50 for the run. Two phonemes and the pad
// id make 3 * 600 - 50 = 1750 samples; two bare ids make 2 * 600 - 50 = 1150.
TEST_F(StyleTTS2ManagerTest, TextIpaAndIdsRunWithAndWithoutThePadId) {
    auto engine = manager();
    engine->initialize();
    // "hello" is in the served lexicon: two phonemes after the pad id.
    EXPECT_EQ(engine->synthesize("hello", reference()).size(), 300u * 2 * 3 - 50);
    EXPECT_EQ(engine->synthesizeIpa("hə", reference()).size(), 300u * 2 * 3 - 50);
    // Ids are passed on as given: no pad id is put in front of them.
    const std::vector<std::int32_t> ids{5, 6};
    EXPECT_EQ(engine->synthesize(ids, reference()).size(), 300u * 2 * 2 - 50);
    const auto mel = engine->referenceMel(reference());
    // The mel is flat, with 80 values for each frame.
    EXPECT_EQ(mel.mel.size(), 80u * static_cast<std::size_t>(mel.frames));
    EXPECT_EQ(engine->synthesize(ids, mel.mel, mel.frames).size(), 300u * 2 * 2 - 50);
    // Text or IPA with nothing to speak is refused, as the pad id alone would give silence, and so is text
    // that is not UTF-8. A Hangul filler is a letter that shows and says nothing.
    struct Refusal {
        std::string text;
        bool ipa;
        std::string error;
    };
    std::vector<Refusal> refusals{
        {"...", true, "StyleTTS2 phonemization failed: the text has nothing to speak: '...'"},
        {"\u3164.", true, "StyleTTS2 phonemization failed: the text has nothing to speak: '\u3164.'"}};
    // Blank and invalid texts must be refused with the same words by the text and the IPA entry
    // points.
    for (const bool ipa : {false, true}) {
        for (const auto &blank : testing::blankTexts)
            refusals.push_back({std::string(blank.text), ipa, "StyleTTS2 phonemization failed: (empty input)"});
        for (const auto &invalid : testing::invalidUtf8Texts)
            refusals.push_back(
                {std::string(invalid.text), ipa,
                 "StyleTTS2 phonemization failed: text is not valid UTF-8: " + std::string(invalid.location)});
    }
    for (const Refusal &r : refusals) {
        SCOPED_TRACE("'" + r.text + "'");
        EXPECT_EQ(errorOf([&] {
                      r.ipa ? engine->synthesizeIpa(r.text, reference()) : engine->synthesize(r.text, reference());
                  }),
                  r.error);
    }
    // Only the four successful calls appear, in order, so none of the refusals reached the text
    // encoder.
    EXPECT_EQ(tokenCounts(), (std::vector<std::int64_t>{3, 3, 2, 2}));

    const auto first = stages.stages.at("text_encoder")->calls().at(0).at("tokens");
    const auto &symbols = StyleTTS2TextCleaner::dictionary();
    // The pad id is 0 and comes first, followed by the symbol ids of the two phonemes.
    EXPECT_EQ(first,
              (std::vector<float>{0.0F, static_cast<float>(symbols.at("h")), static_cast<float>(symbols.at("ə"))}));
}

// Every entry point either gives finite audio or refuses, naming the weight or input, before any
// stage runs.
TEST_F(StyleTTS2ManagerTest, EveryStyleWeightGivesFiniteAudioOrARefusalNamingIt) {
    auto engine = manager();
    engine->initialize();
    const std::vector<std::int32_t> ids{5, 6};
    const auto mel = engine->referenceMel(reference());
    // Wrapping the four entry points in one signature lets the same weight table run through each
    // of them.
    const std::vector<std::pair<std::string, std::function<std::vector<float>(float, float)>>> paths{
        {"text", [&](float a, float b) { return engine->synthesize("hello", reference(), a, b); }},
        {"ipa", [&](float a, float b) { return engine->synthesizeIpa("hə", reference(), a, b); }},
        {"ids", [&](float a, float b) { return engine->synthesize(ids, reference(), a, b); }},
        {"mel", [&](float a, float b) { return engine->synthesize(ids, mel.mel, mel.frames, a, b); }},
    };
    struct Case {
        float alpha, beta;
        const char *refused;
    };
    // Both ends, 0 and 1, are accepted. When both weights are bad, as in the last row, alpha is
    // the one reported.
    const Case cases[] = {{0.0F, 0.0F, nullptr},     {1.0F, 1.0F, nullptr},     {-1.0F, 0.7F, "alpha"},
                          {0.3F, 1.5F, "beta"},      {NAN, 0.7F, "alpha"},      {0.3F, NAN, "beta"},
                          {INFINITY, 0.7F, "alpha"}, {0.3F, -INFINITY, "beta"}, {1e9F, 0.7F, "alpha"},
                          {1e30F, 1e30F, "alpha"}};
    for (const auto &[name, speak] : paths) {
        for (const auto &c : cases) {
            SCOPED_TRACE(name + " alpha " + std::to_string(c.alpha) + " beta " + std::to_string(c.beta));
            // Taken before the attempt, so a refusal can be shown to have added no encoder call.
            const auto runs = stages.stages.at("text_encoder")->calls().size();
            try {
                const auto samples = speak(c.alpha, c.beta);
                // Reached only when nothing was thrown, so it fails for a row that should have
                // been refused.
                EXPECT_EQ(c.refused, nullptr);
                EXPECT_FALSE(samples.empty());
                EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); }));
            } catch (const StyleTTS2Error &error) {
                // Has to stop the test on null, because the name is joined into the expected
                // message below.
                ASSERT_NE(c.refused, nullptr) << error.what();
                EXPECT_EQ(error.kind(), StyleTTS2ErrorCode::invalidSetting);
                // Only the beginning is compared, since the rejected number follows it.
                EXPECT_EQ(std::string(error.what())
                              .rfind(std::string("StyleTTS2 ") + c.refused + " must be a number from 0 to 1, got ", 0),
                          0u)
                    << error.what();
                EXPECT_EQ(stages.stages.at("text_encoder")->calls().size(), runs);
            }
        }
    }
    auto broken = mel.mel;
    // The message counts values from zero, so this one is reported as value 7.
    broken[7] = NAN;
    EXPECT_EQ(errorOf([&] { engine->synthesize(ids, broken, mel.frames); }),
              "StyleTTS2 reference mel must be finite, got nan at value 7 of " + std::to_string(mel.mel.size()));
}

TEST_F(StyleTTS2ManagerTest, LongPhonemeStringsAreChunkedAndJoined) {
    auto engine = manager();
    engine->initialize();
    // Two hundred words of two phonemes with spaces between them make about 600 characters. With
    // at most 255 in a chunk, that needs three chunks or more.
    std::string text;
    for (int word = 0; word < 200; ++word)
        text += "hello ";
    const auto samples = engine->synthesize(text, reference());
    const auto counts = tokenCounts();
    ASSERT_GE(counts.size(), 3u);
    std::size_t expected = 0;
    for (const auto count : counts) {
        EXPECT_LE(count, 256);
        // Each chunk loses its own 50 samples, so the total is summed per chunk: a full one of 256
        // tokens adds 153600 - 50 = 153550.
        expected += static_cast<std::size_t>(600 * count - 50);
    }
    EXPECT_EQ(samples.size(), expected);
    // 200 words of two phonemes: every phoneme is spoken once, each chunk after its own pad id.
    std::int64_t phonemes = 0;
    for (const auto &call : stages.stages.at("text_encoder")->calls()) {
        EXPECT_EQ(call.at("tokens").front(), 0.0F);
        // Pad ids and spaces are left out, so the count does not depend on where the text was
        // split.
        for (const float id : call.at("tokens"))
            phonemes += id != 0.0F && id != static_cast<float>(StyleTTS2TextCleaner::dictionary().at(" "));
    }
    EXPECT_EQ(phonemes, 400);
}

// A long text cancelled while its front end runs stops at the next word sent to the model, and no stage
// runs: counted by the words transcribed, one per sentence.
TEST_F(StyleTTS2ManagerTest, CancellingDuringTheFrontEndStopsBeforeTheRestOfTheText) {
    auto engine = manager();
    engine->initialize();
    platform::CancellationSource source;
    // Cancels from inside the first transcription, while later sentences are still waiting.
    afterTranscribe = [&] { source.cancel(); };
    // "Hello" is found in the lexicon and only "there" goes to the transcriber, which makes one
    // transcription per sentence.
    std::string text;
    for (int sentence = 0; sentence < 300; ++sentence)
        text += "Hello there. ";
    EXPECT_THROW(engine->synthesize(text, reference(), StyleTTS2Constants::defaultAlpha,
                                    StyleTTS2Constants::defaultBeta, 0, source.token()),
                 platform::CancellationError);
    EXPECT_EQ(transcribed, 1);
    EXPECT_TRUE(tokenCounts().empty());
}

TEST_F(StyleTTS2ManagerTest, ReferencesThatCannotBeUsedAreRefused) {
    auto engine = manager();
    engine->initialize();
    fs::create_directories(home / "silent");
    // A valid WAV file without samples: it opens, but yields no mel frames. The error names the
    // file without its folder.
    testing::writeFloatWav(home / "silent" / "empty.wav", 24000, 1, {});
    EXPECT_EQ(errorOf([&] { engine->synthesize("hello", home / "silent" / "empty.wav"); }),
              "StyleTTS2 reference audio could not be loaded: reference audio at empty.wav yielded 0 mel frames");
    const auto missing = errorOf([&] { engine->synthesizeIpa("hə", home / "nowhere.wav"); });
    // Only the prefix is checked, as the rest describes why the file could not be opened.
    EXPECT_EQ(missing.rfind("StyleTTS2 reference audio could not be loaded: ", 0), 0u) << missing;
}

TEST_F(StyleTTS2ManagerTest, AnUnusableLexiconOnlyWarns) {
    // Placed before initialize, this lexicon is the one that gets read. With both maps empty,
    // loading it counts as a failure.
    testing::writeFile(defaultRoot() / "kokoro" / "us_lexicon_cache.json", R"({"lower": {}, "caseSensitive": {}})");
    auto engine = manager(MLComputeUnits::cpuOnly);
    engine->initialize();
    EXPECT_TRUE(engine->isAvailable());
    // The reason stands between these two fragments and is left open.
    EXPECT_TRUE(logs.containsFragment("Lexicon cache load failed ("));
    EXPECT_TRUE(logs.containsFragment("); falling back to G2P-only path"));
    EXPECT_TRUE(logs.contains("StyleTTS2 ready (compute units: cpuOnly)"));
    // The transcriber stands in for the lexicon.
    EXPECT_EQ(engine->synthesize("hello", reference()).size(), 300u * 2 * 3 - 50);
}

TEST_F(StyleTTS2ManagerTest, NothingSynthesizesUntilInitializedAndAfterCleanup) {
    auto engine = manager();
    const std::vector<std::int32_t> ids{5};
    const std::vector<float> mel(80, 0.0F);
    // Run once before initialize and once after cleanup, so both states must refuse with the same
    // text.
    const auto refusals = [&] {
        EXPECT_EQ(errorOf([&] { engine->synthesize("hello", reference()); }), notInitializedText);
        EXPECT_EQ(errorOf([&] { engine->synthesizeIpa("hə", reference()); }), notInitializedText);
        EXPECT_EQ(errorOf([&] { engine->synthesize(ids, reference()); }), notInitializedText);
        EXPECT_EQ(errorOf([&] { engine->synthesize(ids, mel, 1); }), notInitializedText);
        EXPECT_EQ(errorOf([&] { engine->referenceMel(reference()); }), notInitializedText);
    };
    refusals();
    engine->initialize();
    engine->cleanup();
    EXPECT_FALSE(engine->isAvailable());
    refusals();
    // Cleanup is not final: the same manager can be initialized again and then works.
    engine->initialize();
    EXPECT_TRUE(engine->isAvailable());
    // One id without a pad gives 600 - 50 = 550 samples. A single frame of 80 zeros is accepted as
    // a mel.
    EXPECT_EQ(engine->synthesize(ids, mel, 1).size(), 300u * 2 - 50);
}

TEST_F(StyleTTS2ManagerTest, AFailedInitializeLeavesTheManagerNotReady) {
    // The hub does not serve this stage, so the attempt to fetch it fails.
    fs::remove_all(models() / "styletts2" / "decoder_pre_fp16.mlmodelc");
    auto engine = manager();
    EXPECT_EQ(errorOf([&] { engine->initialize(); }).rfind("StyleTTS2 download failed: ", 0), 0u);
    EXPECT_FALSE(engine->isAvailable());
    // With the folder back in place, the same manager can retry; the failed attempt left nothing
    // that blocks it.
    stages.writeStageFolders();
    engine->initialize();
    EXPECT_TRUE(engine->isAvailable());
}

} // namespace styletts2_manager_test
} // namespace
} // namespace sonvale

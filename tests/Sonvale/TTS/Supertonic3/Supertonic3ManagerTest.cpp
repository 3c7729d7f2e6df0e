/*
 * Exercises the manager from initialize() through synthesize() to cleanup() with scripted models
 * in place of real ones. The fixture writes an engine folder into a temporary directory, and the
 * managers under test open their models from it through the scripted loader. Tests then read the
 * record of opened models and of model calls to see what ran, how many chunks a text became, and
 * whether a refusal came before any inference. The scripted vocoder returns samples that count up
 * from 0, so chunk borders can be read straight from the audio.
 */
#include "Sonvale/TTS/Supertonic3/Supertonic3Manager.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Supertonic3ScriptedModels.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/BlankTexts.hpp"
#include "support/ErrorText.hpp"
#include "support/HostileFiles.hpp"
#include "support/InvalidUtf8Texts.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>

namespace sonvale {
namespace {
namespace supertonic3_manager_test {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using testing::errorOf;
using VE = Supertonic3VectorEstimator;

// The member order matters: models is built from folder.path(), so folder has to come first. The
// managers are locals of the tests and so are destroyed before the scripted models that their
// loader refers to.
class Supertonic3ManagerTest : public ::testing::Test {
protected:
    // The body runs once both members exist, so a test may delete or replace engine files before
    // it creates or initializes a manager.
    Supertonic3ManagerTest() { models.writeEngineFolder(VE::defaultChoice().downloadVariant()); }

    std::unique_ptr<Supertonic3Manager> manager() {
        return std::make_unique<Supertonic3Manager>(
            folder.path(), MLComputeUnits::all, VE::defaultChoice(),
            Supertonic3Manager::Dependencies{models.loader(), [] { return 0.5F; }});
    }
    // Returns the kind of the error that synthesize() throws. If nothing is thrown the test is
    // marked as failed, and the returned configLoadFailed is just a filler that matches none of
    // the kinds the callers expect.
    Supertonic3ErrorCode failure(Supertonic3Manager &engine, const std::string &text, const std::string &language) {
        try {
            engine.synthesize(text, language, testing::supertonic3Style());
        } catch (const Supertonic3Error &error) {
            return error.kind();
        }
        ADD_FAILURE() << "no error for '" << text << "' in " << language;
        return Supertonic3ErrorCode::configLoadFailed;
    }

    testing::TemporaryDirectory folder;
    testing::Supertonic3ScriptedModels models{folder.path()};
};

// The number of opened models tells a real load from a skipped one: it stays the same on a second
// initialize(), and grows again after cleanup() because the models were dropped.
TEST_F(Supertonic3ManagerTest, BecomesReadyOnceAndDropsEverythingAtCleanup) {
    auto engine = manager();
    EXPECT_FALSE(engine->isAvailable());
    EXPECT_EQ(errorOf([&] { engine->synthesize("Hi", "en", testing::supertonic3Style()); }),
              "Supertonic3 manager has not been initialized. Call initialize() first.");
    engine->initialize();
    EXPECT_TRUE(engine->isAvailable());
    const auto loaded = models.opened.size();
    engine->initialize();
    EXPECT_EQ(models.opened.size(), loaded);
    engine->cleanup();
    EXPECT_FALSE(engine->isAvailable());
    EXPECT_THROW(engine->synthesize("Hi", "en", testing::supertonic3Style()), Supertonic3Error);
    engine->initialize();
    EXPECT_GT(models.opened.size(), loaded);
}

TEST_F(Supertonic3ManagerTest, JoinsChunksWithSilencesAndSumsTheirDurations) {
    auto engine = manager();
    engine->initialize();
    // Each chunk lasts 1.05 s at speed 1.05: 44,100 samples counting up from 0.
    const auto joined = engine->synthesize("First part.\n\nSecond part.", "en", testing::supertonic3Style());
    // The default silence is 0.05 s, which is 0.05 * 44100 = 2205 samples, so the total is 90405.
    // This has to be an ASSERT because the lines below index into the samples.
    ASSERT_EQ(joined.samples.size(), 44100u + 2205u + 44100u);
    // 1 s of speech, 0.05 s of silence and 1 s of speech.
    EXPECT_FLOAT_EQ(joined.duration, 2.05F);
    EXPECT_EQ(joined.samples[44099], 44099.0F);
    EXPECT_EQ(std::vector<float>(joined.samples.begin() + 44100, joined.samples.begin() + 46305),
              std::vector<float>(2205, 0.0F));
    // The second chunk starts at 44100 + 2205 = 46305. Its first sample is 0, just like the
    // silence before it, so the next sample being 1 is what fixes the border.
    EXPECT_EQ(joined.samples[46305], 0.0F);
    EXPECT_EQ(joined.samples[46306], 1.0F);

    // With a silence of 0 the chunks touch: 2 * 44100 = 88200 samples, lasting 2 s.
    const auto tight =
        engine->synthesize("First part.\n\nSecond part.", "en", testing::supertonic3Style(), 8, 1.05F, 0);
    EXPECT_EQ(tight.samples.size(), 88200u);
    EXPECT_FLOAT_EQ(tight.duration, 2.0F);
}

// Each setting either gives finite audio whose duration is the audio's own, or is refused, naming
// itself, before any model runs.
TEST_F(Supertonic3ManagerTest, EverySettingGivesFiniteAudioOrARefusalNamingIt) {
    auto engine = manager();
    engine->initialize();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
    struct Case {
        int steps;
        float speed, silence;
        const char *refused;
    };
    // A null refused marks a setting that must be accepted. The rows sit on both sides of the
    // limits: speed 4.0 passes and 4.5 does not, zero and negative finite speeds pass, and a
    // silence of 1e30 is finite but breaks the separate 600 s cap, which has its own message.
    const Case cases[] = {
        {-1, 1.05F, 0.05F, "step count must be 0 or more, got -1"},
        {0, 1.05F, 0.05F, nullptr},
        {1000, 1.05F, 0.05F, nullptr},
        {8, -1.0F, 0.05F, nullptr},
        {8, 0.0F, 0.05F, nullptr},
        {8, kNaN, 0.05F, "speed must be a finite number no higher than 4.0, got nan"},
        {8, kInf, 0.05F, "speed must be a finite number no higher than 4.0, got inf"},
        {8, -kInf, 0.05F, "speed must be a finite number no higher than 4.0, got -inf"},
        {8, 1e30F, 0.05F, "speed must be a finite number no higher than 4.0, got 1e+30"},
        {8, 1e4F, 0.05F, "speed must be a finite number no higher than 4.0, got 10000.0"},
        {8, 4.5F, 0.05F, "speed must be a finite number no higher than 4.0, got 4.5"},
        {8, 4.0F, 0.05F, nullptr},
        {8, 1.05F, -1.0F, "silence duration must be a finite number of 0 or more seconds, got -1.0"},
        {8, 1.05F, 0.0F, nullptr},
        {8, 1.05F, kNaN, "silence duration must be a finite number of 0 or more seconds, got nan"},
        {8, 1.05F, kInf, "silence duration must be a finite number of 0 or more seconds, got inf"},
        {8, 1.05F, 1e30F, "silence duration must be at most 600 s, got 1e+30"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.steps) + " steps, speed " + std::to_string(c.speed) + ", silence " +
                     std::to_string(c.silence));
        // Taken before the call, so the catch block can show that a refused setting never reached
        // the vocoder.
        const auto runs = models.vocoder->calls().size();
        try {
            const auto result = engine->synthesize("Hello world.\n\nAgain here.", "en", testing::supertonic3Style(),
                                                   c.steps, c.speed, c.silence);
            // Reached when synthesize() returned, so a row that expected a refusal fails here.
            EXPECT_EQ(c.refused, nullptr);
            EXPECT_TRUE(
                std::all_of(result.samples.begin(), result.samples.end(), [](float x) { return std::isfinite(x); }));
            // The duration must match the sample count at 44100 Hz; the tolerance of 1e-4 s is
            // about 4 samples.
            EXPECT_NEAR(result.duration, static_cast<double>(result.samples.size()) / 44100.0, 1e-4);
        } catch (const Supertonic3Error &error) {
            // An accepted setting that throws stops here, before the null pointer could be
            // appended to a std::string below.
            ASSERT_NE(c.refused, nullptr) << error.what();
            EXPECT_EQ(error.kind(), Supertonic3ErrorCode::invalidSetting);
            EXPECT_EQ(error.what(), std::string("Supertonic3 ") + c.refused);
            EXPECT_EQ(models.vocoder->calls().size(), runs);
        }
    }
}

TEST_F(Supertonic3ManagerTest, CutsByTheLanguagesLimit) {
    auto engine = manager();
    engine->initialize();
    // Twelve words of four letters: 59 characters, within the Latin limit of 70 and past the CJK limit of 57.
    std::string text = "abcd";
    for (int word = 1; word < 12; ++word)
        text += " abcd";
    // The duration predictor runs once per chunk, so the growth of its call count is the number of
    // chunks the text was cut into.
    const auto chunksFor = [&](const std::string &language) {
        const auto before = models.durationPredictor->calls().size();
        engine->synthesize(text, language, testing::supertonic3Style(), 0);
        return models.durationPredictor->calls().size() - before;
    };
    EXPECT_EQ(chunksFor("en"), 1u);
    EXPECT_EQ(chunksFor("de"), 1u);
    EXPECT_EQ(chunksFor("ko"), 2u);
    EXPECT_EQ(chunksFor("ja"), 2u);
    // Language codes are case sensitive: "ko" is accepted above while "KO" is refused.
    EXPECT_EQ(failure(*engine, text, "KO"), Supertonic3ErrorCode::unsupportedLanguage);
}

TEST_F(Supertonic3ManagerTest, RefusesBlankOrInvalidTextAndChunksThatNormalizeToNothing) {
    auto engine = manager();
    engine->initialize();
    // "xx" is not a supported language, yet blank and invalid texts still give their own errors
    // with it. This pins the order of the checks: the text is examined before the language.
    for (const std::string language : {"en", "ko", "xx"}) {
        for (const auto &blank : testing::blankTexts)
            EXPECT_EQ(failure(*engine, std::string(blank.text), language), Supertonic3ErrorCode::emptyText)
                << blank << " " << language;
        for (const auto &invalid : testing::invalidUtf8Texts) {
            const std::string text(invalid.text);
            EXPECT_EQ(failure(*engine, text, language), Supertonic3ErrorCode::invalidSetting) << invalid;
            EXPECT_EQ(errorOf([&] { engine->synthesize(text, language, testing::supertonic3Style()); }),
                      "Supertonic3 text must be valid UTF-8, got " + std::string(invalid.location))
                << invalid;
        }
    }
    // This has to come before the next synthesis, whose first chunk is ordinary text and may run
    // models.
    EXPECT_TRUE(models.durationPredictor->calls().empty() && models.textEncoder->calls().empty());
    // The second chunk is made up of two emoji and normalizes to nothing. One such chunk fails the
    // whole synthesis, even though the first chunk is fine.
    EXPECT_EQ(failure(*engine, "Fine words.\n\n\U0001F600\U0001F389", "en"), Supertonic3ErrorCode::emptyText);
    EXPECT_EQ(failure(*engine, "Fine words.", "xx"), Supertonic3ErrorCode::unsupportedLanguage);
}

TEST_F(Supertonic3ManagerTest, ACleanupDuringASynthesisFailsItsLaterWork) {
    auto engine = manager();
    engine->initialize();
    // The predictor must be held before the thread starts, otherwise the synthesis could finish
    // before cleanup() is called.
    models.durationPredictor->hold();
    auto speaking = std::async(std::launch::async, [&] {
        return errorOf([&] { engine->synthesize("First part.\n\nSecond part.", "en", testing::supertonic3Style()); });
    });
    // Waits until the synthesis is inside the predictor, so cleanup() is sure to land in the
    // middle of it.
    models.durationPredictor->waitUntilWaiting(1);
    engine->cleanup();
    EXPECT_FALSE(engine->isAvailable());
    // Must come before speaking.get(), which would otherwise wait forever for a synthesis that is
    // still held.
    models.durationPredictor->release();
    EXPECT_EQ(speaking.get(), "Supertonic3 manager has not been initialized. Call initialize() first.");
    // The cleanup arrived during the first prediction, so not even the first chunk got as far as
    // the vocoder.
    EXPECT_TRUE(models.vocoder->calls().empty());
}

TEST_F(Supertonic3ManagerTest, AMissingOrBrokenIndexerLeavesTheManagerNotReady) {
    fs::remove(models.engineFolder() / "unicode_indexer.json");
    // A folder under the file's name exists on disk but cannot be read as a file. It is left
    // empty, so the fs::remove below can delete it.
    fs::create_directories(models.engineFolder() / "unicode_indexer.json");
    auto engine = manager();
    EXPECT_TRUE(errorOf([&] { engine->initialize(); }).starts_with("Supertonic3 unicode_indexer.json load failed: "));
    EXPECT_FALSE(engine->isAvailable());

    fs::remove(models.engineFolder() / "unicode_indexer.json");
    // Valid JSON, but the third entry is a string where a number is needed.
    std::ofstream(models.engineFolder() / "unicode_indexer.json") << R"([1, 2, "three"])";
    EXPECT_TRUE(errorOf([&] { engine->initialize(); }).starts_with("Supertonic3 unicode_indexer.json load failed: "));
    EXPECT_FALSE(engine->isAvailable());

    // Every kind is refused naming the file; a table without entries would map every character to nothing.
    fs::remove(models.engineFolder() / "unicode_indexer.json");
    // The size passed is one byte more than 16 MiB. The same manager is tried on one file after
    // another, so a refusal must leave it not ready but still able to try again.
    testing::forEachHostileFile(
        models.engineFolder(), "unicode_indexer.json", (16u << 20) + 1,
        [&](const fs::path &file, testing::HostileFile) {
            const std::string message = errorOf([&] { engine->initialize(); });
            EXPECT_TRUE(message.starts_with("Supertonic3 unicode_indexer.json load failed: ")) << message;
            EXPECT_NE(message.find(file.string()), std::string::npos) << message;
            EXPECT_FALSE(engine->isAvailable());
        },
        testing::allHostileFilesAndHeaderOnly(), "[1, 2]", "[]");
}

} // namespace supertonic3_manager_test
} // namespace
} // namespace sonvale

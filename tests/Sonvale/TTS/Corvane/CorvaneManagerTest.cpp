#include "Sonvale/TTS/Corvane/CorvaneManager.hpp"

#include "CorvaneScriptedModels.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/TTS/Corvane/CorvaneConstants.hpp"
#include "Sonvale/TTS/Corvane/CorvaneError.hpp"
#include "Sonvale/TTS/Corvane/CorvaneSymbols.hpp"
#include "Sonvale/TTS/Corvane/Pipeline/CorvaneSynthesizer.hpp"
#include "Sonvale/TTS/Shared/SplitMix64.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/BlankTexts.hpp"
#include "support/ErrorText.hpp"
#include "support/FileContents.hpp"
#include "support/InvalidUtf8Texts.hpp"
#include "support/LogCapture.hpp"
#include "support/frontend/LongTextReading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace sonvale {
namespace {
namespace corvane_manager_test {

namespace fs = std::filesystem;
constexpr float noiseScale = 0.5F;

// A nano manager over scripted models in a complete folder, with the hub off. The English assets come
// from a folder holding a one-word lexicon ("hello"), unless the fetch is told to fail; the transcriber
// knows every other word as "ba".
struct ManagerRig {
    testing::TemporaryDirectory root;
    testing::TemporaryDirectory assets;
    testing::CorvaneScriptedModels models{CorvaneConstants::interChannels(CorvaneVariant::nano)};
    std::string fetchFailure;
    std::vector<std::optional<fs::path>> fetches;
    int g2pLoads = 0;
    bool transcriberKnowsWords = true;
    bool transcriberEchoes = false; // a known word is then answered by the word itself, not "ba"
    std::vector<std::string> transcribed;
    std::function<void()> afterTranscribe; // runs after each word the transcriber is asked for
    std::unique_ptr<CorvaneManager> manager;

    explicit ManagerRig(float noise = noiseScale, float speed = 1.0F) {
        ModelHub::setOfflineMode(true);
        models.writeRepository(root / Repo(Repo::corvaneNano).folderName());
        testing::writeFile(assets / "us_lexicon_cache.json",
                           R"({"lower": {"hello": ["h", "ə", "l", "o", "ʊ", "Ж"]}, "caseSensitive": {}})");
        CorvaneManager::Dependencies dependencies;
        dependencies.modelLoader = models.loader();
        dependencies.fetchEnglishAssets = [this](const std::optional<fs::path> &directory,
                                                 const platform::CancellationToken &) {
            fetches.push_back(directory);
            if (!fetchFailure.empty())
                throw std::runtime_error(fetchFailure);
            return assets.path();
        };
        dependencies.loadG2PModel = [this] { ++g2pLoads; };
        dependencies.transcriber = [this](const std::string &word) {
            transcribed.push_back(word);
            if (afterTranscribe)
                afterTranscribe();
            if (!transcriberKnowsWords)
                return std::optional<std::vector<std::string>>();
            return std::optional(transcriberEchoes ? std::vector<std::string>{word}
                                                   : std::vector<std::string>{"b", "a"});
        };
        manager =
            std::make_unique<CorvaneManager>(CorvaneVariant::nano, root.path(), platform::ml::MLComputeUnits::cpuOnly,
                                             noise, speed, std::move(dependencies));
    }
    ~ManagerRig() { ModelHub::setOfflineMode(false); }

    // What the synthesizer alone makes of one chunk.
    std::vector<float> direct(const std::string &chunk, std::uint64_t seed) {
        auto store = models.loadedStore(root.path(), CorvaneVariant::nano);
        const auto ids = CorvaneSymbols::intersperse(CorvaneSymbols::sequence(chunk));
        return CorvaneSynthesizer(store, CorvaneVariant::nano).synthesize(ids, noiseScale, 1.0F, seed);
    }
};

std::vector<float> joined(std::vector<float> first, std::size_t pause, const std::vector<float> &second) {
    first.insert(first.end(), pause, 0.0F);
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::string repeated(const std::string &piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Each setting either gives finite audio or is refused, naming itself, before any model runs; text and
// IPA alike.
TEST(CorvaneManager, EverySettingGivesFiniteAudioOrARefusalNamingIt) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float noise, speed;
        const char *refused;
    };
    const Case cases[] = {
        {0.5F, 1.0F, nullptr},
        {0.0F, 1.0F, nullptr},
        {2.0F, 1.0F, nullptr},
        {-0.5F, 1.0F, "noiseScale must be a number from 0 to 2.0, got -0.5"},
        {kNaN, 1.0F, "noiseScale must be a number from 0 to 2.0, got nan"},
        {kInf, 1.0F, "noiseScale must be a number from 0 to 2.0, got inf"},
        {100.0F, 1.0F, "noiseScale must be a number from 0 to 2.0, got 100.0"},
        {1e30F, 1.0F, "noiseScale must be a number from 0 to 2.0, got 1e+30"},
        {0.5F, 0.0F, "speed must be a number from 0.25 to 4.0, got 0.0"},
        {0.5F, -1.0F, "speed must be a number from 0.25 to 4.0, got -1.0"},
        {0.5F, kNaN, "speed must be a number from 0.25 to 4.0, got nan"},
        {0.5F, kInf, "speed must be a number from 0.25 to 4.0, got inf"},
        {0.5F, 0.01F, "speed must be a number from 0.25 to 4.0, got 0.01"},
        {0.5F, 4.5F, "speed must be a number from 0.25 to 4.0, got 4.5"},
        {0.5F, 0.25F, nullptr},
        {0.5F, 4.0F, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "noise " << c.noise << ", speed " << c.speed);
        ManagerRig rig(c.noise, c.speed);
        rig.manager->initialize();
        for (const bool text : {false, true}) {
            const auto encoderRuns = rig.models.encoder->calls().size();
            try {
                const auto samples = text ? rig.manager->synthesize("hello", 1) : rig.manager->synthesizeIpa("hə", 1);
                EXPECT_EQ(c.refused, nullptr);
                EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); }));
            } catch (const CorvaneError &error) {
                if (c.refused) {
                    EXPECT_EQ(error.what(), "Corvane input processing failed: " + std::string(c.refused));
                    EXPECT_EQ(rig.models.encoder->calls().size(), encoderRuns);
                } else {
                    EXPECT_EQ(std::string(error.what()).find(" must be "), std::string::npos) << error.what();
                }
            }
        }
    }
}

TEST(CorvaneManager, NothingRunsBeforeInitializeOrAfterCleanup) {
    ManagerRig rig;
    const std::string notInitialized = CorvaneError::notInitialized().what();
    EXPECT_EQ(rig.manager->sampleRate(), 24000);
    EXPECT_FALSE(rig.manager->isAvailable());
    EXPECT_EQ(testing::errorOf([&] { rig.manager->synthesize("hello", 1); }), notInitialized);
    EXPECT_EQ(testing::errorOf([&] { rig.manager->synthesizeIpa("hə", 1); }), notInitialized);

    rig.manager->initialize();
    EXPECT_TRUE(rig.manager->isAvailable());
    rig.manager->cleanup();
    EXPECT_FALSE(rig.manager->isAvailable());
    EXPECT_EQ(testing::errorOf([&] { rig.manager->synthesize("hello", 1); }), notInitialized);
    EXPECT_EQ(testing::errorOf([&] { rig.manager->synthesizeIpa("hə", 1); }), notInitialized);

    // A later initialize builds everything again.
    rig.manager->initialize();
    EXPECT_FALSE(rig.manager->synthesizeIpa("hə", 1).empty());
}

// A long text cancelled while its front end runs stops at the next word sent to the model, and no model
// runs: counted by the words transcribed, one per sentence.
TEST(CorvaneManager, CancellingDuringTheFrontEndStopsBeforeTheRestOfTheText) {
    ManagerRig rig;
    platform::CancellationSource source;
    rig.afterTranscribe = [&] { source.cancel(); };
    rig.manager->initialize();
    std::string text;
    for (int sentence = 0; sentence < 300; ++sentence)
        text += "Hello there. ";
    EXPECT_THROW(rig.manager->synthesize(text, 1, source.token()), platform::CancellationError);
    EXPECT_EQ(rig.transcribed.size(), 1u);
    EXPECT_TRUE(rig.models.encoder->calls().empty());
}

// A long text is normalized a piece at a time, yet read as one text: the symbols sent to the encoder,
// chunk after chunk, are the same.
TEST(CorvaneManager, ALongTextReadsTheSameInPiecesAsWhole) {
    ManagerRig rig;
    rig.transcriberEchoes = true;
    // The encoder's symbols are what is compared: the audio is kept short (one frame a symbol) and the
    // synthesizers' inputs are not kept.
    rig.models.duration = [](std::int32_t) { return 1.0F; };
    rig.models.encoder->setKeepsArrays(false);
    for (const int bucket : CorvaneConstants::frameBuckets) {
        rig.models.synthesizer(bucket)->setKeepsArrays(false);
        rig.models.synthesizer(bucket)->setRecordsValues(false);
    }
    rig.manager->initialize();
    testing::expectPiecesReadAsWhole([&](const std::string &text) {
        const std::size_t before = rig.models.encoder->calls().size();
        rig.manager->synthesize(text, 1);
        const auto calls = rig.models.encoder->calls();
        std::string symbols;
        for (std::size_t call = before; call < calls.size(); ++call)
            for (const float id : calls[call].values.at("tokens"))
                if (id != 0.0F)
                    symbols += std::to_string(static_cast<int>(id)) + ' ';
        return symbols;
    });
}

TEST(CorvaneManager, AStoreThatCannotLoadLeavesTheManagerUninitialized) {
    ManagerRig rig;
    fs::remove_all(rig.root / Repo(Repo::corvaneNano).folderName() / "encoder.mlmodelc");
    const std::string error = testing::errorOf([&] { rig.manager->initialize(); });
    EXPECT_EQ(error.rfind("Corvane model download failed: ", 0), 0u) << error;
    EXPECT_FALSE(rig.manager->isAvailable());
    EXPECT_TRUE(rig.fetches.empty());
}

TEST(CorvaneManager, LoadsTheFrontEndOverTheFilteredLexicon) {
    ManagerRig rig;
    testing::LogCapture log;
    rig.manager->initialize();
    rig.manager->initialize();
    ASSERT_EQ(rig.fetches.size(), 1u);
    EXPECT_EQ(rig.fetches[0], std::optional<fs::path>(rig.root.path()));
    EXPECT_EQ(rig.g2pLoads, 1);
    EXPECT_TRUE(log.contains("Corvane nano ready \u2014 lexicon 1 entries, compute cpuOnly"));

    // "hello" comes from the lexicon without the symbol outside the table; the other word from the model.
    const auto audio = rig.manager->synthesize("hello you", 5);
    EXPECT_EQ(rig.transcribed, std::vector<std::string>{"you"});
    EXPECT_EQ(audio, rig.direct("həloʊ ba", 5));
}

TEST(CorvaneManager, AFailedFrontEndStillInitializesAndSpeaksText) {
    ManagerRig rig;
    testing::LogCapture log;
    rig.fetchFailure = "hub unreachable";
    rig.manager->initialize();
    EXPECT_TRUE(rig.manager->isAvailable());
    EXPECT_TRUE(log.contains("English frontend load failed (hub unreachable); text synthesis unavailable, "
                             "use synthesize(ipa:). Detail: hub unreachable"));
    EXPECT_EQ(rig.g2pLoads, 0);

    // Every word goes to the fallback now; a second initialize retries nothing.
    EXPECT_EQ(rig.manager->synthesize("hello", 2), rig.direct("ba", 2));
    EXPECT_EQ(rig.transcribed, std::vector<std::string>{"hello"});
    rig.manager->initialize();
    EXPECT_EQ(rig.fetches.size(), 1u);

    // Text no fallback resolves fails in the front end; blank text has nothing to speak.
    rig.transcriberKnowsWords = false;
    const std::string error = testing::errorOf([&] { rig.manager->synthesize("zzz", 2); });
    EXPECT_EQ(error.rfind("Corvane phonemization failed: ", 0), 0u) << error;
    EXPECT_NE(error.find("no words resolved"), std::string::npos) << error;
    EXPECT_EQ(testing::errorOf([&] { rig.manager->synthesize("  ", 2); }),
              "Corvane input processing failed: no speakable phonemes in input");
}

TEST(CorvaneManager, RefusesInputWithoutSpeakablePhonemes) {
    ManagerRig rig;
    rig.manager->initialize();
    const struct {
        const char *ipa;
        const char *error;
    } cases[] = {
        {"123", "Corvane input processing failed: synthesis produced no audio"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(testing::errorOf([&] { rig.manager->synthesizeIpa(c.ipa, 1); }), c.error) << c.ipa;
    // Blank text or IPA of any kind has nothing to speak, text or IPA that is not UTF-8 is refused, and
    // neither the fallback nor a model hears either.
    const std::string nothing = "Corvane input processing failed: no speakable phonemes in input";
    for (const auto &blank : testing::blankTexts) {
        const std::string text(blank.text);
        EXPECT_EQ(testing::errorOf([&] { rig.manager->synthesize(text, 1); }), nothing) << blank;
        EXPECT_EQ(testing::errorOf([&] { rig.manager->synthesizeIpa(text, 1); }), nothing) << blank;
    }
    for (const auto &invalid : testing::invalidUtf8Texts) {
        const std::string text(invalid.text);
        const std::string refusal =
            "Corvane input processing failed: text is not valid UTF-8: " + std::string(invalid.location);
        EXPECT_EQ(testing::errorOf([&] { rig.manager->synthesize(text, 1); }), refusal) << invalid;
        EXPECT_EQ(testing::errorOf([&] { rig.manager->synthesizeIpa(text, 1); }), refusal) << invalid;
    }
    EXPECT_TRUE(rig.transcribed.empty());
    EXPECT_TRUE(rig.models.encoder->calls().empty());

    // A chunk that fits in characters but not in the encoder fails with the synthesizer's detail.
    const std::string marked = repeated("e\u0329\u0329", 240);
    EXPECT_EQ(testing::errorOf([&] { rig.manager->synthesizeIpa(marked, 1); }),
              "Corvane input processing failed: token count 1441 out of range (1...512)");
}

TEST(CorvaneManager, PausesFollowThePreviousChunksLastMark) {
    const std::pair<const char *, std::size_t> cases[] = {
        {"ab?", 6720}, {"ab!", 5760}, {"ab.", 5280},    {"ab;", 3840},      {"ab:", 3120},      {"ab,", 2160},
        {"ab", 1920},  {"", 1920},    {"ab. \t", 5280}, {"ab\u2026", 1920}, {"ab\u2014", 1920}, {"ab?\u0301", 1920},
    };
    for (const auto &[chunk, samples] : cases)
        EXPECT_EQ(CorvaneManager::pauseSamples(chunk), samples) << chunk;
}

TEST(CorvaneManager, SpeaksChunksWithTheirSeedsAndPauses) {
    ManagerRig rig;
    rig.manager->initialize();
    const std::string first = repeated("ab ", 70) + "ab?";
    const std::string second = repeated("ba", 20);
    EXPECT_EQ(rig.manager->synthesizeIpa(first + " " + second, 40),
              joined(rig.direct(first, 40), 6720, rig.direct(second, 41)));

    // The seed wraps: chunk 1 of the largest seed uses 0, which stands for the increment.
    const std::string trailing = repeated("ab ", 70) + "ab\u2026";
    EXPECT_EQ(rig.manager->synthesizeIpa(trailing + " " + second, std::numeric_limits<std::uint64_t>::max()),
              joined(rig.direct(trailing, std::numeric_limits<std::uint64_t>::max()), 1920,
                     rig.direct(second, SplitMix64::increment)));

    // A first chunk without symbols is skipped but still leaves its pause.
    EXPECT_EQ(rig.manager->synthesizeIpa(repeated("1", 239) + " ab", 7), joined({}, 1920, rig.direct("ab", 8)));

    // Cancelled before the first chunk: no model runs.
    platform::CancellationSource source;
    source.cancel();
    const auto calls = rig.models.encoder->calls().size();
    EXPECT_THROW(rig.manager->synthesizeIpa("ab", 1, source.token()), std::exception);
    EXPECT_EQ(rig.models.encoder->calls().size(), calls);
}

} // namespace corvane_manager_test
} // namespace
} // namespace sonvale

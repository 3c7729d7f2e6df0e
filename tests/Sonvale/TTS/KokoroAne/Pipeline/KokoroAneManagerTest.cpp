#include "Sonvale/TTS/KokoroAne/KokoroAneManager.hpp"
#include "KokoroStoreFixture.hpp"
#include "Sonvale/TTS/G2P/G2PModel.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneStage.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.hpp"
#include "g2p-standins/G2PStandInModels.hpp"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "platform/core/OperatingSystemVersion.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/text/Unicode.hpp"
#include "support/BlankTexts.hpp"
#include "support/DigitWordRows.hpp"
#include "support/FileContents.hpp"
#include "support/InterruptionRace.hpp"
#include "support/InvalidUtf8Texts.hpp"
#include "support/Patience.hpp"
#include "support/frontend/LongTextReading.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace sonvale {
namespace {
namespace kokoro_ane_manager_test {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr std::size_t kSamplesPerFrame = 600;

std::string repeated(std::size_t count, const std::string &unit) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += unit;
    return text;
}

// Runs the action and returns the KokoroAneError it throws. When nothing is thrown it records a
// failure and returns a placeholder error, so the caller's checks still have an object to look at.
// Other exceptions pass through.
template <typename Action> KokoroAneError kokoroErrorOf(Action action) {
    try {
        action();
    } catch (const KokoroAneError &error) {
        return error;
    }
    ADD_FAILURE() << "no KokoroAneError";
    return KokoroAneError::modelNotLoaded("none");
}

// A model that runs another and calls `after` once each prediction is done.
class HookedModel : public platform::ml::Model {
public:
    // The hook usually refers to local variables of a test, so those have to outlive the models
    // that the store loads.
    HookedModel(std::shared_ptr<const platform::ml::Model> inner, std::function<void()> after)
        : inner_(std::move(inner)), after_(std::move(after)) {}
    const platform::ml::MLModelDescription &modelDescription() const override { return inner_->modelDescription(); }
    std::unique_ptr<platform::ml::MLFeatureProvider>
    predict(const platform::ml::MLFeatureProvider &input, platform::ml::MLState *state,
            const platform::ml::MLPredictionOptions &options) const override {
        auto output = inner_->predict(input, state, options);
        // The hook runs on the predicting thread, after the inner model has succeeded and before
        // its output is handed on. A cancellation made here therefore lets the current stage
        // finish and is noticed later; a prediction that throws skips the hook.
        after_();
        return output;
    }
    const platform::ml::MLModelConfiguration &configuration() const override { return inner_->configuration(); }

private:
    std::shared_ptr<const platform::ml::Model> inner_;
    std::function<void()> after_;
};

// The stand-in repository with the hand-written English lexicon, a synthesis cache that starts empty,
// the shared neural model forgotten before and after, and "CI" unset.
class KokoroAneManagerTest : public testing::KokoroHubTest {
protected:
    KokoroAneManagerTest() {
        hub.add("us_lexicon_cache.json",
                *testing::readFile(SONVALE_SOURCE_DIR "/tests/Sonvale/TTS/KokoroAne/us_lexicon_cache.json"));
        // Another test in the same process may have left the shared model loaded, which would hide
        // whether this test fetches it.
        G2PModel::shared().resetForTesting();
    }
    // The shared model outlives the fixture, and one test gives it a loader that refers to that
    // test's own local variables, so it is reset again at the end.
    ~KokoroAneManagerTest() override { G2PModel::shared().resetForTesting(); }

    // Counts the manager's warnings that contain the fragment. A test that triggers several in
    // turn has to compare with a running total.
    std::size_t warnings(const std::string &fragment) const {
        const auto found = messages("KokoroAneManager", AppLogger::Level::warning);
        return static_cast<std::size_t>(std::count_if(found.begin(), found.end(), [&](const std::string &message) {
            return message.find(fragment) != std::string::npos;
        }));
    }

    testing::ScopedEnvironment ci{"CI", std::nullopt};
};

// Synthesis through the seven stand-in stages, run by the model runtime. A custom entry makes the
// phoneme string of the word "long"; "t" lasts two silent frames.
using KokoroAneManagerSynthesis = KokoroAneManagerTest;

TEST_F(KokoroAneManagerSynthesis, LongPhonemeStringsRunInChunksOfAtMost510) {
    struct Case {
        std::string name;
        std::string phonemes;
        std::vector<std::size_t> runs; // phonemes per model run
    };
    // 511 phonemes without a break are cut hard into 510 and 1. Five blanks and 508 phonemes
    // exceed the limit together, and the blanks are dropped instead of forming a chunk; three
    // blanks and ten phonemes fit, so their blanks stay. With a break, the cut falls after the
    // comma, giving 301 and 300, and the blank after it is dropped.
    const std::vector<Case> cases{
        {"510 scalars", repeated(510, "t"), {510}},
        {"511 without breaks", repeated(511, "t"), {510, 1}},
        {"5 blanks + 508", repeated(5, " ") + repeated(508, "t"), {508}},
        {"3 blanks + 10", repeated(3, " ") + repeated(10, "t"), {13}},
        {"a break", repeated(300, "t") + ", " + repeated(300, "t"), {301, 300}},
    };
    KokoroAneManager manager(KokoroAneVariant::english);
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.name);
        manager.setEnglishCustomLexicon({{"long", entry.phonemes}});
        const auto result = manager.synthesizeDetailed("long");
        // The result reports the whole phoneme string, including blanks that no model run
        // received.
        EXPECT_EQ(result.phonemes, entry.phonemes);
        EXPECT_EQ(result.normalizedText, std::optional<std::string>("long"));
        std::size_t ids = 0;
        // Each run adds two boundary tokens: the case of 511 gives 512 + 3 = 515 ids.
        for (const std::size_t run : entry.runs)
            ids += run + 2;
        EXPECT_EQ(result.encoderTokens, static_cast<std::int64_t>(ids));
        ASSERT_EQ(result.inputIds.size(), ids);
        // The boundary tokens have the id 0 and no phoneme used here does, so the zeros count the
        // runs: two for each.
        EXPECT_EQ(static_cast<std::size_t>(std::count(result.inputIds.begin(), result.inputIds.end(), 0)),
                  2 * entry.runs.size());
        std::int64_t frames = 0;
        for (const auto duration : result.predictedDurations)
            frames += duration;
        // The frame count has to equal the sum of the durations over all chunks, so a chunk that
        // was left out or joined twice would show.
        EXPECT_EQ(result.acousticFrames, frames);
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(frames) * kSamplesPerFrame);
    }
}

// Each speed either gives finite audio or is refused, naming itself, before any model runs; text and
// phonemes with nothing the voice can speak are refused instead of giving silence.
TEST_F(KokoroAneManagerSynthesis, EverySpeedGivesFiniteAudioOrARefusalNamingIt) {
    KokoroAneManager manager(KokoroAneVariant::english);
    manager.setEnglishCustomLexicon({{"long", "bat"}});
    // The same speeds go through text, phonemes and the WAV call, because each is an entry point
    // of its own that has to refuse a bad speed.
    const std::vector<std::pair<std::string, std::function<std::vector<float>(float)>>> paths{
        {"text", [&](float speed) { return manager.synthesizeDetailed("long", std::nullopt, speed).samples; }},
        {"phonemes",
         [&](float speed) { return manager.synthesizeFromPhonemesDetailed("bat", std::nullopt, speed).samples; }},
        {"wav",
         [&](float speed) {
             // A WAV holds a 44-byte header and two bytes per sample. A refused speed throws out
             // of this comparison into the handler in the loop; for an accepted one the empty
             // vector returned below satisfies the finiteness check.
             EXPECT_EQ(manager.synthesize("long", std::nullopt, speed).size(),
                       44 + 2 * manager.synthesizeDetailed("long", std::nullopt, speed).samples.size());
             return std::vector<float>{};
         }},
    };
    struct Case {
        float speed;
        bool refused;
    };
    // 0.049 and 0.05 lie on either side of the lower limit, and 65504 is the upper limit itself,
    // which is still accepted. NaN is listed because it compares false with both limits, so a
    // check that only asks whether the speed is too small or too large would let it through.
    const Case cases[] = {{-1.0f, true},  {0.0f, true},   {NAN, true},   {INFINITY, true}, {-INFINITY, true},
                          {1e30f, true},  {1e-30f, true}, {1e-4f, true}, {1e-3f, true},    {0.049f, true},
                          {0.05f, false}, {0.5f, false},  {1.0f, false}, {4.0f, false},    {65504.0f, false}};
    for (const auto &[name, speak] : paths) {
        for (const Case &c : cases) {
            SCOPED_TRACE(name + " at " + std::to_string(c.speed));
            try {
                const auto samples = speak(c.speed);
                // Reached when no error was thrown, so a speed that should have been refused fails
                // here. The handler checks the opposite case.
                EXPECT_FALSE(c.refused);
                EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); }));
            } catch (const KokoroAneError &error) {
                EXPECT_TRUE(c.refused) << error.what();
                EXPECT_EQ(error.kind(), KokoroAneErrorCode::inputProcessingFailed);
                EXPECT_THAT(error.what(), HasSubstr("speed must be a number from 0.05 to 65504.0, got "));
            }
        }
    }

    // Three kinds of phoneme string with nothing to speak: blanks, a character the voice has no
    // symbol for, and punctuation alone. The 600 blanks are also longer than one chunk, so cutting
    // them up must not turn them into an empty success.
    for (const std::string &nothing : {repeated(600, " "), std::string("行"), std::string(", !")}) {
        manager.setEnglishCustomLexicon({{"long", nothing}});
        const auto error = kokoroErrorOf([&] { manager.synthesizeDetailed("long"); });
        EXPECT_EQ(error.kind(), KokoroAneErrorCode::inputProcessingFailed) << nothing;
        EXPECT_STREQ(error.what(), "KokoroAne input processing failed: the text has nothing the english voice can "
                                   "speak: 'long'");
        // The same strings given as phonemes are refused for the same reason. For 600 blanks this
        // means that having nothing to speak is reported in preference to exceeding the limit of
        // 510.
        EXPECT_EQ(kokoroErrorOf([&] { manager.synthesizeFromPhonemes(nothing); }).kind(),
                  KokoroAneErrorCode::inputProcessingFailed);
    }
}

TEST_F(KokoroAneManagerSynthesis, AChunkPastTheFrameCapIsSpokenInParts) {
    // "t" lasts 2 frames at speed 1 and 4 at speed 0.5: 500 or 510 of them pass the cap of 2000 frames
    // with their boundary tokens, so the chunk is spoken as two halves, from text and from phonemes alike.
    KokoroAneManager manager(KokoroAneVariant::english);
    struct Case {
        std::string name;
        std::size_t phonemes;
        bool fromText;
    };
    // 510 is the longest single chunk. With 500 the phonemes alone take 500·4 = 2000 frames,
    // exactly the cap, and the boundary tokens push the chunk past it.
    for (const Case &c :
         {Case{"text of 510", 510, true}, Case{"phonemes of 510", 510, false}, Case{"phonemes of 500", 500, false}}) {
        SCOPED_TRACE(c.name);
        const std::string phonemes = repeated(c.phonemes, "t");
        manager.setEnglishCustomLexicon({{"long", phonemes}});
        const auto result = c.fromText ? manager.synthesizeDetailed("long", std::nullopt, 0.5f)
                                       : manager.synthesizeFromPhonemesDetailed(phonemes, std::nullopt, 0.5f);
        EXPECT_EQ(result.phonemes, phonemes);
        EXPECT_EQ(result.normalizedText, c.fromText ? std::optional<std::string>("long") : std::nullopt);
        // Both halves get boundary tokens of their own: 510 phonemes give 2·(255 + 2) = 514 ids
        // and 500 give 504. The four zeros checked next are those tokens.
        ASSERT_EQ(result.inputIds.size(), 2u * (c.phonemes / 2 + 2));
        EXPECT_EQ(std::count(result.inputIds.begin(), result.inputIds.end(), 0), 4);
        // Every phoneme lasts 4 frames at this speed and the boundary tokens add more, hence
        // strictly greater. A result cut off at the cap of 2000 would fail.
        EXPECT_GT(result.acousticFrames, static_cast<std::int64_t>(4 * c.phonemes));
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(result.acousticFrames) * kSamplesPerFrame);
    }
}

TEST_F(KokoroAneManagerSynthesis, WavBytesAndPhonemeInput) {
    KokoroAneManager manager(KokoroAneVariant::english);
    const auto wav = manager.synthesizeFromPhonemes("bat");
    const auto detailed = manager.synthesizeFromPhonemesDetailed("bat");
    EXPECT_EQ(detailed.phonemes, "bat");
    // Phoneme input has no source text, so the result carries none.
    EXPECT_FALSE(detailed.normalizedText);
    // Stops on a wrong size, since the header fields below are read by fixed offsets.
    ASSERT_EQ(wav.size(), 44 + 2 * detailed.samples.size());
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // Reads a little-endian number from the header, lowest byte first. The rate 24000 is stored as
    // C0 5D 00 00, which gives 192 + 93·256 = 24000.
    const auto field = [&](std::size_t at, std::size_t bytes) {
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < bytes; ++k)
            value |= static_cast<std::uint32_t>(wav[at + k]) << (8 * k);
        return value;
    };
    EXPECT_EQ(field(22, 2), 1u);     // mono
    EXPECT_EQ(field(24, 4), 24000u); // sample rate
    EXPECT_EQ(field(34, 2), 16u);    // bits per sample

    // Phonemes passed in directly are not cut into chunks: 511 of them are refused, whereas a text
    // whose phonemes are that long is spoken in two runs.
    const auto error = kokoroErrorOf([&] { manager.synthesizeFromPhonemes(repeated(511, "t")); });
    EXPECT_EQ(error.kind(), KokoroAneErrorCode::phonemeSequenceTooLong);
    EXPECT_STREQ(error.what(), "KokoroAne phoneme sequence has 511 characters (max 510).");
}

TEST_F(KokoroAneManagerSynthesis, CancellationBeforeTheSecondChunkReturnsNothing) {
    platform::CancellationSource source;
    std::atomic<int> tails{0};
    // The loader wraps the tail model alone, the last stage of the chain, so the hook fires when a
    // chunk is complete. The source and the counter are declared before the store and outlive the
    // hooks.
    auto store = std::make_shared<KokoroAneModelStore>(
        std::nullopt, KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::english,
        [&](const fs::path &bundle, const platform::ml::MLModelConfiguration &configuration) {
            std::shared_ptr<const platform::ml::Model> model = platform::ml::MLModel::load(bundle, configuration);
            if (bundle.filename() != "KokoroTail_v2.mlmodelc")
                return model;
            return std::shared_ptr<const platform::ml::Model>(std::make_shared<HookedModel>(model, [&] {
                ++tails;
                source.cancel();
            }));
        });
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, std::nullopt, std::nullopt, store);
    // 511 phonemes need two chunks, which gives the cancellation a point between them.
    manager.setEnglishCustomLexicon({{"long", repeated(511, "t")}});
    EXPECT_THROW(manager.synthesizeDetailed("long", std::nullopt, 1.0f, source.token()), platform::CancellationError);
    // One tail run shows that the first chunk finished and the second never got that far. The
    // finished audio is not returned, because the call ends in the exception.
    EXPECT_EQ(tails.load(), 1);
}

TEST_F(KokoroAneManagerSynthesis, CleanupOnAnotherThreadCancelsTheSynthesisItInterrupts) {
    // The first stage's run hands over to another thread that cleans the manager up and is joined, so
    // the later stages find their models released.
    KokoroAneManager *speaking = nullptr;
    // fetch_sub returns the value before the subtraction, so the first run sees 1 and cleans up,
    // while later runs see 0 or less and go on undisturbed. The last call of this test depends on
    // that.
    std::atomic<int> interruptions{1};
    auto store = std::make_shared<KokoroAneModelStore>(
        std::nullopt, KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::english,
        [&](const fs::path &bundle, const platform::ml::MLModelConfiguration &configuration) {
            std::shared_ptr<const platform::ml::Model> model = platform::ml::MLModel::load(bundle, configuration);
            if (bundle.filename() != KokoroAneStage(KokoroAneStage::albert).bundleName())
                return model;
            return std::shared_ptr<const platform::ml::Model>(std::make_shared<HookedModel>(model, [&] {
                // The join makes the cleanup finish before the first stage returns. It also means
                // that synthesis must not hold, during a prediction, a lock that cleanup needs, or
                // both threads would wait forever.
                if (interruptions.fetch_sub(1) > 0)
                    std::thread([&] { speaking->cleanup(); }).join();
            }));
        });
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, std::nullopt, std::nullopt, store);
    // The hook refers to this pointer, so it has to be set before the first synthesis. The manager
    // needs the store in order to be built, which is why the pointer is filled in afterwards.
    speaking = &manager;
    manager.setEnglishCustomLexicon({{"long", "bat"}});
    // The call ends as cancelled, not with an error about a model that is not loaded, although the
    // later stages find their models gone.
    EXPECT_THROW(manager.synthesizeDetailed("long"), platform::CancellationError);
    EXPECT_FALSE(manager.isAvailable());
    // The manager loads again for the next call.
    EXPECT_FALSE(manager.synthesizeFromPhonemesDetailed("bat").samples.empty());
}

// Two threads speak while a third cleans the manager up, as soon as a load has brought in its last stage
// model (just before it commits and fetches its voice) or a call has ended: a call either gives what it
// gives alone, or ends cancelled; never speech from the neural model alone, without the lexicon and its
// pauses.
TEST_F(KokoroAneManagerSynthesis, ACleanupRacingSynthesisCancelsOrLeavesTheResultWhole) {
    constexpr int kCallers = 2, kRounds = 40;
    std::mutex mutex;
    std::condition_variable changed;
    int lastStageLoads = 0, callsEnded = 0;
    // Changes a counter under the mutex and wakes the cleaning thread, so that its wait sees the
    // new value.
    const auto count = [&](int &counter) {
        std::lock_guard lock(mutex);
        ++counter;
        changed.notify_all();
    };
    auto store = std::make_shared<KokoroAneModelStore>(
        std::nullopt, KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::english,
        [&](const fs::path &bundle, const platform::ml::MLModelConfiguration &configuration) {
            std::shared_ptr<const platform::ml::Model> model = platform::ml::MLModel::load(bundle, configuration);
            // Counted after the tail model has loaded but before the store receives it, which puts
            // the cleanup close to the moment when the load is committed.
            if (bundle.filename() == "KokoroTail_v2.mlmodelc")
                count(lastStageLoads);
            return model;
        });
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, std::nullopt, std::nullopt, store);
    const std::string text = "Hello there, my friend. The quick brown fox.";
    // Spoken before the race starts, this result is the reference for the calls made during it.
    const KokoroAneSynthesisResult quiet = manager.synthesizeDetailed(text);
    // The reference has to contain a pause, or a result without pauses could pass for a whole one.
    ASSERT_NE(quiet.phonemes.find(','), std::string::npos);
    const auto cleanAtTheNextLoad = [&] {
        {
            // The counters are read under the same lock that guards the wait, so an event after
            // the reading is not missed. Once all 2·40 = 80 calls have ended no further event will
            // come, and the last condition ends the wait at once instead of after the full
            // patience.
            std::unique_lock lock(mutex);
            const int loads = lastStageLoads, calls = callsEnded;
            changed.wait_for(lock, testing::kPatience, [&] {
                return lastStageLoads != loads || callsEnded != calls || callsEnded == kCallers * kRounds;
            });
        }
        // Runs after the inner block has released the mutex. The loader and the speaking threads
        // take that mutex to count, so holding it during the cleanup could block them while the
        // cleanup waits for them.
        manager.cleanup();
    };
    // Returns an empty string for a result equal to the reference and also for a cancelled call,
    // the two permitted outcomes. The call is counted as ended in both cases, so the cleaning
    // thread goes on.
    const auto speak = [&](int) {
        std::string fault;
        try {
            const auto result = manager.synthesizeDetailed(text);
            if (result.phonemes != quiet.phonemes || result.samples != quiet.samples)
                fault = "a different result: " + result.phonemes;
        } catch (const platform::CancellationError &) {
        }
        count(callsEnded);
        return fault;
    };
    const auto faults = testing::raceAgainstInterruptions(cleanAtTheNextLoad, kCallers, kRounds, speak);
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults.front();
    // Once the race is over the manager speaks as before.
    EXPECT_EQ(manager.synthesizeDetailed(text).samples, quiet.samples);
}

TEST_F(KokoroAneManagerSynthesis, VoicesAndTheStoresOwnBackEnd) {
    // A given store keeps its back-end whatever version the manager is told.
    auto store = std::make_shared<KokoroAneModelStore>(std::nullopt, KokoroAneComputeUnits::defaultUnits(),
                                                       KokoroAneVariant::english);
    // The folder does not exist, and the compute units and version differ from those of the store.
    // Speech still works, because the manager uses the store it was given.
    KokoroAneManager manager(KokoroAneVariant::english, "af_bella", fs::path("/nonexistent"),
                             KokoroAneComputeUnits::cpuOnly(), store, KokoroAneVersion::v3);
    EXPECT_EQ(manager.store(), store);
    const auto result = manager.synthesizeFromPhonemesDetailed("bat");
    // Time spent in the first and the last stage shows that the staged back-end did the work.
    EXPECT_GT(result.timings.albert, 0.0);
    EXPECT_GT(result.timings.tail, 0.0);
    EXPECT_TRUE(logs.contains("Loaded voice pack 'af_bella'"));

    // Setting an unknown default voice is accepted without an error; the refusal comes with the
    // next synthesis. A voice named in the call takes the place of the default, so that call
    // succeeds.
    manager.setDefaultVoice("af_nobody");
    EXPECT_EQ(kokoroErrorOf([&] { manager.synthesizeFromPhonemes("bat"); }).kind(), KokoroAneErrorCode::voiceNotFound);
    EXPECT_NO_THROW(manager.synthesizeFromPhonemes("bat", std::string("af_heart")));
}

TEST_F(KokoroAneManagerSynthesis, InitializationWarnsOnlyOnTheCrashingOsBuilds) {
    struct Case {
        platform::OperatingSystemVersion system;
        bool warns;
    };
    // One manager serves all rows, so its warnings pile up in the log and the expected number is a
    // running total.
    KokoroAneManager manager(KokoroAneVariant::english);
    std::size_t expected = 0;
    // The rows 26.3 and 26.6 enclose the affected minor versions 4 and 5. The rows 25.4 and 27.5
    // have such a minor version under another major one, so both parts have to be compared.
    for (const Case entry : {Case{{26, 3, 0}, false},
                             {{26, 4, 0}, true},
                             {{26, 5, 2}, true},
                             {{26, 6, 0}, false},
                             {{25, 4, 0}, false},
                             {{27, 5, 0}, false}}) {
        SCOPED_TRACE(std::to_string(entry.system.majorVersion) + "." + std::to_string(entry.system.minorVersion));
        // The provider is global to the process, and the lambda refers to the loop variable. The
        // former provider is therefore put back right after initialize(), before the row goes out
        // of scope.
        const auto previous = platform::OperatingSystemVersion::setProvider([&] { return entry.system; });
        manager.initialize(std::vector<std::string>{"af_bella"});
        platform::OperatingSystemVersion::setProvider(previous);
        expected += entry.warns ? 1 : 0;
        // The warning comes with each initialize() on an affected system, also when the manager
        // has been initialized before: the total is 1 after 26.4 and 2 after 26.5.
        EXPECT_EQ(warnings("known Apple BNNS bug"), expected);
        EXPECT_TRUE(manager.isAvailable());
    }
    // Initialization also brought the neural model and the lexicon, so later English text has both
    // on disk.
    EXPECT_TRUE(fs::exists(modelsRoot() / "kokoro" / "G2PEncoder.mlmodelc"));
    EXPECT_TRUE(fs::exists(modelsRoot() / "kokoro" / "us_lexicon_cache.json"));
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
}

// The front end over a vocabulary that also knows the fixture lexicon's symbols (no synthesis runs).
class KokoroAneManagerFrontend : public KokoroAneManagerTest {
protected:
    KokoroAneManagerFrontend() {
        auto vocab = nlohmann::json::parse(kokorostandins::vocabularyJSON());
        // The added symbols get consecutive ids from 100. A symbol missing from the vocabulary
        // could not be part of the phonemes the tests below expect.
        int id = 100;
        for (const char *symbol : {"ˈ", "ˌ", "æ", "ɛ", "ɪ", "ɔ", "ə", "ʌ", "ʊ", "ʃ", "ɹ", "ɾ",
                                   "ɡ", "ð", "w", "n", "m", "l", "I", "A", "O", "'", "!"})
            vocab[symbol] = id++;
        // The Mandarin repository has a vocabulary file of its own, so the extended one goes into
        // both folders. This has to happen before a manager fetches it.
        for (const char *folder : {"ANE", "ANE-zh"})
            hub.add(std::string(folder) + "/vocab.json", vocab.dump());
    }
};

TEST_F(KokoroAneManagerFrontend, OnlyTheFlapIsReplaced) {
    KokoroAneManager manager(KokoroAneVariant::english);
    // The normalized text keeps its capital and apostrophe, while the phonemes come from the
    // lexicon and keep the comma and the exclamation mark.
    const auto frontend = manager.resolveFrontend("Water, cat's!");
    EXPECT_EQ(frontend.phonemes, "wˈɔTəɹ, kˈæts!");
    EXPECT_EQ(frontend.normalizedText, std::optional<std::string>("Water, cat's!"));
    EXPECT_EQ(manager.phonemes("water"), "wˈɔTəɹ");
    // The phonemizer is built once and kept until cleanup.
    const auto phonemizer = manager.ensureEnglishPhonemizer();
    EXPECT_EQ(manager.ensureEnglishPhonemizer(), phonemizer);
    manager.cleanup();
    EXPECT_NE(manager.ensureEnglishPhonemizer(), phonemizer);
}

TEST_F(KokoroAneManagerFrontend, TheNeuralModelIsFetchedWhenTheFirstUnknownWordComes) {
    KokoroAneManager manager(KokoroAneVariant::english);
    // The lexicon answers this word by itself, so the folder of the neural model must still be
    // absent afterwards.
    EXPECT_EQ(manager.phonemes("cat"), "kˈæt");
    EXPECT_FALSE(fs::exists(modelsRoot() / "kokoro" / "G2PEncoder.mlmodelc"));
    // No initialize() or prepareEnglishFrontend() first: the word outside the lexicon brings the model.
    EXPECT_THAT(manager.phonemes("cat zorp"), ::testing::StartsWith("kˈæt "));
    EXPECT_TRUE(fs::exists(modelsRoot() / "kokoro" / "G2PEncoder.mlmodelc"));
    // The phonemes of the unknown word also have to pass through the whole synthesis.
    EXPECT_FALSE(manager.synthesizeDetailed("cat zorp").samples.empty());
}

TEST_F(KokoroAneManagerFrontend, BlankTextsOfEveryKindAreRefusedBeforeTheNeuralModel) {
    KokoroAneManager manager(KokoroAneVariant::english);
    for (const auto &blank : testing::blankTexts) {
        const std::string text(blank.text);
        // The last call gets the blank text as phonemes and words its refusal differently, so the
        // loop compares the common start of the message. The exact text is checked for phonemes()
        // below.
        for (const auto &speak : std::vector<std::function<void()>>{
                 [&] { manager.synthesize(text); }, [&] { manager.synthesizeDetailed(text); },
                 [&] { manager.phonemes(text); }, [&] { manager.synthesizeFromPhonemesDetailed(text); }}) {
            const auto error = kokoroErrorOf(speak);
            EXPECT_EQ(error.kind(), KokoroAneErrorCode::inputProcessingFailed) << blank;
            EXPECT_THAT(error.what(), ::testing::StartsWith("KokoroAne input processing failed: ")) << blank;
        }
        EXPECT_STREQ(kokoroErrorOf([&] { manager.phonemes(text); }).what(),
                     "KokoroAne input processing failed: (empty input)")
            << blank;
    }
    // A word outside the lexicon would have fetched the neural model.
    EXPECT_FALSE(fs::exists(modelsRoot() / "kokoro" / "G2PEncoder.mlmodelc"));
}

// Refused before a front end or the vocabulary mends or drops the bad bytes: no model is even fetched.
TEST_F(KokoroAneManagerFrontend, TextOrPhonemesThatAreNotUtf8AreRefusedBeforeAnyModel) {
    KokoroAneManager manager(KokoroAneVariant::english);
    for (const auto &invalid : testing::invalidUtf8Texts) {
        const std::string text(invalid.text);
        // All six entry points are tried, since each of them takes bytes from the caller. The
        // error also has to say where the bad bytes are.
        for (const auto &speak : std::vector<std::function<void()>>{
                 [&] { manager.synthesize(text); }, [&] { manager.synthesizeDetailed(text); },
                 [&] { manager.phonemes(text); }, [&] { manager.englishPhonemes(text); },
                 [&] { manager.synthesizeFromPhonemes(text); },
                 [&] { manager.synthesizeFromPhonemesDetailed(text); }}) {
            const auto error = kokoroErrorOf(speak);
            EXPECT_EQ(error.kind(), KokoroAneErrorCode::inputProcessingFailed) << invalid;
            EXPECT_EQ(std::string(error.what()),
                      "KokoroAne input processing failed: text is not valid UTF-8: " + std::string(invalid.location));
        }
    }
    std::size_t models = 0;
    // Iterating over a folder that does not exist would throw, and an absent folder is a good
    // outcome here: nothing was downloaded.
    if (fs::exists(modelsRoot()))
        for (const auto &entry : fs::recursive_directory_iterator(modelsRoot()))
            models += entry.path().extension() == ".mlmodelc" ? 1 : 0;
    EXPECT_EQ(models, 0u);
}

TEST_F(KokoroAneManagerFrontend, UnreachableLexiconLeavesTheNeuralModelAndIsFetchedAgain) {
    hub.remove("us_lexicon_cache.json");
    KokoroAneManager manager(KokoroAneVariant::english);
    // A missing lexicon does not make the preparation fail; English goes on with the neural model
    // alone.
    manager.prepareEnglishFrontend();
    // The stand-in neural model spells "cat" letter by letter.
    EXPECT_EQ(manager.phonemes("cat"), "kæt");
    // A phonemizer built without the lexicon is not kept, so the next call builds another and
    // tries the download again. Keeping it would leave the manager without the lexicon until a
    // cleanup.
    EXPECT_NE(manager.ensureEnglishPhonemizer(), manager.ensureEnglishPhonemizer());

    hub.add("us_lexicon_cache.json",
            *testing::readFile(SONVALE_SOURCE_DIR "/tests/Sonvale/TTS/KokoroAne/us_lexicon_cache.json"));
    EXPECT_EQ(manager.phonemes("cat"), "kˈæt");
    EXPECT_EQ(manager.ensureEnglishPhonemizer(), manager.ensureEnglishPhonemizer());
}

TEST_F(KokoroAneManagerFrontend, WithoutVocabularyThePhonemizerIsNotKept) {
    // Every stage fails to load, so the store cannot get as far as its vocabulary.
    auto store = std::make_shared<KokoroAneModelStore>(
        std::nullopt, KokoroAneComputeUnits::defaultUnits(), KokoroAneVariant::english,
        [](const fs::path &, const platform::ml::MLModelConfiguration &) -> std::shared_ptr<const platform::ml::Model> {
            throw std::runtime_error("broken bundle");
        });
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, std::nullopt, std::nullopt, store);
    manager.setEnglishCustomLexicon({{"cat", "KAT"}});
    const auto first = manager.ensureEnglishPhonemizer();
    const auto second = manager.ensureEnglishPhonemizer();
    EXPECT_NE(first, second);
    // One warning for each of the two phonemizers built, which confirms that the second call tried
    // again.
    EXPECT_EQ(warnings("English lexicon unavailable (broken bundle); using BART G2P only"), 2u);
    // Without a vocabulary it is not known which marks the voice can speak, so the set is empty.
    // The custom lexicon comes from the caller and is there all the same.
    EXPECT_TRUE(first->allowedPunctuation().empty());
    EXPECT_EQ(first->customLexicon().at("cat"), "KAT");
    // The custom word is spoken as given; the neural model, fetched for it, spells the unknown one.
    EXPECT_EQ(manager.phonemes("cat, zorp"), "KAT z\u0252\u0279p");
}

TEST_F(KokoroAneManagerFrontend, EveryLetterOfALongWordIsSpoken) {
    // The stand-in encoder reads at most 254 letters and the decoder takes 64 steps; the stand-in spells
    // each letter, so every letter of the word shows in its phonemes, in order.
    KokoroAneManager manager(KokoroAneVariant::english);
    // The lengths lie around both limits: 60 is below the 64 decoder steps and 65 just above, 254
    // is the most the encoder reads, and 300 and 600 are beyond it.
    for (const std::size_t letters : {60u, 65u, 100u, 200u, 254u, 300u, 600u}) {
        SCOPED_TRACE(letters);
        const std::string word = g2pstandins::alphabetWord(letters);
        // The known words on both sides show that splitting the long word neither swallows nor
        // repeats its neighbours.
        EXPECT_EQ(manager.phonemes("Cat " + word + " water."),
                  "kˈæt " + g2pstandins::englishStandInTranscription(word) + " wˈɔTəɹ.");
    }
    EXPECT_FALSE(manager.synthesizeDetailed("Say " + repeated(300, "a") + " now.").samples.empty());
}

// A long text cancelled while its front end runs stops within the sentence where the cancellation came:
// counted by the words sent to the neural model, one per sentence.
TEST_F(KokoroAneManagerFrontend, CancellationStopsTheFrontEndOfALongText) {
    platform::CancellationSource source;
    std::atomic<int> transcribed{0};
    G2PModel::shared().resetForTesting(
        [&](const fs::path &folder, const platform::ml::MLModelConfiguration &configuration) {
            std::shared_ptr<const platform::ml::Model> model = platform::ml::MLModel::load(folder, configuration);
            // The encoder alone is wrapped, because it runs once for a word here, while the
            // decoder runs in steps and would be counted many times.
            if (folder.filename() != G2PModel::encoderFolderName)
                return model;
            return std::shared_ptr<const platform::ml::Model>(std::make_shared<HookedModel>(model, [&] {
                ++transcribed;
                source.cancel();
            }));
        });
    KokoroAneManager manager(KokoroAneVariant::english);
    manager.prepareEnglishFrontend();
    // Words the lexicon knows: the pieces read as one text, and the neural model is not asked.
    const auto known = manager.resolveFrontend(repeated(300, "Water, cat.\n"));
    // Each line break becomes a blank between sentences and the final one disappears, hence 299
    // sentences with a blank after them and one without.
    EXPECT_EQ(known.phonemes, repeated(299, "wˈɔTəɹ, kˈæt. ") + "wˈɔTəɹ, kˈæt.");
    ASSERT_TRUE(known.normalizedText);
    // Each sentence has one capital W, so 300 of them mean that no piece was lost or read twice.
    EXPECT_EQ(std::count(known.normalizedText->begin(), known.normalizedText->end(), 'W'), 300);
    // A count of 0 also means that the source has not been cancelled yet, which the second half of
    // the test needs.
    EXPECT_EQ(transcribed.load(), 0);

    const std::string text = repeated(100, "The cat saw zorp.\nWater, cat. ");
    EXPECT_THROW(manager.synthesizeDetailed(text, std::nullopt, 1.0f, source.token()), platform::CancellationError);
    // Each of the 100 repetitions holds a word for the neural model. Stopping after the first
    // leaves the count at 1, whereas a check made once the whole text was read would let it reach
    // 100.
    EXPECT_EQ(transcribed.load(), 1);
}

// A long text is normalized in pieces, yet read as one text: list markers by the whole list ("I." is a
// number where "II." follows in a later piece), and no piece ends inside what is read across a point
// ("9 a.m. Eastern" wherever the cut would fall).
TEST_F(KokoroAneManagerFrontend, APieceOfALongTextEndsOnlyWhereNothingIsReadAcross) {
    KokoroAneManager manager(KokoroAneVariant::english);
    // The opening takes 15 bytes and each repetition 12, so "Call" starts at byte 915, 987 or 999.
    // Byte 1000 then falls after the whole passage, on the last point of "a.m." or just inside
    // "Call".
    for (const std::size_t before : {75u, 81u, 82u}) {
        SCOPED_TRACE(before);
        const std::string text = "I. Water, cat. " + repeated(before, "Water, cat. ") +
                                 "Call at 9 a.m. Eastern. Henry VIII. Water. " + repeated(20, "Water, cat. ") +
                                 "II. Water, cat.";
        ASSERT_GT(text.size(), 1000u);
        const auto normalized = manager.resolveFrontend(text).normalizedText;
        ASSERT_TRUE(normalized);
        EXPECT_THAT(*normalized, ::testing::StartsWith("one. Water, cat."));
        EXPECT_THAT(*normalized, ::testing::HasSubstr("Call at nine AM Eastern. Henry the eighth. Water."));
        EXPECT_THAT(*normalized, ::testing::EndsWith("two. Water, cat."));
    }
}

// Whatever the piece size, a long text reads as it does whole: its phonemes, and the words and marks of
// the normalized text that a synthesis reports (the grammars space the sentences they rewrite anew, so
// the blanks between words are compared as one).
TEST_F(KokoroAneManagerFrontend, ALongTextReadsTheSameInPiecesAsWhole) {
    KokoroAneManager manager(KokoroAneVariant::english);
    testing::expectPiecesReadAsWhole([&](const std::string &text) {
        const auto frontend = manager.resolveFrontend(text);
        const std::string normalized = frontend.normalizedText.value_or("");
        std::string words;
        // Reduces a run of whitespace to one blank and drops it at the start, so "a  b" and "a b"
        // compare equal. Going by whole characters keeps multi-byte blanks and letters intact.
        for (const std::string_view character : platform::text::characterViews(normalized))
            if (!platform::text::isWhitespace(character))
                words += character;
            else if (!words.empty() && words.back() != ' ')
                words += ' ';
        // The words hold no line break, because whitespace was turned into blanks above, so the
        // line break clearly separates them from the phonemes.
        return words + "\n" + frontend.phonemes;
    });
}

TEST_F(KokoroAneManagerFrontend, EnglishPhonemesOnAMandarinManager) {
    // English words can occur in Mandarin text, so this manager also offers the English front end.
    // It gives the same phonemes as an English manager and keeps its phonemizer between calls.
    KokoroAneManager manager(KokoroAneVariant::mandarin);
    EXPECT_EQ(manager.englishPhonemes("Water, cat."), "wˈɔTəɹ, kˈæt.");
    const auto phonemizer = manager.ensureEnglishPhonemizer();
    EXPECT_EQ(manager.englishPhonemes("cat"), "kˈæt");
    EXPECT_EQ(manager.ensureEnglishPhonemizer(), phonemizer);
}

TEST_F(KokoroAneManagerFrontend, DigitsTouchingLettersAreSpokenNotDropped) {
    KokoroAneManager manager(KokoroAneVariant::english);
    // Compares each row with the same row without its digits. Equal phonemes would mean that the
    // digits were dropped without a trace.
    for (const std::string &row : testing::digitWordRows())
        EXPECT_NE(manager.phonemes(row), manager.phonemes(testing::withoutDigits(row))) << row;
}

} // namespace kokoro_ane_manager_test
} // namespace
} // namespace sonvale

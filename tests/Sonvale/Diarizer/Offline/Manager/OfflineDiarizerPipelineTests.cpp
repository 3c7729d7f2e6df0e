/*
 * Runs OfflineDiarizerManager from audio to segments, timings or an error, with scripted models in
 * place of real ones. Models arrive in one of two ways: through the loader on the first process()
 * call, or through initialize(), which installs a ready set. Tests that touch files or the default
 * model store create a ScopedEnvironment first, so that the environment variables lead into their
 * own folder before the manager uses them. Segmentation and embedding work on separate threads, so
 * the failure tests check that an error from either side, or a cancellation, ends the run and
 * leaves the temporary folder empty.
 */
#include "Sonvale/Diarizer/Offline/Manager/ManagerFakes.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "Sonvale/Shared/ArrayAudioSampleSource.hpp"
#include "platform/core/CancellationToken.hpp"

#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>

namespace sonvale {
namespace {
namespace offline_diarizer_pipeline_tests {

using testing::FakeHub;
using testing::ScriptedModel;
using testing::ToneModels;

// Points the default model store and the temporary directory into a fresh folder for one test.
class ScopedEnvironment {
public:
    // directory_ is built before this body runs, so its own location does not depend on the TMPDIR
    // set here. The temporary folder is created before the variable names it, and the psi file
    // goes to the place where a load from the default store looks for it.
    ScopedEnvironment() {
        setenv("XDG_DATA_HOME", (directory_ / "data").c_str(), 1);
        std::filesystem::create_directories(temporary());
        setenv("TMPDIR", temporary().c_str(), 1);
        testing::writeGoodPsi(modelsRoot());
    }
    // The body of a destructor runs before the members are destroyed, so the variables stop naming
    // the folder before directory_ goes away.
    ~ScopedEnvironment() {
        unsetenv("XDG_DATA_HOME");
        unsetenv("TMPDIR");
    }
    // Repeats the path that the manager derives from XDG_DATA_HOME;
    // LoadsTheDefaultModelsOnceAcrossRuns compares the two.
    std::filesystem::path modelsRoot() const { return directory_ / "data" / "Sonvale" / "Models"; }
    std::filesystem::path temporary() const { return directory_ / "tmp"; }
    // Places test input beside the temporary folder and not in it, so an input file does not
    // disturb temporaryIsEmpty().
    std::filesystem::path file(const std::string &name) const { return directory_ / name; }
    bool temporaryIsEmpty() const { return std::filesystem::is_empty(temporary()); }

private:
    testing::TemporaryDirectory directory_;
};

// Catches every exception type and lets platform::describe turn it into text. The tests look for a
// fragment of that text, so a message with more words around the cause still matches.
std::string failureOf(const std::function<void()> &run) {
    try {
        run();
    } catch (...) {
        return platform::describe(std::current_exception());
    }
    return "no failure";
}

TEST(OfflineDiarizerPipeline, TellsTwoToneVoicesApartFromAFileAndRemovesItsTemporaryFile) {
    ScopedEnvironment environment;
    FakeHub hub;
    OfflineDiarizerManager manager(testing::smallConfig(), hub.load());
    testing::writeWav(environment.file("talk.wav"), testing::twoVoices(6.0));

    // No initialize() came before, so this call also loads the models from the default store
    // through the fake hub.
    const auto result = manager.process(environment.file("talk.wav"));

    // A speaker may own several segments; the set reduces them to the distinct names.
    std::set<std::string> speakers;
    for (const auto &segment : result.segments())
        speakers.insert(segment.speakerId());
    EXPECT_EQ(speakers, (std::set<std::string>{"S1", "S2"}));
    ASSERT_FALSE(result.segments().empty());
    EXPECT_EQ(result.segments().front().speakerId(), "S1");
    // Each voice lasts 6 seconds, so the talk runs from 0 to 12. Segment edges come from analysis
    // windows and not from single samples, hence the tolerance of 0.2 seconds.
    EXPECT_NEAR(result.segments().front().startTimeSeconds(), 0.0, 0.2);
    EXPECT_EQ(result.segments().back().speakerId(), "S2");
    EXPECT_NEAR(result.segments().back().endTimeSeconds(), 12.0, 0.2);
    ASSERT_TRUE(result.timings());
    EXPECT_GT(result.timings()->audioLoadingSeconds(), 0.0);
    // Post-processing of such short audio may measure as zero, so only a negative time is refused,
    // whereas reading a file must take some time.
    EXPECT_GE(result.timings()->postProcessingSeconds(), 0.0);
    EXPECT_TRUE(environment.temporaryIsEmpty());
}

TEST(OfflineDiarizerPipeline, ReportsEveryWindowOnceAgainstTheExpectedCount) {
    // 10 s windows every 2 s at 16 kHz over 1,000,000 samples: 32 windows.
    ToneModels models;
    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig(), FakeHub().load());
    manager.initialize(models.set());
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    const auto prepared = manager.prepare(std::vector<float>(1'000'000, 0.0F),
                                          [&](std::int64_t done, std::int64_t of) { reports.emplace_back(done, of); });
    ASSERT_EQ(reports.size(), 32U);
    // The first value counts finished windows and starts at 1, the second stays at the total.
    // Windows start every 32,000 samples; the 32nd starts at 992,000, still inside the audio,
    // although its 160,000 samples reach past the end. Counting only full windows would give 27.
    for (std::size_t i = 0; i < reports.size(); ++i)
        EXPECT_EQ(reports[i], std::make_pair(static_cast<std::int64_t>(i) + 1, std::int64_t{32}));
    EXPECT_EQ(prepared.segmentationChunkCount(), 32);
    // Silence is segmented like other audio but yields nothing to embed, so the window count is
    // full while the embedding count is zero.
    EXPECT_EQ(prepared.embeddingCount(), 0);
    EXPECT_EQ(prepared.audioLoadingSeconds, 0.0);
}

TEST(OfflineDiarizerPipeline, SilenceAndEmptyAudioFailWithNoSpeechDetected) {
    ToneModels models;
    OfflineDiarizerManager manager(testing::smallConfig(), FakeHub().load());
    manager.initialize(models.set());
    // Both inputs end in the same error by different routes: empty audio has no window at all,
    // while 5000 zeros go through segmentation and turn out to hold no speech.
    for (const std::size_t samples : {std::size_t{0}, std::size_t{5000}}) {
        int reports = 0;
        try {
            manager.process(std::vector<float>(samples, 0.0F), [&](std::int64_t, std::int64_t) { ++reports; });
            // Records the failure without leaving the test, so the report count below is still
            // checked and the other size still runs.
            ADD_FAILURE() << "no failure for " << samples;
        } catch (const OfflineDiarizationError &error) {
            EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::noSpeechDetected) << samples;
            EXPECT_STREQ(error.what(), "No speech detected in audio");
        }
        // Progress is reported for silent windows too, so the error comes after all 25 of them;
        // without samples the callback is not called.
        EXPECT_EQ(reports, samples == 0 ? 0 : 25) << samples;
    }
}

TEST(OfflineDiarizerPipeline, InvalidConfigurationFailsBeforeAnyLoad) {
    ScopedEnvironment environment;
    auto config = testing::smallConfig();
    // With a ratio of zero the window would not advance, so the configuration has to be refused
    // before it is used.
    config.segmentation.stepRatio = 0;
    FakeHub hub;
    OfflineDiarizerManager manager(config, hub.load());
    try {
        manager.process(testing::twoVoices(3.0));
        FAIL() << "no failure";
    } catch (const OfflineDiarizationError &error) {
        EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::invalidConfiguration);
    }
    // An empty call list and absent models together show that validation comes before loading.
    EXPECT_TRUE(hub.calls().empty());
    EXPECT_FALSE(manager.models());
}

TEST(OfflineDiarizerPipeline, LoadsTheDefaultModelsOnceAcrossRuns) {
    ScopedEnvironment environment;
    FakeHub hub;
    OfflineDiarizerManager manager(testing::smallConfig(), hub.load());
    // The first run finds no models and loads them; the second finds them installed and sends no
    // further request, so the call count stays at that of a single load.
    const auto first = manager.process(testing::twoVoices(3.0));
    const auto second = manager.process(testing::twoVoices(3.0));
    ASSERT_EQ(hub.calls().size(), 2U); // the three models, then FBank alone
    EXPECT_EQ(hub.calls()[0].root, environment.modelsRoot());
    // The same audio must give the same number of segments, so nothing from the first run may
    // carry over into the second.
    EXPECT_EQ(first.segments().size(), second.segments().size());
}

TEST(OfflineDiarizerPipeline, ReportsTheCallersLoadingSecondsForASource) {
    ToneModels models;
    OfflineDiarizerManager manager(testing::smallConfig(), FakeHub().load());
    manager.initialize(models.set(2.5));
    const ArrayAudioSampleSource source(testing::twoVoices(3.0));
    // A source is already open when the manager gets it, so the time spent on loading is passed in
    // by the caller and must come back unchanged. 1.25 and 2.5 are exact in binary, which allows
    // plain equality.
    const auto result = manager.process(source, 1.25);
    EXPECT_EQ(result.timings()->audioLoadingSeconds(), 1.25);
    EXPECT_EQ(result.timings()->modelCompilationSeconds(), 2.5);
}

// A segmentation model that fails on its n-th prediction (the warm-up is prediction 0).
ScriptedModel::Script failingOnCall(std::size_t failing) {
    // The script is captured by value, so the returned function does not depend on anything local
    // here. Only the prediction with the given number throws; those before and after it are
    // answered normally.
    return [failing, script = testing::toneSegmentation()](const ScriptedModel::Arrays &inputs, std::size_t call) {
        if (call == failing)
            throw std::runtime_error("segmentation model exploded");
        return script(inputs, call);
    };
}

TEST(OfflineDiarizerPipeline, FailedAndCancelledFileRunsRemoveTheTemporaryFile) {
    ScopedEnvironment environment;
    testing::writeWav(environment.file("talk.wav"), testing::twoVoices(6.0));
    {
        ToneModels models;
        // Prediction 0 is spent on the warm-up, so number 1 is the first window of the actual run.
        models.segmentation = std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{}, failingOnCall(1));
        OfflineDiarizerManager manager(testing::smallConfig(), FakeHub().load());
        manager.initialize(models.set());
        EXPECT_THAT(failureOf([&] { manager.process(environment.file("talk.wav")); }),
                    ::testing::HasSubstr("segmentation model exploded"));
        EXPECT_TRUE(environment.temporaryIsEmpty());
    }
    {
        ToneModels models;
        OfflineDiarizerManager manager(testing::smallConfig(), FakeHub().load());
        manager.initialize(models.set());
        platform::CancellationSource cancellation;
        // Cancelling from within the progress callback places the request in the middle of the
        // run, with windows still to come.
        const auto cancelAtFirstWindow = [&](std::int64_t, std::int64_t) { cancellation.cancel(); };
        try {
            manager.process(environment.file("talk.wav"), cancelAtFirstWindow, cancellation.token());
            FAIL() << "no failure";
        } catch (...) {
            // Cancellation is recognised by the kind of exception, so the test does not depend on
            // its wording.
            EXPECT_TRUE(platform::isCancellation(std::current_exception()));
        }
        EXPECT_TRUE(environment.temporaryIsEmpty());
    }
}

TEST(OfflineDiarizerPipeline, AnUnreadableFileFailsWithTheAudioSourceError) {
    ScopedEnvironment environment;
    // The file exists and can be opened, so the failure has to come from its content.
    testing::writeFile(environment.file("noise.wav"), "not audio at all");
    ToneModels models;
    OfflineDiarizerManager manager(testing::smallConfig(), FakeHub().load());
    manager.initialize(models.set());
    EXPECT_THAT(failureOf([&] { manager.process(environment.file("noise.wav")); }),
                ::testing::HasSubstr("Streaming audio source creation failed"));
    EXPECT_TRUE(environment.temporaryIsEmpty());
}

TEST(OfflineDiarizerPipeline, AnEmbeddingFailureStopsSegmentationAndReachesTheCaller) {
    ToneModels models;
    models.embedding =
        std::make_shared<ScriptedModel>(testing::embeddingDescription({1, testing::kFrames}),
                                        [](const ScriptedModel::Arrays &, std::size_t) -> ScriptedModel::Arrays {
                                            throw std::runtime_error("embedding model exploded");
                                        });
    OfflineDiarizerManager manager(testing::smallConfig(), FakeHub().load());
    // Stands outside failureOf, so it has to succeed even though this embedding model throws on
    // every prediction, a warm-up included.
    manager.initialize(models.set());
    // The caller must see the embedding error itself and not a follow-up error from the
    // segmentation side. The long audio leaves many windows to process when the embedding side
    // fails.
    EXPECT_THAT(failureOf([&] { manager.process(testing::twoVoices(30.0)); }),
                ::testing::HasSubstr("embedding model exploded"));
}

// Many runs with failures injected at random predictions of either thread and cancellation at random
// windows: every run ends, with a result or an error, and leaves no temporary file. Run under
// ThreadSanitizer to check the hand-over between the two threads.
TEST(OfflineDiarizerPipeline, SurvivesRandomFailuresAndCancellations) {
    ScopedEnvironment environment;
    testing::writeWav(environment.file("talk.wav"), testing::twoVoices(3.0));
    // The fixed seed repeats the same modes and numbers in each execution; how the two threads
    // interleave can still differ.
    std::mt19937 random(20261214);
    int results = 0;
    int failures = 0;
    for (int run = 0; run < 40; ++run) {
        ToneModels models;
        // Mode 0 runs undisturbed, 1 breaks segmentation, 2 breaks embedding and 3 cancels. The
        // other two numbers are drawn in every mode, so each run takes three draws and the
        // sequence does not depend on the modes.
        const int mode = static_cast<int>(random() % 4);
        const auto failingCall = static_cast<std::size_t>(random() % 12);
        // The remainder limits the failing prediction to 0, 1 or 2. A draw of 7 gives 1, the first
        // real window; a draw of 6 gives 0, which hits the warm-up, so the run itself can still
        // succeed.
        if (mode == 1)
            models.segmentation =
                std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{}, failingOnCall(failingCall % 3));
        if (mode == 2)
            models.embedding =
                std::make_shared<ScriptedModel>(testing::embeddingDescription({1, testing::kFrames}),
                                                [failingCall, script = testing::massEmbedding()](
                                                    const ScriptedModel::Arrays &inputs, std::size_t call) {
                                                    if (call == failingCall)
                                                        throw std::runtime_error("embedding model exploded");
                                                    return script(inputs, call);
                                                });
        OfflineDiarizerManager manager(testing::smallConfig(), FakeHub().load());
        // Stands outside the try block: a model failing during the warm-up must not make this call
        // throw.
        manager.initialize(models.set());
        platform::CancellationSource cancellation;
        // Lies between 1 and 30, matching the progress count, which starts at 1.
        const auto cancelWindow = static_cast<std::int64_t>(random() % 30) + 1;
        const auto progress = [&](std::int64_t done, std::int64_t) {
            if (mode == 3 && done == cancelWindow)
                cancellation.cancel();
        };
        try {
            manager.process(environment.file("talk.wav"), progress, cancellation.token());
            ++results;
        } catch (...) {
            ++failures;
        }
        EXPECT_TRUE(environment.temporaryIsEmpty()) << "run " << run;
    }
    // Single outcomes are not predicted; these two checks only make sure that the mix of modes
    // reached both endings.
    EXPECT_GT(results, 0);
    EXPECT_GT(failures, 0);
}

} // namespace offline_diarizer_pipeline_tests
} // namespace
} // namespace sonvale

/*
 * Takes prepareModels() through a first load, the skip when models are ready, a forced reload, and
 * the repair after a failed load, which purges the repository folder and loads once more. The hook
 * hub.failure runs on each loader call with that call's index and may throw or write files, as a
 * download would. Call counts tell the attempts apart: a complete load takes two calls, while one
 * that fails at its first request takes one. A file in the repository folder shows whether the
 * store was purged, kept or put back.
 */
#include "Sonvale/Diarizer/Offline/Manager/ManagerFakes.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/core/Error.hpp"
#include "platform/net/URLError.hpp"

#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace sonvale {
namespace {

using testing::FakeHub;
using testing::ScriptedModel;

// Each test gets a new fixture, with a good psi file already written, so a load succeeds unless
// the test breaks something. The log capture exists before any manager does and collects messages
// for the whole test.
struct PrepareModelsTest : ::testing::Test {
    testing::TemporaryDirectory root;
    FakeHub hub;
    testing::LogCapture logs;

    PrepareModelsTest() { testing::writeGoodPsi(root.path()); }

    // A file standing for the cached repository, to see whether it was purged.
    std::filesystem::path cachedFile() const { return testing::diarizerFolder(root.path()) / "Segmentation.mlmodelc"; }
    // Writes a file below cachedFile(), which makes that path a folder. Checks on cachedFile() see
    // the folder, those on model.mil see its content.
    void cacheRepository() const { testing::writeFile(cachedFile() / "model.mil", "cached"); }

    // Fails the first `count` loads with `error`.
    void failFirstLoads(std::size_t count, std::function<std::exception_ptr()> error) {
        // The hook compares indices starting at 0, so a count of 1 fails only the first call. It
        // takes a function that makes the error, so each failing call throws a new one. Setting it
        // replaces an earlier hook.
        hub.failure = [count, error](std::size_t call) {
            if (call < count)
                std::rethrow_exception(error());
        };
    }
};

TEST_F(PrepareModelsTest, LoadsInstallsAndWarmsOnceThenSkips) {
    OfflineDiarizerManager manager(testing::smallConfig(), hub.load());
    // The detour through "sub" leads back to the root. Paths compare by their text, so the
    // expected root below, and the skip on the second call, require the manager to normalise what
    // it is given.
    manager.prepareModels(root.path() / "." / "sub" / "..");
    ASSERT_TRUE(manager.models());
    EXPECT_EQ(hub.calls().size(), 2U);
    EXPECT_EQ(hub.calls()[0].root, root.path());
    EXPECT_TRUE(logs.contains("Offline diarizer models initialized"));
    EXPECT_TRUE(logs.contains("Offline diarizer models loaded from " + root.path().string()));
    EXPECT_TRUE(logs.containsFragment("Segmentation model prewarmed in "));
    EXPECT_TRUE(logs.containsFragment("Embedding stack prewarmed in "));
    // Warm-up: one all-zero window through segmentation and one through the embedding stack.
    EXPECT_EQ(hub.models.segmentation->shapesOf("audio"), (std::vector<std::vector<std::int64_t>>{{1, 1, 1000}}));
    // Calls to both FBank and PldaRho show that the warm-up went through the embedding stack and
    // not only through its first model.
    EXPECT_FALSE(hub.models.fbank->calls().empty());
    EXPECT_FALSE(hub.models.plda->calls().empty());

    // Drops the messages of the first preparation, so the comparison below can demand that the
    // skip message is the only one.
    logs.clear();
    manager.prepareModels(root.path());
    EXPECT_EQ(hub.calls().size(), 2U);
    EXPECT_EQ(logs.messages(), std::vector<std::string>{"Offline diarizer models already prepared; skipping load"});
}

TEST_F(PrepareModelsTest, ForcedReloadPurgesTheRepositoryAndReplacesTheModels) {
    OfflineDiarizerManager manager(testing::smallConfig(), hub.load());
    manager.prepareModels(root.path());
    const auto before = manager.models()->segmentationModel();
    // The hub must hand out a different object on the next load, or the pointer comparison at the
    // end could not tell a replaced model from a kept one.
    hub.models.segmentation =
        std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{}, testing::toneSegmentation());
    cacheRepository();
    // The hub would download the parameters again after the purge.
    hub.failure = [&](std::size_t) { testing::writeGoodPsi(root.path()); };

    // The root is the same as before, so without the last argument this call would be skipped.
    manager.prepareModels(root.path(), std::nullopt, true);
    EXPECT_EQ(hub.calls().size(), 4U);
    // The fake hub writes no model files, so the folder can only be gone because the purge removed
    // it, and nothing brings it back.
    EXPECT_FALSE(std::filesystem::exists(cachedFile()));
    EXPECT_NE(manager.models()->segmentationModel(), before);
}

TEST_F(PrepareModelsTest, AFailedLoadIsAnsweredByOnePurgeAndReload) {
    cacheRepository();
    failFirstLoads(1, [] { return std::make_exception_ptr(std::runtime_error("model file damaged")); });
    OfflineDiarizerManager manager(testing::smallConfig(), hub.load());
    // The earlier hook is copied into the new one before it is replaced, and it runs first. A
    // failing call therefore throws before the psi file is written; the calls after the purge
    // restore the file that went with the folder. The loader was handed out earlier, so it has to
    // look up the hook at the time of each call.
    hub.failure = [&, first = hub.failure](std::size_t call) {
        first(call);
        testing::writeGoodPsi(root.path());
    };
    manager.prepareModels(root.path());
    ASSERT_TRUE(manager.models());
    // One call for the failed attempt and two for the complete reload.
    EXPECT_EQ(hub.calls().size(), 3U);
    EXPECT_FALSE(std::filesystem::exists(cachedFile()));
    EXPECT_TRUE(logs.contains("Initial offline diarizer model load failed: model file damaged"));
    EXPECT_TRUE(logs.contains("Attempting fallback download and compilation"));
    EXPECT_TRUE(logs.containsFragment("Fallback download + compile completed in "));
}

TEST_F(PrepareModelsTest, ADamagedPsiFileTriggersTheRepair) {
    testing::writeFile(testing::diarizerFolder(root.path()) / "plda-parameters.json",
                       testing::psiJson(testing::psiBase64({1.0F, 2.0F})));
    // Calls 0 and 1 deliver the models, and only then is the two-value psi vector refused. Call 2
    // is thus the first request of the reload, and the file has to be good before the psi vector
    // is read again.
    hub.failure = [&](std::size_t call) {
        if (call == 2) // the reload after the purge brings a good copy
            testing::writeGoodPsi(root.path());
    };
    OfflineDiarizerManager manager(testing::smallConfig(), hub.load());
    manager.prepareModels(root.path());
    ASSERT_TRUE(manager.models());
    EXPECT_EQ(manager.models()->pldaPsi().size(), 128U);
}

TEST_F(PrepareModelsTest, ASecondFailureIsPassedOnAndKeepsNoModelsButTheStore) {
    cacheRepository();
    // Ten is more than the calls made here, so every load in this test fails, the forced one
    // included.
    failFirstLoads(10, [] { return std::make_exception_ptr(std::runtime_error("hub unreachable")); });
    OfflineDiarizerManager manager(testing::smallConfig(), hub.load());
    EXPECT_THROW(manager.prepareModels(root.path()), std::runtime_error);
    EXPECT_FALSE(manager.models());
    // Each attempt stops at its first request, so two calls mean one load and one repair, with no
    // third try.
    EXPECT_EQ(hub.calls().size(), 2U);
    EXPECT_TRUE(logs.contains("Fallback offline diarizer model load failed: hub unreachable"));
    // The repair could not bring a new copy: the old one is back for a later run to repair.
    EXPECT_TRUE(std::filesystem::exists(cachedFile() / "model.mil"));
    EXPECT_THROW(manager.prepareModels(root.path(), std::nullopt, true), std::runtime_error);
    EXPECT_TRUE(std::filesystem::exists(cachedFile() / "model.mil")) << "a forced reload that fails keeps it too";
}

// A repair that cannot reach the hub says nothing new about the files: the caller gets the load's own
// failure, which names the broken model, and the log says once that the repair could not reach the hub
// (the hub's load warns of it). A repair that fails otherwise, or is cancelled, is what the caller gets.
TEST_F(PrepareModelsTest, ARepairThatCannotReachTheHubFailsWithTheLoadsOwnError) {
    const std::string loadError = "Missing coremldata.bin in model: Segmentation.mlmodelc";
    const std::string folder = testing::diarizerFolder(root.path()).string();
    struct Case {
        std::string name;
        std::function<std::exception_ptr()> repairFailure;
        std::string thrown;
    };
    // The first two failures mean that the hub was not reached, so the original load error is
    // expected; the other two are expected to come through themselves. The text for the
    // cancellation is taken from platform::describe, so it is not fixed here.
    const std::vector<Case> cases{
        {"hub unreachable",
         [] {
             return std::make_exception_ptr(
                 platform::net::URLError(platform::net::URLErrorCode::cannotConnectToHost, "no route"));
         },
         loadError},
        {"hub times out",
         [] { return std::make_exception_ptr(platform::net::URLError(platform::net::URLErrorCode::timedOut, "slow")); },
         loadError},
        {"repair fails otherwise", [] { return std::make_exception_ptr(std::runtime_error("listing refused")); },
         "listing refused"},
        {"repair cancelled", [] { return std::make_exception_ptr(platform::CancellationError()); },
         platform::describe(std::make_exception_ptr(platform::CancellationError()))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The log capture belongs to the fixture and is shared by the cases, so old messages would
        // spoil the counts below.
        logs.clear();
        cacheRepository();
        FakeHub caseHub;
        // Call 0 is the ordinary load and fails as if a model were broken; any later call belongs
        // to the repair.
        caseHub.failure = [&](std::size_t call) {
            std::rethrow_exception(call == 0 ? std::make_exception_ptr(std::runtime_error(loadError))
                                             : c.repairFailure());
        };
        OfflineDiarizerManager manager(testing::smallConfig(), caseHub.load());
        try {
            manager.prepareModels(root.path());
            ADD_FAILURE() << "prepared without models";
        } catch (...) {
            EXPECT_EQ(platform::describe(std::current_exception()), c.thrown);
        }
        EXPECT_EQ(caseHub.calls().size(), 2U);
        EXPECT_TRUE(std::filesystem::exists(cachedFile() / "model.mil")) << "the store is kept";
        // The expected text separates the two groups: getting the load's own error back means that
        // the repair did not reach the hub.
        const bool unreachable = c.thrown == loadError;
        EXPECT_EQ(logs.containsFragment("Fallback offline diarizer model load failed: "), !unreachable);
        // Counted, not just searched for, because the note must appear exactly once. The level is
        // compared too, so a warning with the same text would not count.
        std::size_t repairNotes = 0;
        for (const auto &entry : logs.entries())
            if (entry.level == AppLogger::Level::info && entry.message.starts_with("Cannot repair " + folder + ": "))
                ++repairNotes;
        EXPECT_EQ(repairNotes, unreachable ? 1U : 0U);
    }
}

// Here the first load itself is cancelled, offline or unable to reach the hub, so a purge would
// throw away files that cannot be fetched again or that nobody found broken.
TEST_F(PrepareModelsTest, CancellationOfflineModeAndAnUnreachableHubKeepTheStoreAndLoadOnce) {
    struct Case {
        std::string name;
        bool offline;
        std::function<std::exception_ptr()> error;
    };
    const std::vector<Case> cases{
        {"cancelled", false, [] { return std::make_exception_ptr(platform::CancellationError()); }},
        {"offline", true, [] { return std::make_exception_ptr(std::runtime_error("offline: files missing")); }},
        {"hub unreachable", false,
         [] {
             return std::make_exception_ptr(
                 platform::net::URLError(platform::net::URLErrorCode::cannotConnectToHost, "no route"));
         }},
    };
    for (const auto &c : cases) {
        FakeHub caseHub;
        cacheRepository();
        caseHub.failure = [&](std::size_t) { std::rethrow_exception(c.error()); };
        // The mode is static and outlives the manager, so it is reset straight after the call.
        // EXPECT_ANY_THROW catches the exception, so the reset is reached.
        ModelHub::setOfflineMode(c.offline);
        OfflineDiarizerManager manager(testing::smallConfig(), caseHub.load());
        EXPECT_ANY_THROW(manager.prepareModels(root.path())) << c.name;
        ModelHub::setOfflineMode(false);
        // A repair would have made a second call.
        EXPECT_EQ(caseHub.calls().size(), 1U) << c.name;
        EXPECT_TRUE(std::filesystem::exists(cachedFile())) << c.name;
        // The log is not cleared between the cases, so this also covers the cases before the
        // current one.
        EXPECT_FALSE(logs.contains("Attempting fallback download and compilation")) << c.name;
    }
}

TEST_F(PrepareModelsTest, FailingWarmUpsLeaveThePreparationSuccessful) {
    // Refusing every input breaks both warm-ups: segmentation in its own model, and the embedding
    // stack in FBank. Two skip messages are expected, so the second warm-up must still be tried
    // after the first has failed.
    const auto refuse = [](const ScriptedModel::Arrays &, std::size_t) -> ScriptedModel::Arrays {
        throw std::runtime_error("zero input refused");
    };
    hub.models.segmentation = std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{}, refuse);
    hub.models.fbank = std::make_shared<ScriptedModel>(testing::fbankDescription({1, 1, testing::kWindow}), refuse);
    OfflineDiarizerManager manager(testing::smallConfig(), hub.load());
    manager.prepareModels(root.path());
    EXPECT_TRUE(manager.models());
    EXPECT_TRUE(logs.contains("Segmentation prewarm skipped: zero input refused"));
    EXPECT_TRUE(logs.contains("Embedding prewarm skipped: zero input refused"));
}

TEST_F(PrepareModelsTest, PurgingRemovesALinkInsteadOfWhatItPointsTo) {
    testing::TemporaryDirectory elsewhere;
    testing::writeFile(elsewhere / "precious.txt", "keep");
    // The fixture has already created this folder for the psi file, and a link cannot be created
    // where something exists.
    std::filesystem::remove_all(testing::diarizerFolder(root.path()));
    std::filesystem::create_directory_symlink(elsewhere.path(), testing::diarizerFolder(root.path()));
    // Writes the psi file after the purge. With the link removed, it lands in a real folder under
    // the root; had the link stayed, it would land in the other directory.
    hub.failure = [&](std::size_t) { testing::writeGoodPsi(root.path()); };
    OfflineDiarizerManager manager(testing::smallConfig(), hub.load());
    manager.prepareModels(root.path(), std::nullopt, true);
    // The first check shows that the purge did not follow the link, the second that the link
    // itself is gone.
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "precious.txt"));
    EXPECT_FALSE(std::filesystem::is_symlink(testing::diarizerFolder(root.path())));
}

} // namespace
} // namespace sonvale

/*
 * Drives KokoroAneModelStore through loading, sharing, failure, cancellation and cleanup, with
 * FakeStageLoader standing in for the model loader and a local hub for downloads. The tests hold a
 * load at a chosen bundle by waiting on a Gate inside the beforeLoad hook, act while it is held,
 * then open the gate and count the recorded requests. Because bundles are requested in stage
 * order, a request count tells how far a load got. A separate test checks how compute unit presets
 * map to stages and how the default depends on the system version.
 */
#include "KokoroStoreFixture.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneStage.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "platform/core/OperatingSystemVersion.hpp"
#include "support/Patience.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Units = platform::ml::MLComputeUnits;

// Reports the given major version while it lives.
class ScopedSystemVersion {
public:
    // Installing a provider returns the one it replaces, which the destructor puts back. Two live
    // instances must therefore end in reverse order of creation, which block scopes ensure.
    explicit ScopedSystemVersion(int major)
        : previous_(platform::OperatingSystemVersion::setProvider([major] {
              // The major version is captured by value because the provider is called long after
              // this constructor has returned.
              return platform::OperatingSystemVersion{major, 0, 0};
          })) {}
    ~ScopedSystemVersion() { platform::OperatingSystemVersion::setProvider(previous_); }

private:
    platform::OperatingSystemVersion::Provider previous_;
};

TEST(KokoroAneComputeUnits, PresetsPlaceTheStagesAndTheDefaultFollowsTheSystem) {
    const auto ane = Units::cpuAndNeuralEngine;
    // The two tail presets differ from each other only in the fifth and seventh places: GPU in
    // one, CPU alone in the other. The other five places stay on the neural engine.
    EXPECT_EQ(KokoroAneComputeUnits::aneTailGpu(),
              (KokoroAneComputeUnits{ane, ane, ane, ane, Units::cpuAndGPU, ane, Units::cpuAndGPU}));
    EXPECT_EQ(KokoroAneComputeUnits::aneTailCpu(),
              (KokoroAneComputeUnits{ane, ane, ane, ane, Units::cpuOnly, ane, Units::cpuOnly}));
    // With no ScopedSystemVersion alive, the test process already reports 26, so tests that set no
    // version get the GPU tail by default.
    EXPECT_EQ(platform::OperatingSystemVersion::current().majorVersion, 26);
    {
        const ScopedSystemVersion system(26);
        EXPECT_EQ(KokoroAneComputeUnits::defaultUnits(), KokoroAneComputeUnits::aneTailGpu());
        EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::defaultPreset),
                  KokoroAneComputeUnits::aneTailGpu());
    }
    {
        // At 27 the default moves from the GPU tail to the CPU tail, both directly and through
        // defaultPreset.
        const ScopedSystemVersion system(27);
        EXPECT_EQ(KokoroAneComputeUnits::defaultUnits(), KokoroAneComputeUnits::aneTailCpu());
        EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::defaultPreset),
                  KokoroAneComputeUnits::aneTailCpu());
        // A preset named explicitly is kept whatever the system version; only the default follows
        // it.
        EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::aneTailGpu),
                  KokoroAneComputeUnits::aneTailGpu());
    }
    EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::allAne), KokoroAneComputeUnits::allAne());
    EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::cpuAndGpu), KokoroAneComputeUnits::cpuAndGpu());
    EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::cpuOnly), KokoroAneComputeUnits::cpuOnly());
}

class KokoroAneModelStoreTest : public testing::KokoroHubTest {
protected:
    std::unique_ptr<KokoroAneModelStore> makeStore(KokoroAneComputeUnits units = KokoroAneComputeUnits::allAne()) {
        // The loader function points back at the fixture's `loader`, so the store has to be
        // destroyed before the fixture. A store held in a local of the test body is.
        return std::make_unique<KokoroAneModelStore>(std::nullopt, units, KokoroAneVariant::english, loader.loader());
    }
    // Counts repeated fetches of the same path, so a second download of one file shows up as 2.
    std::size_t fetchesOf(const std::string &path) const {
        const auto fetched = hub.fetchedFiles();
        return static_cast<std::size_t>(std::count(fetched.begin(), fetched.end(), path));
    }

    // Returns once a second caller has joined the running load (it logs so before it waits).
    bool secondCallerJoined() const {
        // The log is polled instead of sleeping for a fixed time. The deadline turns a caller that
        // never joins into a failed assertion instead of a hang.
        const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
        while (!logs.contains("Waiting for the Kokoro models being loaded"))
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            else
                std::this_thread::yield();
        return true;
    }

    testing::FakeStageLoader loader;
};

TEST_F(KokoroAneModelStoreTest, ConcurrentCallersShareOneDownloadAndOneLoad) {
    auto store = makeStore(KokoroAneComputeUnits::aneTailGpu());
    testing::Gate firstLoadStarted, release;
    // The hook is set before any thread starts, since the loading thread reads it. It stops the
    // load at the first stage, so the second caller arrives while nothing is loaded yet.
    loader.beforeLoad = [&](const std::string &bundle) {
        if (bundle == "KokoroAlbert.mlmodelc") {
            firstLoadStarted.open();
            release.wait();
        }
    };
    // The futures are declared after the store and the gates they use. If an assertion returns
    // early, their destructors wait for the tasks while those objects still exist, and the gate's
    // time limit lets the tasks finish.
    auto first = std::async(std::launch::async, [&] { store->loadIfNeeded(); });
    ASSERT_TRUE(firstLoadStarted.wait());
    auto second = std::async(std::launch::async, [&] { store->loadIfNeeded(); });
    ASSERT_TRUE(secondCallerJoined());
    release.open();
    first.get();
    second.get();

    EXPECT_TRUE(store->isLoaded());
    EXPECT_EQ(fetchesOf("ANE/KokoroAlbert.mlmodelc/model.mil"), 1u);
    const auto requests = loader.requests();
    // Seven requests for two callers mean one load; two separate loads would have made 14.
    ASSERT_EQ(requests.size(), 7u);
    const auto units = KokoroAneComputeUnits::aneTailGpu();
    for (std::size_t index = 0; index < requests.size(); ++index) {
        // Comparing by index also pins the order: request 0 must be the first stage of allCases(),
        // request 6 the last.
        const KokoroAneStage stage = KokoroAneStage::allCases()[index];
        EXPECT_EQ(requests[index].bundle, stage.bundleName());
        EXPECT_EQ(requests[index].configuration.computeUnits, units.units(stage)) << stage.rawValue();
        EXPECT_TRUE(requests[index].configuration.allowLowPrecisionAccumulationOnGPU);
    }
    EXPECT_GT(store->vocabulary()->map().size(), 0u);
    EXPECT_EQ(store->voicePack("af_heart")->storage().size(), KokoroAneVoicePack::elementCount);
    EXPECT_TRUE(logs.contains("Loaded voice pack 'af_heart'"));
    EXPECT_TRUE(logs.containsFragment("All 7 KokoroAne models loaded in "));
}

TEST_F(KokoroAneModelStoreTest, FailedLoadReachesEveryWaiterAndIsTriedAgain) {
    auto store = makeStore();
    testing::Gate firstLoadStarted, release;
    // Atomic because the loading thread reads it in the hook while the test thread changes it.
    std::atomic<bool> failing{true};
    loader.beforeLoad = [&](const std::string &bundle) {
        if (bundle == "KokoroAlignment.mlmodelc" && failing) {
            firstLoadStarted.open();
            release.wait();
            // Thrown only after the gate opens, when the second caller is already waiting, so one
            // failure has two callers to reach.
            throw std::runtime_error("broken bundle");
        }
    };
    auto first = std::async(std::launch::async, [&] { store->loadIfNeeded(); });
    ASSERT_TRUE(firstLoadStarted.wait());
    auto second = std::async(std::launch::async, [&] { store->loadIfNeeded(); });
    ASSERT_TRUE(secondCallerJoined());
    release.open();
    // Both callers must get the original exception. The inner catch checks its text and rethrows
    // it, so that EXPECT_THROW can check the type as well.
    for (auto *caller : {&first, &second})
        EXPECT_THROW(
            {
                try {
                    caller->get();
                } catch (const std::runtime_error &error) {
                    EXPECT_STREQ(error.what(), "broken bundle");
                    throw;
                }
            },
            std::runtime_error);
    EXPECT_FALSE(store->isLoaded());
    // A request is recorded before the hook runs, so the failing third bundle counts: two loaded
    // plus one failed.
    EXPECT_EQ(loader.requests().size(), 3u);

    failing = false;
    store->loadIfNeeded();
    EXPECT_TRUE(store->isLoaded());
    // The retry starts again from the first stage: 3 earlier requests + 7 new ones = 10.
    EXPECT_EQ(loader.requests().size(), 10u);
}

TEST_F(KokoroAneModelStoreTest, MissingTailFailsAfterTheSixEarlierStages) {
    const fs::path folder = seedLanguageFolder("ANE");
    // The bundle goes missing after the download step found the folder complete.
    loader.beforeLoad = [&](const std::string &bundle) {
        // Removed while the first stage loads, so the tail is gone by the time its turn comes.
        if (bundle == "KokoroAlbert.mlmodelc")
            fs::remove_all(folder / "KokoroTail_v2.mlmodelc");
    };
    auto store = makeStore();
    try {
        store->loadIfNeeded();
        FAIL() << "the load should fail";
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.kind(), KokoroAneErrorCode::modelNotLoaded);
        EXPECT_THAT(error.what(), HasSubstr("'KokoroTail_v2.mlmodelc'"));
    }
    // The fake loader never looks at the disk and would have recorded a seventh request. Six means
    // the store itself noticed the missing bundle before asking for it.
    EXPECT_EQ(loader.requests().size(), 6u);
    EXPECT_FALSE(store->isLoaded());
    // The stages that did load are not handed out after a failed load.
    EXPECT_THROW(store->model(KokoroAneStage::albert), KokoroAneError);
}

TEST_F(KokoroAneModelStoreTest, VoicePackBeforeLoadingIsRefusedEvenWhenTheFileIsThere) {
    seedLanguageFolder("ANE");
    auto store = makeStore();
    try {
        // The seeded file alone is not enough: the store has to be loaded before it gives out a
        // voice pack.
        store->voicePack("af_heart");
        FAIL() << "voicePack should fail";
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.kind(), KokoroAneErrorCode::modelNotLoaded);
        EXPECT_THAT(error.what(), HasSubstr("voice pack (repo not initialized)"));
    }
    EXPECT_THROW(store->vocabulary(), KokoroAneError);
}

TEST_F(KokoroAneModelStoreTest, ACallersCancellationEndsOnlyItsOwnWait) {
    seedLanguageFolder("ANE");
    auto store = makeStore();
    testing::Gate loading, release;
    loader.beforeLoad = [&](const std::string &bundle) {
        if (bundle == "KokoroVocoder.mlmodelc") {
            loading.open();
            release.wait();
        }
    };
    platform::CancellationSource starter;
    auto first = std::async(std::launch::async, [&] { store->loadIfNeeded(starter.token()); });
    ASSERT_TRUE(loading.wait());
    auto second = std::async(std::launch::async, [&] { store->loadIfNeeded(); });
    ASSERT_TRUE(secondCallerJoined());
    // The starter gives up while the load is held at the gate: its wait ends, the load goes on.
    starter.cancel();
    // The gate is still shut here, so get() can return only because the starter's wait ended, not
    // because the load did.
    EXPECT_THROW(first.get(), platform::CancellationError);
    release.open();
    second.get();
    EXPECT_TRUE(store->isLoaded());
    // Still seven: the second caller received the running load instead of starting a new one.
    EXPECT_EQ(loader.requests().size(), 7u);
    // A caller already cancelled starts nothing.
    store->cleanup();
    // The store was emptied just before, so this call would have to load again. The request count
    // staying at seven shows that the cancelled token is checked first.
    EXPECT_THROW(store->loadIfNeeded(starter.token()), platform::CancellationError);
    EXPECT_EQ(loader.requests().size(), 7u);
}

TEST_F(KokoroAneModelStoreTest, CleanupDuringALoadCommitsNothing) {
    seedLanguageFolder("ANE");
    auto store = makeStore();
    testing::Gate loading, release;
    loader.beforeLoad = [&](const std::string &bundle) {
        if (bundle == "KokoroVocoder.mlmodelc") {
            loading.open();
            release.wait();
        }
    };
    auto load = std::async(std::launch::async, [&] { store->loadIfNeeded(); });
    ASSERT_TRUE(loading.wait());
    // Has to return while the load is still held at the sixth stage, because the gate opens only
    // on the next line.
    store->cleanup();
    release.open();
    // No token was cancelled here; the cleanup itself makes the waiting caller end with a
    // cancellation error.
    EXPECT_THROW(load.get(), platform::CancellationError);
    EXPECT_FALSE(store->isLoaded());
    EXPECT_THROW(store->model(KokoroAneStage::albert), KokoroAneError);
    EXPECT_THROW(store->voicePack("af_heart"), KokoroAneError);

    loader.beforeLoad = nullptr;
    // A cleanup does not retire the store: the next call loads it afresh, and a second cleanup
    // empties it again.
    store->loadIfNeeded();
    EXPECT_TRUE(store->isLoaded());
    store->cleanup();
    EXPECT_FALSE(store->isLoaded());
}

} // namespace
} // namespace sonvale

/*
 * Checks how a Varnel variant maps to its repository, and how the store finds, opens and keeps the
 * two models and the vocabulary. Each store test first builds a rig: a temporary models folder
 * with the expected entries, the hub in offline mode, and a loader that records its calls and
 * hands out doubles. The store then works on that folder, and the rig's record of opened models
 * tells a real load from a repeated or refused one. The offline switch is static on the hub, so it
 * is shared by whatever else runs in the process while a rig is alive.
 */
#include "Sonvale/TTS/Varnel/Assets/VarnelModelStore.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Sonvale/TTS/Varnel/VarnelError.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/ErrorText.hpp"
#include "support/FileContents.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {
namespace varnel_model_store_test {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using testing::errorOf;

// A models folder holding the int8 variant's three files, with the hub switched off: any download
// attempt fails, so a load that succeeds asked the network for nothing. The loader hands out doubles and
// records what it opened and with which units.
struct VarnelStoreRig {
    testing::TemporaryDirectory models;
    std::vector<std::pair<std::string, MLComputeUnits>> opened;
    // The loader reads this on each call, so a test may set it before or after it asks for a
    // store.
    bool failLoads = false;

    VarnelStoreRig() {
        ModelHub::setOfflineMode(true);
        // Empty folders are enough because the loader below does not read inside them. The
        // vocabulary needs real content, since the tests look ids up in it.
        fs::create_directories(repoDir() / "VarnelText.mlmodelc");
        fs::create_directories(repoDir() / "VarnelAcoustic.mlmodelc");
        testing::writeFile(repoDir() / "vocab.json", R"({"a": 1, "b": 2, ".": 3})");
    }
    // Sets the switch to false rather than to its earlier value, so keep one rig alive at a time.
    ~VarnelStoreRig() { ModelHub::setOfflineMode(false); }

    fs::path repoDir() const { return models / Repo(Repo::varnelInt8).folderName(); }

    std::unique_ptr<VarnelModelStore> store(MLComputeUnits units = MLComputeUnits::cpuOnly,
                                            std::optional<fs::path> directory = std::nullopt) {
        // The loader captures the rig by address, so the rig must outlive the store. The tests
        // declare the rig first, and locals are destroyed in reverse order.
        return std::make_unique<VarnelModelStore>(
            VarnelVariant::int8, directory ? directory : std::optional<fs::path>(models.path()), units,
            [this](const fs::path &folder, const platform::ml::MLModelConfiguration &configuration) {
                // Recorded before the failure check, so an attempt that throws is counted too.
                opened.emplace_back(folder.filename().string(), configuration.computeUnits);
                if (failLoads)
                    throw std::runtime_error("bad weights");
                return std::make_shared<testing::ScriptedModel>(
                    platform::ml::MLModelDescription{}, [](const testing::ScriptedModel::Arrays &, std::size_t) {
                        return testing::ScriptedModel::Arrays{};
                    });
            });
    }
};

TEST(VarnelVariant, NamesItsRepositoryAndFolder) {
    EXPECT_EQ(VarnelVariant::fromRawValue("int8"), std::optional<VarnelVariant>(VarnelVariant::int8));
    EXPECT_EQ(VarnelVariant::fromRawValue("fp32"), std::optional<VarnelVariant>(VarnelVariant::fp32));
    // Raw values match by exact case.
    EXPECT_FALSE(VarnelVariant::fromRawValue("FP32"));
    EXPECT_EQ(VarnelVariant(VarnelVariant::fp32).subdirectory(), "fp32");
    EXPECT_EQ(VarnelVariant(VarnelVariant::int8).repo(), Repo(Repo::varnelInt8));
    EXPECT_EQ(VarnelVariant(VarnelVariant::fp32).repo(), Repo(Repo::varnelFp32));
}

TEST(VarnelModelStore, LoadsThePresentFilesWithoutTheNetworkAndOnlyOnce) {
    VarnelStoreRig rig;
    auto store = rig.store(MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(errorOf([&] { store->models(); }), "Varnel backend is not initialized; call initialize() first.");
    EXPECT_EQ(errorOf([&] { store->vocabulary(); }), "Varnel backend is not initialized; call initialize() first.");
    store->loadIfNeeded();
    ASSERT_EQ(rig.opened.size(), 2u);
    // The order is part of the check: the text model is opened first, then the acoustic one.
    EXPECT_EQ(rig.opened[0], std::make_pair(std::string("VarnelText.mlmodelc"), MLComputeUnits::cpuAndNeuralEngine));
    EXPECT_EQ(rig.opened[1].first, "VarnelAcoustic.mlmodelc");
    EXPECT_TRUE(store->hasModels());
    EXPECT_EQ(store->vocabulary()->id("b"), std::optional<std::int32_t>(2));
    store->loadIfNeeded();
    EXPECT_EQ(rig.opened.size(), 2u);

    store->unload();
    EXPECT_FALSE(store->hasModels());
    store->loadIfNeeded();
    // Two opens from the first load and two after unload() make four; the repeated loadIfNeeded()
    // in between added none.
    EXPECT_EQ(rig.opened.size(), 4u);
}

TEST(VarnelModelStore, RefusesComputeUnitsWithTheGpuBeforeTouchingAnyFile) {
    // The value 9 is made by a cast to show that units without a known name are refused as well.
    const std::vector<std::pair<MLComputeUnits, std::string>> cases{
        {MLComputeUnits::cpuAndGPU, "cpuAndGPU"},
        {MLComputeUnits::all, "all"},
        {static_cast<MLComputeUnits>(9), "unknown"},
    };
    for (const auto &[units, name] : cases) {
        SCOPED_TRACE(name);
        VarnelStoreRig rig;
        // A folder that does not exist: looking at it would be a missing file, not this refusal.
        auto store = rig.store(units, rig.models / "nowhere");
        EXPECT_EQ(errorOf([&] { store->loadIfNeeded(); }),
                  "Varnel does not support compute units " + name +
                      ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.");
        EXPECT_TRUE(rig.opened.empty());
        EXPECT_FALSE(fs::exists(rig.models / "nowhere"));
    }
}

TEST(VarnelModelStore, ReportsMissingDamagedAndUnloadableFiles) {
    {
        VarnelStoreRig rig;
        fs::remove_all(rig.repoDir() / "VarnelAcoustic.mlmodelc");
        auto store = rig.store();
        // One file missing asks the hub for the repository, which is off here.
        const auto message = errorOf([&] { store->loadIfNeeded(); });
        // rfind from position 0 gives 0 for a matching prefix and npos otherwise, so the rest of
        // the message may vary.
        EXPECT_EQ(message.rfind("Varnel model download failed: Sonvale offline mode: ", 0), 0u) << message;
        EXPECT_TRUE(rig.opened.empty());
    }
    {
        VarnelStoreRig rig;
        // Valid JSON of the wrong kind: an array where the vocabulary maps symbols to ids.
        testing::writeFile(rig.repoDir() / "vocab.json", "[1, 2]");
        auto store = rig.store();
        const auto message = errorOf([&] { store->loadIfNeeded(); });
        EXPECT_EQ(message.rfind("Varnel model file not found: vocab.json: ", 0), 0u) << message;
        // The models stay loaded, the store is not: the next call loads everything again.
        EXPECT_TRUE(store->hasModels());
        EXPECT_THROW(store->vocabulary(), VarnelError);
        testing::writeFile(rig.repoDir() / "vocab.json", R"({"a": 1})");
        store->loadIfNeeded();
        // Two opens from the load that failed at the vocabulary, plus two from the retry.
        EXPECT_EQ(rig.opened.size(), 4u);
        EXPECT_EQ(store->vocabulary()->id("a"), std::optional<std::int32_t>(1));
    }
    {
        VarnelStoreRig rig;
        rig.failLoads = true;
        auto store = rig.store();
        // The text model is opened first, so it is the one named, with the loader's own message
        // appended.
        EXPECT_EQ(errorOf([&] { store->loadIfNeeded(); }),
                  "Varnel model VarnelText.mlmodelc failed to load: bad weights");
        EXPECT_FALSE(store->hasModels());
    }
}

} // namespace varnel_model_store_test
} // namespace
} // namespace sonvale

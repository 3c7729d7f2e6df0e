/*
 * Checks how a model store finds, opens, keeps and drops the encoder and the synthesizer buckets,
 * over scripted models and a temporary folder of empty model files. A test writes the repository
 * folder, builds a store on it and calls loadIfNeeded before asking for models. The scripted
 * loader notes the name of each folder it is asked for in `opened`, which is how the tests see
 * what was loaded, in what order, and what came from the store's own cache.
 */
#include "Sonvale/TTS/Corvane/Assets/CorvaneModelStore.hpp"

#include "CorvaneScriptedModels.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/TTS/Corvane/CorvaneConstants.hpp"
#include "Sonvale/TTS/Corvane/CorvaneError.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/ErrorText.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {
namespace corvane_model_store_test {

namespace fs = std::filesystem;

// A models root with the hub switched off: any download attempt fails.
struct StoreRig {
    testing::TemporaryDirectory root;
    // Sized for nano even when a test asks for a micro store. That is enough because these tests
    // open and compare models without running one.
    testing::CorvaneScriptedModels models{CorvaneConstants::interChannels(CorvaneVariant::nano)};

    StoreRig() { ModelHub::setOfflineMode(true); }
    // The switch is set through a static call and so outlasts the rig; turning it off here keeps
    // it from reaching later tests in the same process.
    ~StoreRig() { ModelHub::setOfflineMode(false); }

    fs::path repoDir(CorvaneVariant variant = CorvaneVariant::nano) const { return root / variant.repo().folderName(); }
    // Gives a new store with nothing loaded on each call. Its loader points back at `models`, so
    // the rig must outlive the store.
    std::shared_ptr<CorvaneModelStore> store(CorvaneVariant variant = CorvaneVariant::nano) {
        return std::make_shared<CorvaneModelStore>(variant, root.path(), platform::ml::MLComputeUnits::cpuOnly,
                                                   models.loader());
    }
};

TEST(CorvaneVariant, RawValuesRepositoriesAndChannels) {
    ASSERT_EQ(CorvaneVariant::allCases().size(), 2u);
    EXPECT_EQ(CorvaneVariant::allCases()[0], CorvaneVariant::micro);
    EXPECT_EQ(CorvaneVariant::allCases()[1], CorvaneVariant::nano);
    EXPECT_EQ(CorvaneVariant::fromRawValue("nano"), CorvaneVariant(CorvaneVariant::nano));
    EXPECT_EQ(CorvaneVariant(CorvaneVariant::micro).subdirectory(), "micro");
    // Raw values match by exact case.
    EXPECT_FALSE(CorvaneVariant::fromRawValue("Micro"));
    EXPECT_FALSE(CorvaneVariant::fromRawValue(""));
    EXPECT_EQ(CorvaneVariant(CorvaneVariant::micro).repo(), Repo(Repo::corvaneMicro));
    EXPECT_EQ(CorvaneVariant(CorvaneVariant::nano).repo(), Repo(Repo::corvaneNano));
    // The channel count sizes the encoder and latent arrays: nano's means take 128 × 512 = 65536
    // values.
    EXPECT_EQ(CorvaneConstants::interChannels(CorvaneVariant::micro), 192);
    EXPECT_EQ(CorvaneConstants::interChannels(CorvaneVariant::nano), 128);
}

TEST(CorvaneModelStore, LoadsTheEncoderFromACompleteFolderWithoutTheNetwork) {
    StoreRig rig;
    testing::LogCapture log;
    rig.models.writeRepository(rig.repoDir());
    auto store = rig.store();
    // Both accessors refuse until loadIfNeeded has run, rather than loading on demand.
    EXPECT_EQ(testing::errorOf([&] { store->encoder(); }),
              "Corvane backend is not initialized; call initialize() first.");
    EXPECT_EQ(testing::errorOf([&] { store->synthesizer(10); }), CorvaneError::notInitialized().what());

    store->loadIfNeeded();
    EXPECT_TRUE(log.contains("Corvane nano models found in cache at " + rig.repoDir().string()));
    EXPECT_TRUE(log.contains("Corvane nano encoder loaded from " + rig.repoDir().string()));
    EXPECT_EQ(store->encoder(), rig.models.encoder);
    store->loadIfNeeded();
    // One entry after two loads: the second call reused the encoder, and no bucket was opened
    // because buckets wait until a length asks for them.
    EXPECT_EQ(rig.models.opened, std::vector<std::string>{"encoder.mlmodelc"});
}

TEST(CorvaneModelStore, ChoosesTheSmallestBucketAndKeepsEachModel) {
    StoreRig rig;
    testing::LogCapture log;
    rig.models.writeRepository(rig.repoDir());
    auto store = rig.store();
    store->loadIfNeeded();
    // Pairs of frame count and expected bucket. A bucket includes its own size, so 256 stays in
    // f256 while 257 moves to f384. The order matters, as the list of opened files below follows
    // it.
    const std::pair<int, int> cases[] = {{1, 256},     {256, 256},   {257, 384},  {640, 640},
                                         {1024, 1024}, {1025, 2048}, {2048, 2048}};
    for (const auto &[frames, bucket] : cases) {
        const auto chosen = store->synthesizer(frames);
        EXPECT_EQ(chosen.bucket, bucket) << frames;
        EXPECT_EQ(chosen.model, rig.models.synthesizer(bucket)) << frames;
    }
    // Each bucket opened once, however often it is asked for.
    EXPECT_EQ(rig.models.opened,
              (std::vector<std::string>{"encoder.mlmodelc", "synthesizer_f256.mlmodelc", "synthesizer_f384.mlmodelc",
                                        "synthesizer_f640.mlmodelc", "synthesizer_f1024.mlmodelc",
                                        "synthesizer_f2048.mlmodelc"}));
    EXPECT_TRUE(log.contains("Corvane nano synthesizer bucket f384 loaded"));
    EXPECT_EQ(testing::errorOf([&] { store->synthesizer(2049); }),
              "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
}

TEST(CorvaneModelStore, BucketFilesAreCheckedWhenFirstNeededAndAfterUnload) {
    StoreRig rig;
    rig.models.writeRepository(rig.repoDir());
    auto store = rig.store();
    store->loadIfNeeded();
    // Removed after the load, because a file missing before it would send loadIfNeeded to the
    // download instead.
    fs::remove_all(rig.repoDir() / "synthesizer_f640.mlmodelc");
    // 513 frames is one more than f512 holds, so the missing f640 is needed. The failure does not
    // spoil the store: 512 frames are still served.
    EXPECT_EQ(testing::errorOf([&] { store->synthesizer(513); }),
              "Corvane model file not found: synthesizer_f640.mlmodelc");
    EXPECT_EQ(store->synthesizer(512).bucket, 512);

    // Unloaded: the encoder is gone, buckets load again from the remembered folder.
    store->unload();
    EXPECT_EQ(testing::errorOf([&] { store->encoder(); }), CorvaneError::notInitialized().what());
    // f512 was already opened above. With the record cleared, the entry below proves a second
    // opening after unload.
    rig.models.opened.clear();
    EXPECT_EQ(store->synthesizer(512).bucket, 512);
    EXPECT_EQ(rig.models.opened, std::vector<std::string>{"synthesizer_f512.mlmodelc"});
}

TEST(CorvaneModelStore, LoadFailuresNameTheFile) {
    StoreRig rig;
    rig.models.writeRepository(rig.repoDir());
    // The loader throws whatever it is asked for and its message names no file, so the name in the
    // errors must come from the store.
    auto failing = std::make_shared<CorvaneModelStore>(
        CorvaneVariant::nano, rig.root.path(), platform::ml::MLComputeUnits::cpuOnly,
        [](const fs::path &, const platform::ml::MLModelConfiguration &) -> CorvaneModelStore::ModelPointer {
            throw std::runtime_error("bad weights");
        });
    EXPECT_EQ(testing::errorOf([&] { failing->loadIfNeeded(); }),
              "Corvane model encoder.mlmodelc failed to load: bad weights");
    // The folder is remembered before the encoder load.
    EXPECT_EQ(testing::errorOf([&] { failing->synthesizer(1); }),
              "Corvane model synthesizer_f256.mlmodelc failed to load: bad weights");
}

TEST(CorvaneModelStore, AMissingFileStartsADownloadWhoseFailureIsReported) {
    StoreRig rig;
    testing::LogCapture log;
    // Written complete, then one bucket is removed: a single gap is enough to start a fetch, even
    // though the encoder itself is there.
    rig.models.writeRepository(rig.repoDir(CorvaneVariant::micro));
    fs::remove_all(rig.repoDir(CorvaneVariant::micro) / "synthesizer_f2048.mlmodelc");
    auto store = rig.store(CorvaneVariant::micro);
    const std::string error = testing::errorOf([&] { store->loadIfNeeded(); });
    // rfind from position 0 is a starts-with check; the detail after the prefix is left open.
    EXPECT_EQ(error.rfind("Corvane model download failed: ", 0), 0u) << error;
    EXPECT_TRUE(log.contains("Downloading Corvane micro CoreML models from HuggingFace\u2026"));
    EXPECT_EQ(testing::errorOf([&] { store->encoder(); }), CorvaneError::notInitialized().what());
}

} // namespace corvane_model_store_test
} // namespace
} // namespace sonvale

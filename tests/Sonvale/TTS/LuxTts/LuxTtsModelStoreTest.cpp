/*
 * Exercises the model store against a local copy of the repository while the hub is offline. Each
 * test builds a StoreRig, asks it for a store and calls loadIfNeeded, which opens the text encoder
 * and then the decoder; vocoders open later, when a frame count is first requested. The rig's
 * loader appends every folder it is asked for to one list, and the tests compare that list with
 * what should have been read. The remaining checks cover compute units, the accepted variant
 * names, and the state a store is left in after unloading or after a failed load.
 */
#include "Sonvale/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsError.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/ErrorText.hpp"
#include "support/FileContents.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"
#include "tts-standins/LuxTtsStandIns.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

// The stand-in repository already in a models folder, with the hub switched off: any download attempt
// fails, so a load that succeeds asked the network for nothing. The loader opens the real models and
// records the files it opened.
struct StoreRig {
    testing::TemporaryDirectory models;
    std::vector<std::string> opened;

    // Offline mode is a static setting shared by the whole process, so it is on from here until
    // the destructor turns it off. Rigs must therefore not overlap: the end of one would bring the
    // network back for the other.
    StoreRig() {
        ModelHub::setOfflineMode(true);
        ttsstandins::writeLuxTtsRepository(repoDir());
    }
    ~StoreRig() { ModelHub::setOfflineMode(false); }

    fs::path repoDir() const { return models / Repo(Repo::luxtts).folderName(); }

    // The loader keeps a pointer to this rig, so the rig has to outlive the store. Tests declare
    // the rig first, which makes the store go away before it.
    std::shared_ptr<LuxTtsModelStore> store(const std::string &variant,
                                            std::optional<MLComputeUnits> override = std::nullopt) {
        return std::make_shared<LuxTtsModelStore>(
            models.path(), variant, override,
            [this](const fs::path &folder, const platform::ml::MLModelConfiguration &configuration) {
                // Recorded before the load, so a model that fails to open is listed too. The path
                // is relative to the repository, which keeps the expectations independent of the
                // temporary folder.
                opened.push_back(fs::relative(folder, repoDir()).generic_string());
                return platform::ml::MLModel::load(folder, configuration);
            });
    }
};

MLComputeUnits unitsOf(const LuxTtsModelStore::ModelPointer &model) {
    return model->configuration().computeUnits;
}

TEST(LuxTtsModelStore, LoadsTheEagerModelsFromACompleteFolderWithoutTheNetwork) {
    StoreRig rig;
    testing::LogCapture log;
    auto store = rig.store("gpu");
    store->loadIfNeeded();
    EXPECT_TRUE(log.contains("LuxTTS assets found in cache at " + rig.repoDir().string()));
    EXPECT_TRUE(log.contains("Loaded gpu/TextEncoder.mlmodelc"));
    EXPECT_TRUE(log.containsFragment("LuxTTS models loaded in "));
    // The exact list also proves that no vocoder was opened by the eager load, and it fixes the
    // order, encoder before decoder.
    EXPECT_EQ(rig.opened, (std::vector<std::string>{"gpu/TextEncoder.mlmodelc", "gpu/FmDecoder.mlmodelc"}));
    EXPECT_EQ(unitsOf(store->textEncoder()), MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(unitsOf(store->fmDecoder()), MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(store->tokenizer()->padId(), 0);
    EXPECT_EQ(store->repoDirectory(), rig.repoDir());

    // Loaded once: a second call opens nothing.
    store->loadIfNeeded();
    EXPECT_EQ(rig.opened.size(), 2u);
}

TEST(LuxTtsModelStore, ChoosesComputeUnitsByVariantUnlessOverridden) {
    struct Case {
        std::string variant;
        std::optional<MLComputeUnits> override;
        MLComputeUnits eager, vocoder;
    };
    // The ane variant moves only the two eager models to the Neural Engine; its vocoders stay on
    // CPU and GPU. An override replaces the choice for eager models and vocoders alike.
    const Case cases[] = {
        {"gpu", std::nullopt, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU},
        {"ane", std::nullopt, MLComputeUnits::cpuAndNeuralEngine, MLComputeUnits::cpuAndGPU},
        {"ane", MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly},
    };
    StoreRig rig;
    for (const auto &c : cases) {
        auto store = rig.store(c.variant, c.override);
        store->loadIfNeeded();
        // The rig is shared by the three cases, so the list keeps growing. Just after loadIfNeeded
        // its last two entries are the encoder and the decoder: in the second case it holds 4 + 2
        // paths and index 4 is the encoder. This has to be read before the vocoder calls below add
        // more.
        EXPECT_EQ(rig.opened[rig.opened.size() - 2], c.variant + "/TextEncoder.mlmodelc");
        EXPECT_EQ(unitsOf(store->textEncoder()), c.eager) << c.variant;
        EXPECT_EQ(unitsOf(store->fmDecoder()), c.eager) << c.variant;
        EXPECT_EQ(unitsOf(store->vocoder(282)), c.vocoder) << c.variant;
        EXPECT_EQ(unitsOf(store->vocoder(555)), c.vocoder) << c.variant;
    }
}

TEST(LuxTtsModelStore, LoadsOneVocoderPerBucketValueOnFirstUse) {
    StoreRig rig;
    auto store = rig.store("gpu");
    // A store that was never loaded refuses vocoders as well, although they are opened on demand.
    EXPECT_EQ(testing::errorOf([&] { store->vocoder(282); }), LuxTtsError::notInitialized().what());
    store->loadIfNeeded();
    // Drops the two eager paths so that the list below holds vocoders alone.
    rig.opened.clear();

    const auto first = store->vocoder(282);
    EXPECT_EQ(store->vocoder(282), first);
    // A request of 300 frames does not fit 282 and gets the 555 model, as its mel input shape
    // confirms further down.
    const auto other = store->vocoder(300);
    EXPECT_EQ(store->vocoder(300), other);
    EXPECT_EQ(rig.opened, (std::vector<std::string>{"vocoder/Vocoder282.mlmodelc", "vocoder/Vocoder555.mlmodelc"}));
    EXPECT_EQ(other->modelDescription().inputDescriptionsByName.at("mel").multiArrayConstraint->shape,
              (std::vector<std::int64_t>{1, 100, 555}));

    // Unloaded: the eager models are gone until the next load, the vocoders load again.
    store->unload();
    for (const auto &access : std::vector<std::function<void()>>{
             [&] { store->textEncoder(); }, [&] { store->fmDecoder(); }, [&] { store->tokenizer(); }})
        EXPECT_EQ(testing::errorOf(access), LuxTtsError::notInitialized().what());
    // Unlike at the top of this test, no loadIfNeeded comes before this call: a store that has
    // loaded once still serves vocoders after unload, but opens the file afresh. That adds a third
    // path to the two from before.
    store->vocoder(282);
    EXPECT_EQ(rig.opened.back(), "vocoder/Vocoder282.mlmodelc");
    EXPECT_EQ(rig.opened.size(), 3u);
}

TEST(LuxTtsModelStore, RefusesVariantsOutsideTheTwoFolders) {
    StoreRig rig;
    // A variant folder outside the repository that holds a complete copy must still not be used.
    ttsstandins::writeLuxTtsRepository(rig.models / "x");
    // These names resemble a usable folder without being one of the two accepted words. "../x/gpu"
    // resolves to the complete copy made above, and "gpu/" names the real folder, so the match
    // must be on the exact string and not on whether the path exists.
    for (const std::string variant : {"../x/gpu", "../gpu", "GPU", "", "gpu/"}) {
        auto store = rig.store(variant);
        EXPECT_EQ(testing::errorOf([&] { store->loadIfNeeded(); }),
                  "LuxTTS model file not found: variant '" + variant + "' (the model variants are gpu and ane)");
    }
    // The refusal comes before any model is opened.
    EXPECT_TRUE(rig.opened.empty());
}

TEST(LuxTtsModelStore, ReportsMissingDamagedAndUnreadableFiles) {
    {
        StoreRig rig;
        // Vocoders open lazily, yet a missing one already matters in loadIfNeeded: the folder
        // counts as incomplete, the store turns to the download, and offline mode blocks it.
        fs::remove_all(rig.repoDir() / "vocoder" / "Vocoder555.mlmodelc");
        auto store = rig.store("gpu");
        EXPECT_EQ(testing::errorOf([&] { store->loadIfNeeded(); }),
                  "LuxTTS model download failed: Sonvale offline mode: download(" + Repo(Repo::luxtts).folderName() +
                      ") blocked");
    }
    {
        StoreRig rig;
        testing::writeFile(rig.repoDir() / "gpu" / "FmDecoder.mlmodelc" / "model.mil", "not a program");
        auto store = rig.store("gpu");
        const std::string error = testing::errorOf([&] { store->loadIfNeeded(); });
        // Only the prefix is compared, since the rest is the text of the underlying load error.
        EXPECT_EQ(error.rfind("LuxTTS model gpu/FmDecoder.mlmodelc failed to load: ", 0), 0u) << error;
        // The encoder had loaded before the decoder failed, but the store does not hand it out: a
        // load takes effect as a whole or not at all.
        EXPECT_EQ(testing::errorOf([&] { store->textEncoder(); }), LuxTtsError::notInitialized().what());
    }
    {
        StoreRig rig;
        // Overwrites the token table with one that has no entry for the pad symbol.
        testing::writeFile(rig.repoDir() / "tokens.txt", "a\t1\n");
        auto store = rig.store("gpu");
        const std::string noPad = "LuxTTS tokenizer failure: tokens.txt has no pad token '_'";
        EXPECT_EQ(testing::errorOf([&] { store->loadIfNeeded(); }), noPad);
        // Still not loaded: the next call tries again instead of reporting success without a table.
        EXPECT_EQ(testing::errorOf([&] { store->loadIfNeeded(); }), noPad);
        EXPECT_EQ(testing::errorOf([&] { store->textEncoder(); }), LuxTtsError::notInitialized().what());
    }
}

} // namespace
} // namespace sonvale

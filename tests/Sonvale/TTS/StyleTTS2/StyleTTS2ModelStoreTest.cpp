/*
 * Checks how a model store fetches, opens, caches and drops the StyleTTS2 stages, using real
 * folders under a temporary home and a hub double in place of the network. Tests seed bundles on
 * disk, publish them on the hub, or both, then drive a store whose injected loader writes each
 * folder name to a shared list before opening it. That list, the captured log and the hub's
 * request count show which work took place and in what order. Default stages come from
 * loadIfNeeded, while larger token counts pull in bucket stages on demand.
 */
#include "Sonvale/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "StyleTTS2HubFixture.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/ErrorText.hpp"
#include "support/FileContents.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {
namespace styletts2_model_store_test {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using testing::errorOf;
using Store = StyleTTS2ModelStore;

// A store on a models root under the temporary home whose loader records every folder it opens.
class StyleTTS2Store : public testing::StyleTTS2HubTest {
protected:
    fs::path root() const { return home / "models"; }
    fs::path engine() const { return root() / "styletts2"; }

    // Puts every required stage on disk, so loadIfNeeded finds a full engine folder. Calling it
    // again repairs a folder that a test has damaged, which the retry test relies on.
    void seedDefaults() {
        const auto &names = ModelNames::StyleTTS2::requiredModels();
        seed(root(), "styletts2", {names.begin(), names.end()});
    }

    // The loader captures the fixture, so a store must not outlive the test body. Stores made in
    // the same test append to the same list.
    std::unique_ptr<Store> store(MLComputeUnits units = MLComputeUnits::all) {
        return std::make_unique<Store>(root(), units,
                                       [this](const fs::path &folder, const platform::ml::MLModelConfiguration &c) {
                                           // Recorded before the load, so a folder whose load
                                           // throws is still listed.
                                           opened.push_back(folder.filename().string());
                                           return platform::ml::MLModel::load(folder, c);
                                       });
    }

    std::vector<std::string> opened;
};

// Plain concatenation, so the argument may be a bundle, a file inside one, or a bare prefix such
// as "bert_fp16_t" that covers the buckets of every size.
std::string stagePath(const std::string &path) {
    return testing::styleTTS2HubFolder() + "/" + path;
}

MLComputeUnits unitsOf(const Store::ModelPointer &model) {
    return model->configuration().computeUnits;
}

TEST(StyleTTS2StoreBuckets, ResolvesTheSmallestBucketThatHoldsTheCount) {
    // Both sides of each edge are covered: 64 still fits the 64 bucket, 65 moves to 128, and 129
    // to 256. 57 and 58 give the same answer here, since the switch from default stage to bucket
    // is made in bertModel and samplerModel.
    const std::pair<int, int> cases[] = {{1, 64},   {10, 64},   {57, 64},   {58, 64},  {64, 64},
                                         {65, 128}, {128, 128}, {129, 256}, {256, 256}};
    for (const auto &[count, bucket] : cases)
        EXPECT_EQ(Store::resolveBucket(count), bucket) << count;
    EXPECT_EQ(errorOf([] { Store::resolveBucket(257); }),
              "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
}

TEST_F(StyleTTS2Store, LoadsTheEightStagesInOrderWithTheirComputeUnits) {
    seedDefaults();
    // Asking for cpuAndGPU tells the stages that follow the caller from those with fixed units:
    // below, only the reference encoder reports cpuAndGPU.
    auto loaded = store(MLComputeUnits::cpuAndGPU);
    loaded->loadIfNeeded();
    EXPECT_EQ(opened, (std::vector<std::string>{"text_encoder_fp16.mlmodelc", "bert_fp16.mlmodelc",
                                                "ref_encoder_fp16.mlmodelc", "fused_diffusion_sampler_fp16.mlmodelc",
                                                "duration_predictor_fp16.mlmodelc", "fused_f0n_har_source.mlmodelc",
                                                "decoder_pre_fp16.mlmodelc", "decoder_upsample_fp16.mlmodelc"}));
    EXPECT_EQ(unitsOf(loaded->textEncoder()), MLComputeUnits::cpuOnly);
    EXPECT_EQ(unitsOf(loaded->bert()), MLComputeUnits::all);
    EXPECT_EQ(unitsOf(loaded->refEncoder()), MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(unitsOf(loaded->fusedDiffusionSampler()), MLComputeUnits::all);
    EXPECT_EQ(unitsOf(loaded->durationPredictor()), MLComputeUnits::cpuOnly);
    EXPECT_EQ(unitsOf(loaded->fusedF0nHarSource()), MLComputeUnits::cpuOnly);
    EXPECT_EQ(unitsOf(loaded->decoderPre()), MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(unitsOf(loaded->decoderUpsample()), MLComputeUnits::cpuOnly);
    EXPECT_EQ(loaded->repoDir(), engine());
    EXPECT_TRUE(logs.contains("Loading StyleTTS2 CoreML models from " + engine().string() + "\u2026"));
    EXPECT_TRUE(logs.contains("Loaded decoder_upsample_fp16.mlmodelc"));
    EXPECT_TRUE(logs.containsFragment("StyleTTS2 default models loaded in "));

    // Loaded once: a second call neither opens nor logs anything.
    logs.clear();
    loaded->loadIfNeeded();
    EXPECT_EQ(opened.size(), 8u);
    EXPECT_TRUE(messages("StyleTTS2ModelStore").empty());
}

TEST_F(StyleTTS2Store, CpuOnlyStoresLoadEveryStageAndBucketOnTheCpu) {
    seedDefaults();
    // A count of 100 resolves to the 128 bucket, so these two bundles must be on disk for the
    // bucket checks below.
    seed(root(), "styletts2", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"});
    auto loaded = store(MLComputeUnits::cpuOnly);
    loaded->loadIfNeeded();
    for (const auto &model : {loaded->bert(), loaded->refEncoder(), loaded->decoderPre(), loaded->bertModel(100),
                              loaded->samplerModel(100)})
        EXPECT_EQ(unitsOf(model), MLComputeUnits::cpuOnly);

    // A second store on the same root reuses the seeded folders. Its bucket encoder reports all
    // rather than the requested cpuAndNeuralEngine, as the default one does; only a cpuOnly
    // request overrides that.
    auto all = store(MLComputeUnits::cpuAndNeuralEngine);
    all->loadIfNeeded();
    EXPECT_EQ(unitsOf(all->bertModel(128)), MLComputeUnits::all);
}

TEST_F(StyleTTS2Store, BucketStagesAreFetchedAndLoadedOnFirstNeed) {
    publish({stagePath("bert_fp16_t"), stagePath("fused_diffusion_sampler_fp16_t")});
    seedDefaults();
    auto loaded = store();
    loaded->loadIfNeeded();
    // Forgets the eight default loads, so the list holds bucket loads only from here on.
    opened.clear();

    // Up to 57 ids: the default stages, no bucket.
    EXPECT_EQ(loaded->bertModel(57), loaded->bert());
    EXPECT_EQ(loaded->samplerModel(10), loaded->fusedDiffusionSampler());
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(fs::exists(engine() / "bert_fp16_t64.mlmodelc"));

    const auto bert64 = loaded->bertModel(58);
    EXPECT_TRUE(logs.contains("Fetching StyleTTS2 bucket T=64 (2 bundles)"));
    EXPECT_EQ(opened, std::vector<std::string>{"bert_fp16_t64.mlmodelc"});
    // 58 and 64 share a bucket, so the model opened for the first must come back as the same
    // object.
    EXPECT_EQ(loaded->bertModel(64), bert64);
    // The sampler of the same bucket was fetched with it: loaded now without a fetch.
    const auto requests = hub.requestCount();
    loaded->samplerModel(60);
    EXPECT_EQ(hub.requestCount(), requests);
    EXPECT_EQ(opened.back(), "fused_diffusion_sampler_fp16_t64.mlmodelc");

    loaded->bertModel(65);
    EXPECT_EQ(opened.back(), "bert_fp16_t128.mlmodelc");
    loaded->samplerModel(256);
    EXPECT_EQ(opened.back(), "fused_diffusion_sampler_fp16_t256.mlmodelc");
    EXPECT_EQ(errorOf([&] { loaded->bertModel(257); }),
              "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
    // The four are the 64 and 128 encoders and the 64 and 256 samplers. The refused count of 257
    // never reached the loader.
    EXPECT_EQ(opened.size(), 4u);

    // Unloading drops the buckets too; the engine folder stays known, so they load again from disk.
    loaded->unload();
    EXPECT_EQ(errorOf([&] { loaded->textEncoder(); }),
              "StyleTTS2 manager has not been initialized. Call initialize() first.");
    EXPECT_EQ(loaded->repoDir(), engine());
    // Works without another loadIfNeeded. The last folder opened before unloading was the 256
    // sampler, so the next check passes only if the encoder is really opened again.
    loaded->bertModel(64);
    EXPECT_EQ(opened.back(), "bert_fp16_t64.mlmodelc");
}

TEST_F(StyleTTS2Store, NothingLoadedAnswersNotInitialized) {
    auto empty = store();
    // The counts 20 and 100 take both paths, default stage and bucket, and neither may start a
    // fetch before the engine folder is known.
    for (const auto &ask : std::vector<std::function<void()>>{
             [&] { empty->textEncoder(); }, [&] { empty->decoderUpsample(); }, [&] { empty->repoDir(); },
             [&] { empty->bertModel(20); }, [&] { empty->samplerModel(100); }})
        EXPECT_EQ(errorOf(ask), "StyleTTS2 manager has not been initialized. Call initialize() first.");
}

TEST_F(StyleTTS2Store, AFailedLoadKeepsNothingAndIsRetried) {
    seedDefaults();
    fs::remove_all(engine() / "decoder_pre_fp16.mlmodelc");
    publish({stagePath("decoder_pre_fp16.mlmodelc")});
    // The bundle is listed on the hub but one of its files answers 404, so the failure comes in
    // the download, before a stage is opened.
    hub.fail(stagePath("decoder_pre_fp16.mlmodelc/model.mil"), 404);
    auto loaded = store();
    const auto failure = errorOf([&] { loaded->loadIfNeeded(); });
    EXPECT_EQ(failure.rfind("StyleTTS2 download failed: ", 0), 0u) << failure;

    // The folder is complete but a stage is not a model: corrupted, naming only the file.
    seedDefaults();
    // This is the sixth stage in load order, so five have already opened when it fails.
    testing::writeFile(engine() / "fused_f0n_har_source.mlmodelc" / "model.mil", "not a program");
    EXPECT_EQ(errorOf([&] {
                  loaded->loadIfNeeded();
              }).rfind("StyleTTS2 model appears corrupted: fused_f0n_har_source.mlmodelc (", 0),
              0u);
    // Stages loaded before the failure are not kept.
    EXPECT_EQ(errorOf([&] { loaded->textEncoder(); }),
              "StyleTTS2 manager has not been initialized. Call initialize() first.");

    seedDefaults();
    // The same store object recovers after two different failures, so neither may leave state
    // behind that blocks a later load.
    loaded->loadIfNeeded();
    EXPECT_NO_THROW(loaded->decoderUpsample());
}

TEST_F(StyleTTS2Store, AStageMissingAfterTheDownloadCheckIsNamed) {
    seedDefaults();
    // The loader removes the decoder front as the stages before it load, as if it vanished meanwhile.
    auto loaded = std::make_unique<Store>(root(), MLComputeUnits::all,
                                          [this](const fs::path &folder, const platform::ml::MLModelConfiguration &c) {
                                              // Deleting at the sixth stage leaves the seventh
                                              // missing after the folder was found complete, which
                                              // gives the not-found error instead of a new
                                              // download.
                                              if (folder.filename() == "fused_f0n_har_source.mlmodelc")
                                                  fs::remove_all(engine() / "decoder_pre_fp16.mlmodelc");
                                              return platform::ml::MLModel::load(folder, c);
                                          });
    EXPECT_EQ(errorOf([&] { loaded->loadIfNeeded(); }), "StyleTTS2 model file not found: decoder_pre_fp16.mlmodelc");
    const auto loadedLines = logs.messages();
    // The trailing space in "Loaded " keeps the opening "Loading" line out of the count. Six
    // stages precede the missing one.
    EXPECT_EQ(std::count_if(loadedLines.begin(), loadedLines.end(),
                            [](const std::string &line) { return line.rfind("Loaded ", 0) == 0; }),
              6);
    EXPECT_EQ(errorOf([&] { loaded->bert(); }), "StyleTTS2 manager has not been initialized. Call initialize() first.");
}

} // namespace styletts2_model_store_test
} // namespace
} // namespace sonvale

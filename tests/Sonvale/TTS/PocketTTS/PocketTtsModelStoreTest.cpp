/*
 * Checks which bundles the store opens for each placement, with which compute units, and what it
 * keeps afterwards. The rig lays out a temporary folder, and its loader notes each bundle it is
 * asked for and answers with a scripted model chosen by the bundle's name. A test builds a store
 * from the rig, may look at the errors given before loading, calls loadIfNeeded and then compares
 * the record, keys, logs or voices. The store's loader points back to the rig, so the rig has to
 * outlive the store.
 */
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "FakeModelHub.hpp"
#include "Sonvale/Download/DownloadTestSupport.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsCacheReserve.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "support/FileContents.hpp"
#include "support/HostileFiles.hpp"
#include "support/LogCapture.hpp"
#include "support/PocketTtsFixtures.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace sonvale {
namespace {
namespace pocket_tts_model_store_test {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;
using testing::ScriptedModel;
using Placement = PocketTtsModelPlacement;
using Language = PocketTtsLanguage;

const std::vector<std::int64_t> kCache{2, 1, 512, 16, 64};

// Layer i gives new_cache_(2i + 1) and var_i. With flow set, two more outputs stand in for the
// flow model's results; they are told apart by shape, so 'logit' serves as well as any other name.
std::vector<ScriptedModel::Feature> layerOutputs(std::int64_t layers, bool flow) {
    std::vector<ScriptedModel::Feature> outputs;
    for (std::int64_t i = 0; i < layers; ++i) {
        outputs.push_back({"new_cache_" + std::to_string(2 * i + 1), kCache});
        outputs.push_back({"var_" + std::to_string(i), {1}});
    }
    if (flow) {
        outputs.push_back({"hidden", {1, 1, 1024}});
        outputs.push_back({"logit", {1, 1, 1}});
    }
    return outputs;
}

// A store over a temporary cache root whose language folder already holds the pack, with a loader that
// records what it opens and answers scripted models shaped like the real ones.
struct StoreRig {
    // One entry per loader call, in call order. The function is set for bundles that hold several,
    // such as the state model.
    struct Opened {
        std::string bundle;
        MLComputeUnits units;
        std::optional<std::string> function;
    };

    testing::TemporaryDirectory home;
    testing::FakeModelHub hub{Repo::pocketTts, "main"};
    // Takes its address from hub, so it must be declared after it; it is then also destroyed
    // before it.
    testing::ScopedHub scope{hub.baseURL()};
    std::vector<Opened> opened;
    std::int64_t condLayers = -1; // -1: the language's own count
    Language language;

    // The bundles are empty folders. Their presence is all that is needed, because the rig's
    // loader looks at the folder name and never at the content.
    explicit StoreRig(Language pack, const std::set<std::string> &bundles) : language(pack) {
        for (const auto &bundle : bundles)
            fs::create_directories(languageRoot() / bundle);
        // The 4 gives a text embedding table of 4 * 1024 values, which the retry test checks.
        testing::writeConstantsFolder(languageRoot(), testing::SentencePieceModelFile().piece("\u2581", -1.0f).bytes(),
                                      4, true);
    }

    fs::path repository() const { return PocketTtsResourceDownloader::repositoryFolder(home.path()); }
    fs::path languageRoot() const { return repository() / repoSubdirectory(language); }

    PocketTtsModelStore::ModelLoader loader() {
        // Captures the rig itself and not a copy, so a test can change condLayers between two
        // loads of the same store.
        return [this](const fs::path &folder, const MLModelConfiguration &configuration) {
            const std::string bundle = folder.filename().string();
            opened.push_back({bundle, configuration.computeUnits, configuration.functionName});
            // The override touches only the cond_prefill bundles; the flowlm ones keep the
            // language's own layer count.
            const std::int64_t layers = condLayers >= 0 ? condLayers : transformerLayers(language);
            std::vector<ScriptedModel::Feature> inputs, outputs;
            // The prefixes also cover the _ane and v2 variants. Names that match no branch, such
            // as the flow decoder, the state model and the Mimi encoder, get an empty description.
            if (bundle.starts_with("cond_prefill"))
                outputs = layerOutputs(layers, false);
            else if (bundle.starts_with("flowlm"))
                outputs = layerOutputs(transformerLayers(language), true);
            else if (bundle == "mimi_decoder.mlmodelc")
                inputs = {{"latent", {1, 32}}}, outputs = {{"audio", {1, 1, 1920}}};
            auto model = std::make_shared<
                ScriptedModel>(ScriptedModel::describe(inputs, outputs), [](const ScriptedModel::Arrays &,
                                                                            std::size_t) {
                // Each scripted model answers with the same 130 rows of 1024 values. Column k
                // holds k / 1024, so index 512 is exactly 0.5, the value by which the cloning test
                // recognises untouched rows.
                platform::ml::MLMultiArray conditioning({1, 130, 1024}, platform::ml::MLMultiArrayDataType::float32);
                for (std::int64_t k = 0; k < conditioning.count(); ++k)
                    conditioning.data<float>()[k] = static_cast<float>(k % 1024) / 1024.0f;
                return ScriptedModel::Arrays{{"conditioning", conditioning}};
            });
            model->setConfiguration(configuration);
            return std::shared_ptr<const platform::ml::Model>(model);
        };
    }

    PocketTtsModelStore store(PocketTtsPrecision precision, Placement placement) {
        return PocketTtsModelStore(language, home.path(), precision, placement, PocketTtsComputeUnits::defaults(),
                                   loader());
    }
};

// Besides returning the text it checks the error's kind. A DiscoveryError is not caught here, so
// tests that expect one use their own try block.
template <typename Body> std::string notFound(Body body) {
    try {
        body();
    } catch (const PocketTTSError &error) {
        EXPECT_EQ(error.kind(), PocketTTSErrorCode::modelNotFound);
        return error.text();
    }
    return "(no failure)";
}

TEST(PocketTtsModelStore, EachPlacementLoadsItsOwnBundles) {
    using Opened = std::vector<std::pair<std::string, MLComputeUnits>>;
    struct Case {
        PocketTtsPrecision precision;
        Placement placement;
        Opened opened;
    };
    // The order within each list matters, because the record is compared as a sequence. At gpu
    // placement the precision changes only the flowlm bundle, and the state placement opens one
    // bundle twice, once for each of its functions.
    const std::vector<Case> cases{
        {PocketTtsPrecision::fp16,
         Placement::gpu,
         {{"cond_prefill.mlmodelc", MLComputeUnits::all},
          {"flowlm_step.mlmodelc", MLComputeUnits::all},
          {"flow_decoder_fused.mlmodelc", MLComputeUnits::all},
          {"mimi_decoder.mlmodelc", MLComputeUnits::cpuOnly}}},
        {PocketTtsPrecision::int8,
         Placement::gpu,
         {{"cond_prefill.mlmodelc", MLComputeUnits::all},
          {"flowlm_stepv2.mlmodelc", MLComputeUnits::all},
          {"flow_decoder_fused.mlmodelc", MLComputeUnits::all},
          {"mimi_decoder.mlmodelc", MLComputeUnits::cpuOnly}}},
        {PocketTtsPrecision::int8,
         Placement::ane,
         {{"cond_prefill_ane.mlmodelc", MLComputeUnits::all},
          {"flowlm_step_ane.mlmodelc", MLComputeUnits::cpuAndNeuralEngine},
          {"flow_decoder_fused.mlmodelc", MLComputeUnits::all},
          {"mimi_decoder.mlmodelc", MLComputeUnits::cpuOnly}}},
        {PocketTtsPrecision::fp16,
         Placement::aneState,
         {{"pocket_state.mlmodelc", MLComputeUnits::cpuAndNeuralEngine},
          {"pocket_state.mlmodelc", MLComputeUnits::cpuAndNeuralEngine},
          {"mimi_decoder.mlmodelc", MLComputeUnits::cpuOnly}}},
    };
    for (const auto &c : cases) {
        // Only the bundles required for this case exist on disk, so a placement cannot lean on
        // another one's files.
        StoreRig rig(Language::english, ModelNames::PocketTTS::requiredModels(c.precision, c.placement));
        testing::LogCapture logs;
        auto store = rig.store(c.precision, c.placement);
        store.loadIfNeeded();
        Opened opened;
        for (const auto &entry : rig.opened)
            opened.emplace_back(entry.bundle, entry.units);
        EXPECT_EQ(opened, c.opened) << rawValue(c.placement);
        EXPECT_TRUE(logs.contains("PocketTTS constants loaded"));
        EXPECT_EQ(store.repoDir(), rig.languageRoot());
        if (c.placement == Placement::aneState) {
            EXPECT_EQ(rig.opened[0].function, "prefill");
            EXPECT_EQ(rig.opened[1].function, "generate");
            EXPECT_TRUE(store.stateModels().prefill && store.stateModels().generate);
            // The state placement has no separate conditioner or flow step, so those getters must
            // fail with an error and not hand out a null model.
            EXPECT_EQ(notFound([&] { store.condStep(); }), "PocketTTS cond_step model not loaded");
            EXPECT_EQ(notFound([&] { store.flowLMStepLayerKeys(); }),
                      "PocketTTS flowlm_step layer keys not discovered");
            EXPECT_FALSE(store.hasCondPrefill());
            // An empty result from take() is how the reserve says that it holds nothing.
            EXPECT_TRUE(store.cacheReserve()->take().caches.empty());
            EXPECT_TRUE(logs.contains("Loaded pocket_state.mlmodelc (functions: prefill, generate; "
                                      "computeUnits=cpuAndNeuralEngine)"));
        } else {
            // The same model object serves both roles, and so do the keys discovered from it.
            EXPECT_EQ(store.condStep(), store.condPrefill());
            EXPECT_TRUE(store.hasCondPrefill());
            EXPECT_EQ(store.condStepLayerKeys().cacheKeys.size(), 6u);
            EXPECT_EQ(store.condPrefillStepLayerKeys(), store.condStepLayerKeys());
            // Only the ane placement keeps a second list of cache keys; the same split shows in
            // the reserved caches below.
            EXPECT_EQ(store.flowLMStepLayerKeys().vCacheKeys.has_value(), c.placement == Placement::ane);
            EXPECT_EQ(notFound([&] { store.stateModels(); }), "PocketTTS state models not loaded");
            // A cache of the conditioner's layout is kept for the first synthesis, and only one.
            const auto kept = store.cacheReserve()->take();
            EXPECT_EQ(kept.caches.size(), 6u);
            EXPECT_EQ(kept.vCaches.has_value(), c.placement == Placement::ane);
            EXPECT_TRUE(store.cacheReserve()->take().caches.empty());
            store.cacheReserve()->giveBack(kept);
            // The reserve already holds the state given back just before, so this second one must
            // be dropped. The storage check that follows proves that the first was kept.
            store.cacheReserve()->giveBack(PocketTtsSynthesizer::emptyKVCacheState(6, false));
            EXPECT_TRUE(store.cacheReserve()->take().caches[0].sharesStorageWith(kept.caches[0]));
            // Entry 1 of the list is the flowlm bundle in the three placements that reach this
            // branch.
            EXPECT_TRUE(logs.contains("Loaded " + c.opened[1].first +
                                      " (computeUnits=" + pocketTtsLabel(c.opened[1].second) + ")"));
        }
        EXPECT_EQ(store.mimiDecoderKeys().audioOutput, "audio");
        // Loaded once: a second call opens nothing.
        store.loadIfNeeded();
        EXPECT_EQ(rig.opened.size(), c.opened.size());
    }
}

TEST(PocketTtsModelStore, AFailedDiscoveryLeavesTheStoreRetryable) {
    StoreRig rig(Language::german24L, ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::fp16, Placement::gpu));
    // The German pack expects 24 layers, while the scripted conditioner now offers only 6, so
    // discovery fails after the bundle has been opened.
    rig.condLayers = 6;
    auto store = rig.store(PocketTtsPrecision::fp16, Placement::gpu);
    EXPECT_EQ(notFound([&] { store.condStep(); }), "PocketTTS cond_step model not loaded");
    try {
        store.loadIfNeeded();
        ADD_FAILURE();
    } catch (const PocketTtsLayerKeys::DiscoveryError &error) {
        EXPECT_EQ(std::string(error.what()),
                  "PocketTTS layer-key discovery on cond_prefill: expected 24 cache outputs, found 6");
    }
    // A failed load must publish nothing: models and constants still answer as if loadIfNeeded had
    // not been called.
    EXPECT_EQ(notFound([&] { store.condStep(); }), "PocketTTS cond_step model not loaded");
    EXPECT_EQ(notFound([&] { store.constants(); }), "PocketTTS constants not loaded");
    // Restores the language's own count; the same store must then load fully, with no trace of the
    // failed attempt.
    rig.condLayers = -1;
    store.loadIfNeeded();
    EXPECT_EQ(store.condStepLayerKeys().cacheKeys.size(), 24u);
    EXPECT_EQ(store.constants().textEmbedTable.size(), 4u * 1024);
}

TEST(PocketTtsModelStore, OlderPlatformsRefuseTheStatefulPlacement) {
    StoreRig rig(Language::english,
                 ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::fp16, Placement::aneState));
    auto store = rig.store(PocketTtsPrecision::fp16, Placement::aneState);
    // This setting is static and not tied to one store, so it has to be cleared again below or it
    // would carry over into later tests.
    PocketTtsModelStore::setPlatformMajorVersion(14);
    try {
        store.loadIfNeeded();
        ADD_FAILURE();
    } catch (const PocketTTSError &error) {
        EXPECT_EQ(error.text(), "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and "
                                "multifunction CoreML models).");
    }
    PocketTtsModelStore::setPlatformMajorVersion(std::nullopt);
    // The refusal comes before the first bundle is opened.
    EXPECT_TRUE(rig.opened.empty());
    store.loadIfNeeded();
    // Prefill, generate and the Mimi decoder make three.
    EXPECT_EQ(rig.opened.size(), 3u);
}

TEST(PocketTtsModelStore, VoicesAreReadFromDiskOnce) {
    StoreRig rig(Language::english, ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::fp16, Placement::gpu));
    auto store = rig.store(PocketTtsPrecision::fp16, Placement::gpu);
    // Before loading there is no folder to look in, so the error names the repository and not the
    // voice.
    EXPECT_EQ(notFound([&] { store.voiceData("alba"); }), "PocketTTS repository not loaded");
    store.loadIfNeeded();
    const fs::path file = rig.languageRoot() / "constants_bin/alba.safetensors";
    // Written after loading, so the voice must be read when it is first asked for.
    testing::writeFile(file, testing::voiceSafetensors(2, std::vector<std::int64_t>(6, 2)));
    const auto first = store.voiceData("alba");
    // With the file gone, the second request can be met only from memory. The empty fetch list
    // shows that it was not downloaded again either.
    fs::remove(file);
    EXPECT_EQ(store.voiceData("alba"), first);
    EXPECT_TRUE(rig.hub.fetchedFiles().empty());
}

TEST(PocketTtsModelStore, CloningUsesTheProjectionOnlyWhenItsFilesFit) {
    StoreRig rig(Language::english, ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::fp16, Placement::gpu));
    auto store = rig.store(PocketTtsPrecision::fp16, Placement::gpu);
    EXPECT_FALSE(store.isMimiEncoderAvailable());
    // The encoder lies in the repository folder itself, shared by the languages, and not in the
    // language's own folder.
    fs::create_directories(rig.repository() / "mimi_encoderv2.mlmodelc");
    // A bundle on disk is not enough: cloning needs the encoder to be loaded and says which call
    // does that.
    EXPECT_EQ(notFound([&] { store.cloneVoice(std::vector<float>(24000)); }),
              "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    store.loadIfNeeded();
    EXPECT_TRUE(store.isMimiEncoderAvailable());
    store.loadMimiEncoderIfNeeded();
    EXPECT_EQ(rig.opened.back().bundle, "mimi_encoderv2.mlmodelc");
    EXPECT_EQ(rig.opened.back().units, MLComputeUnits::cpuAndGPU);

    // A projection file 4 bytes short: a warning, and the encoder's rows as they are.
    testing::writeFile(rig.repository() / "encoder_recover_pinv.bin", testing::rampFloats(32768, 0, 1e-5f));
    // 32768 floats take 131072 bytes; dropping the first four leaves the 131068 that the warning
    // reports.
    testing::writeFile(rig.languageRoot() / "constants_bin/speaker_proj_weight.bin",
                       testing::rampFloats(32768, 0, 1e-5f).substr(4));
    testing::LogCapture logs;
    const auto plain = store.cloneVoice(std::vector<float>(24000, 0.1f));
    EXPECT_TRUE(logs.contains("PocketTTS projection file speaker_proj_weight.bin has 131068 bytes, expected 131072; "
                              "ignoring."));
    // 13 agrees with 24000 samples at 1920 to a frame: 12.5, rounded up. The model's remaining
    // rows, out of 130, are not part of the prompt.
    EXPECT_EQ(plain.promptLength, 13);
    EXPECT_EQ(plain.audioPrompt[512], 0.5f);

    // A projection that is no regular file is not read, whatever it would give
    // (before a projection that fits is loaded and kept).
    fs::remove(rig.languageRoot() / "constants_bin/speaker_proj_weight.bin");
    testing::forEachHostileFile(
        rig.languageRoot() / "constants_bin", "speaker_proj_weight.bin", std::uintmax_t{1} << 32,
        [&](const fs::path &, testing::HostileFile kind) {
            // The value 0.5 shows that the row came through without a projection. The kind is
            // printed so that a failure tells which sort of file caused it.
            EXPECT_EQ(store.cloneVoice(std::vector<float>(24000, 0.1f)).audioPrompt[512], 0.5f)
                << testing::nameOf(kind);
        },
        testing::allHostileFiles(), testing::rampFloats(32768, 0, 1e-5f));

    testing::writeFile(rig.languageRoot() / "constants_bin/speaker_proj_weight.bin",
                       testing::rampFloats(32768, 0, 1e-5f));
    // Both files now have the right size, so the same audio gives as many rows but different
    // values. The store had kept nothing from the earlier attempts that would stop it from reading
    // the file now.
    const auto projected = store.cloneVoice(std::vector<float>(24000, 0.1f));
    EXPECT_EQ(projected.promptLength, 13);
    EXPECT_NE(projected.audioPrompt[512], 0.5f);
}

TEST(PocketTtsModelStore, ContextBindsTheStorePerThread) {
    // No bundles are needed, because this test binds the store without loading it.
    StoreRig rig(Language::english, {});
    auto store = rig.store(PocketTtsPrecision::fp16, Placement::gpu);
    EXPECT_EQ(PocketTtsSynthesizer::Context::modelStore(), nullptr);
    {
        PocketTtsSynthesizer::Context context(store);
        EXPECT_EQ(PocketTtsSynthesizer::Context::modelStore(), &store);
        // Starts as the store's address, so a null afterwards must have been written by the new
        // thread, which does not inherit the binding.
        PocketTtsModelStore *seen = &store;
        std::thread([&] { seen = PocketTtsSynthesizer::Context::modelStore(); }).join();
        EXPECT_EQ(seen, nullptr);
        // A thread sees the store once it makes a Context of its own. join() waits for the write
        // to 'seen', so reading it afterwards is no race.
        std::thread([&] {
            PocketTtsSynthesizer::Context handed(store);
            seen = PocketTtsSynthesizer::Context::modelStore();
        }).join();
        EXPECT_EQ(seen, &store);
    }
    // The binding ends with the Context's scope, and the pointer is null again as at the start.
    EXPECT_EQ(PocketTtsSynthesizer::Context::modelStore(), nullptr);
}

} // namespace pocket_tts_model_store_test
} // namespace
} // namespace sonvale

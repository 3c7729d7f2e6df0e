/*
 * Tests how the model store chooses, loads and drops models, and how the downloader fills the
 * folder they come from. The first fixture uses a scripted loader that records each opened model
 * with its compute units, so load order and reuse can be checked without real models. The second
 * serves tiny real models from a fake hub and points HOME at a temporary directory, so fetching,
 * caching and loading with the real runtime run end to end. In both, a store must complete
 * loadIfNeeded() before its models or the indexer path can be used, and unload() brings back the
 * not-initialized error.
 */
#include "Sonvale/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "FakeModelHub.hpp"
#include "Sonvale/Catalogue/ScopedEnvironment.hpp"
#include "Sonvale/Download/DownloadTestSupport.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "Sonvale/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3VoiceStyleData.hpp"
#include "Supertonic3ScriptedModels.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "support/ErrorText.hpp"
#include "support/FileContents.hpp"
#include "support/HostileFiles.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {
namespace supertonic3_model_store_test {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using testing::errorOf;
using VE = Supertonic3VectorEstimator;
using Q = Supertonic3Quantization;

// The stores are created by the tests and keep a loader that refers to models, so they must not
// outlive the fixture. folder is declared first because models is built from its path.
class Supertonic3Store : public ::testing::Test {
protected:
    // Writes the engine folder for the option before creating the store. This also writes tts.json
    // and the indexer again, so a test that wants its own configuration must write it after this
    // call.
    std::unique_ptr<Supertonic3ModelStore> store(VE option, MLComputeUnits units = MLComputeUnits::all) {
        models.writeEngineFolder(option.downloadVariant());
        return std::make_unique<Supertonic3ModelStore>(folder.path(), units, option, models.loader());
    }
    // Gives the names in the order in which they were opened, relative to the engine folder.
    std::vector<std::string> openedNames() const {
        std::vector<std::string> names;
        for (const auto &opened : models.opened)
            names.push_back(opened.name);
        return names;
    }

    testing::TemporaryDirectory folder;
    testing::Supertonic3ScriptedModels models{folder.path()};
    testing::LogCapture logs;
};

TEST_F(Supertonic3Store, PicksTheSmallestBucketLoadingEachOnce) {
    auto bucketed = store(VE::aneBucketed(Q::int4));
    bucketed->loadIfNeeded();
    // The lengths sit on the bucket edges: 128 still fits the first bucket and 129 moves up to
    // 256. The final 5 returns to the 128 bucket, which must be reused and not opened again.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{1, 128}, {128, 128}, {129, 256}, {512, 512}, {5, 128}};
    for (const auto &[length, padded] : cases)
        EXPECT_EQ(bucketed->vectorEstimator(length).paddedLength, padded) << length;
    // One past the largest bucket: there is nothing to pad to, so the store refuses rather than
    // cutting the latent.
    EXPECT_EQ(errorOf([&] { bucketed->vectorEstimator(513); }),
              "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE bucket 512; use a "
              "dynamic VectorEstimator");
    // The three shared models come first, then one entry per bucket although five lengths were
    // asked for.
    EXPECT_EQ(openedNames(),
              (std::vector<std::string>{"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc",
                                        "VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc",
                                        "VectorEstimatorVariants/VectorEstimator_L256_int4.mlmodelc",
                                        "VectorEstimatorVariants/VectorEstimator_L512_int4.mlmodelc"}));
    // The store was given all units. The shared models keep them, while the bucketed estimators
    // are opened for the CPU and Neural Engine. The prefix also matches the
    // VectorEstimatorVariants folder in their names.
    for (const auto &opened : models.opened)
        EXPECT_EQ(opened.units,
                  opened.name.starts_with("VectorEstimator") ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all)
            << opened.name;
    bucketed->unload();
    EXPECT_EQ(errorOf([&] { bucketed->vectorEstimator(1); }),
              "Supertonic3 manager has not been initialized. Call initialize() first.");
}

TEST_F(Supertonic3Store, LoadsOneDynamicEstimatorWithItsComputeUnits) {
    struct Case {
        VE option;
        MLComputeUnits units;
        std::string file;
        MLComputeUnits estimatorUnits;
    };
    // With all units the dynamic estimator is opened for the CPU and GPU. The narrower choices,
    // cpuOnly and cpuAndNeuralEngine, are passed on unchanged.
    const Case cases[] = {
        {VE::dynamic(Q::int8), MLComputeUnits::all, "VectorEstimatorVariants/VectorEstimator_int8.mlmodelc",
         MLComputeUnits::cpuAndGPU},
        {VE::dynamic(Q::int6), MLComputeUnits::cpuOnly, "VectorEstimatorVariants/VectorEstimator_int6.mlmodelc",
         MLComputeUnits::cpuOnly},
        {VE::fp16Dynamic(), MLComputeUnits::cpuAndNeuralEngine, "VectorEstimator.mlmodelc",
         MLComputeUnits::cpuAndNeuralEngine},
    };
    for (const auto &c : cases) {
        // The record is shared by the cases, so it is emptied to make the count of 4 below belong
        // to this store alone.
        models.opened.clear();
        auto dynamic = store(c.option, c.units);
        dynamic->loadIfNeeded();
        // Three shared models and one estimator. The estimator is opened last, which is why back()
        // is the estimator and front() a shared model.
        ASSERT_EQ(models.opened.size(), 4u);
        EXPECT_EQ(models.opened.back().name, c.file);
        EXPECT_EQ(models.opened.back().units, c.estimatorUnits);
        EXPECT_EQ(models.opened.front().units, c.units);
        // A dynamic estimator needs no padding, so the padded length equals the requested one,
        // even beyond the largest bucket of 512.
        EXPECT_EQ(dynamic->vectorEstimator(1000).paddedLength, 1000);
        dynamic->unload();
        EXPECT_THROW(dynamic->vectorEstimator(1000), Supertonic3Error);
        EXPECT_THROW(dynamic->textEncoder(), Supertonic3Error);
    }
    // A CPU-only store loads its buckets on the CPU as well.
    models.opened.clear();
    auto cpu = store(VE::aneBucketed(Q::int8), MLComputeUnits::cpuOnly);
    cpu->loadIfNeeded();
    // 300 is above 256, so the 512 bucket is chosen.
    cpu->vectorEstimator(300);
    EXPECT_EQ(models.opened.back().name, "VectorEstimatorVariants/VectorEstimator_L512_int8.mlmodelc");
    EXPECT_EQ(models.opened.back().units, MLComputeUnits::cpuOnly);
}

TEST_F(Supertonic3Store, ReadsTheConfigurationLeniently) {
    auto reader = store(VE::dynamic(Q::int8));
    EXPECT_EQ(errorOf([&] { reader->unicodeIndexerURL(); }),
              "Supertonic3 manager has not been initialized. Call initialize() first.");
    // Written after store(), which had put the default tts.json in place, and before the load that
    // reads it.
    testing::writeFile(models.engineFolder() / "tts.json",
                       R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4,)"
                       R"( "latent_dim": 8}})");
    reader->loadIfNeeded();
    EXPECT_EQ(reader->config(), (Supertonic3Config{{24000, 256}, {4, 8}}));
    EXPECT_EQ(reader->unicodeIndexerURL(), models.engineFolder() / "unicode_indexer.json");

    auto lenient = store(VE::dynamic(Q::int8));
    // latent_dim is left out. One absent field makes the whole configuration fall back to the
    // defaults, so the 24000 and 256 given here are not kept, and the load itself still succeeds
    // with a warning.
    testing::writeFile(
        models.engineFolder() / "tts.json",
        R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4}})");
    lenient->loadIfNeeded();
    EXPECT_EQ(lenient->config(), Supertonic3Config::defaults());
    EXPECT_TRUE(logs.containsFragment("Failed to decode tts.json ("));
    EXPECT_TRUE(logs.containsFragment("); using compile-time defaults"));
}

// Such a configuration is never read (the FIFO is fed a good one, which a reader that opens it would
// take): the defaults hold and the warning names the file.
TEST_F(Supertonic3Store, AConfigurationThatIsNoRegularFileIsNotRead) {
    models.writeEngineFolder(VE::dynamic(Q::int8).downloadVariant());
    // The oversized file is one byte more than 1 MiB. The last argument is a well-formed
    // configuration with values of its own, so a store that took it would not report the defaults.
    testing::forEachHostileFile(
        models.engineFolder(), "tts.json", (1u << 20) + 1,
        [&](const std::filesystem::path &, testing::HostileFile kind) {
            // Hides the fixture's capture on purpose of scope: with a fresh one per kind, a
            // warning from an earlier file cannot satisfy the checks for this one.
            testing::LogCapture logs;
            Supertonic3ModelStore reader(folder.path(), MLComputeUnits::all, VE::dynamic(Q::int8), models.loader());
            reader.loadIfNeeded();
            EXPECT_EQ(reader.config(), Supertonic3Config::defaults());
            // An empty file can be opened and fails later, in decoding, so its warning lacks the
            // "cannot open" part that the other kinds produce.
            EXPECT_TRUE(logs.containsFragment(kind == testing::HostileFile::empty
                                                  ? "Failed to decode tts.json ("
                                                  : "Failed to decode tts.json (cannot open "));
        },
        {testing::HostileFile::fifo, testing::HostileFile::devZeroLink, testing::HostileFile::folder,
         testing::HostileFile::empty, testing::HostileFile::oversized},
        R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256}, "ttl": {"chunk_compress_factor": 4,)"
        R"( "latent_dim": 8}})");
}

TEST_F(Supertonic3Store, AFailedLoadKeepsNothingAndTheNextStartsOver) {
    auto partial = store(VE::dynamic(Q::int8));
    // The text encoder and duration predictor are opened before the vocoder, so the failure comes
    // when part of the set is already loaded.
    models.failingFile = "Vocoder.mlmodelc";
    EXPECT_EQ(errorOf([&] { partial->loadIfNeeded(); }),
              "Supertonic3 model appears corrupted: Vocoder.mlmodelc (unreadable weights)");
    EXPECT_FALSE(partial->isLoaded());
    // The text encoder had loaded without trouble but must be dropped with the rest, so that
    // callers never see a partly loaded store.
    EXPECT_THROW(partial->textEncoder(), Supertonic3Error);
    models.failingFile.clear();
    models.opened.clear();
    partial->loadIfNeeded();
    EXPECT_TRUE(partial->isLoaded());
    // All four models are opened again; a store that had kept the earlier ones would open fewer.
    EXPECT_EQ(models.opened.size(), 4u);
    EXPECT_NE(partial->vocoder(), nullptr);
}

// The files of a tiny loadable model standing in for any compiled model the hub serves, by path inside
// the model folder.
const std::map<std::string, std::string> &tinyModelFiles() {
    // Built once, on first use, and then shared by the tests. The contents are held in memory
    // because the scratch folder is deleted when the lambda returns.
    static const std::map<std::string, std::string> files = [] {
        testing::TemporaryDirectory scratch;
        using namespace platform::ml::writer;
        // The model has one operation: it doubles a single float.
        ModelWriter model;
        model.input("x", DType::fp32, {1})
            .op("mul", {{"x", ref("x")}, {"y", f32(2)}}, {{"y", DType::fp32, {1}}})
            .output("y")
            .write(scratch / "m.mlmodelc");
        std::map<std::string, std::string> read;
        // Keys are paths relative to the model folder with forward slashes, so publishModels() can
        // append them to a model name to form a hub path.
        for (const auto &entry : fs::recursive_directory_iterator(scratch / "m.mlmodelc"))
            if (entry.is_regular_file())
                read[fs::relative(entry.path(), scratch / "m.mlmodelc").generic_string()] =
                    testing::readFile(entry.path()).value();
        return read;
    }();
    return files;
}

// The members build on one another: homeVariable needs home's path, and the constructor body needs
// the running hub's address. The base URL is state shared by the whole process, so the destructor
// clears it for later tests.
class Supertonic3Downloads : public ::testing::Test {
protected:
    Supertonic3Downloads() {
        ModelRegistry::setBaseURL(hub.baseURL());
        HFClient::setOfflineMode(false);
    }
    ~Supertonic3Downloads() override { ModelRegistry::clearBaseURL(); }

    void publishModels() {
        // The file sets of two variants are merged. Files needed by both are published once, and a
        // test can check that asking for one variant leaves the other's files on the hub.
        std::set<std::string> names = ModelNames::Supertonic3::requiredFiles(std::string("ane-int4"));
        names.merge(ModelNames::Supertonic3::requiredFiles(std::string("dyn-int8")));
        for (const auto &name : names) {
            if (!name.ends_with(".mlmodelc")) {
                hub.add(name, "[]");
                continue;
            }
            // A compiled model is a folder, so it is published file by file under the model's
            // name.
            for (const auto &[part, content] : tinyModelFiles())
                hub.add(name + "/" + part, content);
        }
    }
    void publishVoice(const std::string &raw) {
        Supertonic3VoiceStyleData data;
        // The nested lists must agree with the stated shapes: 1 x 50 x 256 is 12800 values here
        // and 1 x 8 x 16 is 128 below.
        data.styleTtl = {{std::vector<std::vector<float>>(50, std::vector<float>(256, 0.1F))}, {1, 50, 256}, "float32"};
        data.styleDp = {{std::vector<std::vector<float>>(8, std::vector<float>(16, 0.2F))}, {1, 8, 16}, "float32"};
        hub.add("voice_styles/" + raw + ".json", data.encode());
    }
    // The engine folder used when no directory is given; it lies under the temporary HOME, so the
    // tests do not touch the user's own cache.
    fs::path defaultEngine() const { return home / ".cache" / "sonvale" / "Models" / "supertonic-3"; }

    testing::TemporaryDirectory home;
    testing::ScopedEnvironment homeVariable{"HOME", home.path().string()};
    testing::FakeModelHub hub{Repo::supertonic3, "main"};
    testing::LogCapture logs;
    testing::VirtualSleeper sleeper;
};

TEST_F(Supertonic3Downloads, FetchesTheVariantOnceIntoTheDefaultRoot) {
    publishModels();
    const fs::path folder = Supertonic3ResourceDownloader::ensureModels(std::nullopt, std::string("ane-int4"));
    EXPECT_EQ(folder, defaultEngine());
    EXPECT_TRUE(fs::exists(folder / "VectorEstimatorVariants" / "VectorEstimator_L512_int4.mlmodelc" / "model.mil"));
    EXPECT_TRUE(fs::exists(folder / "unicode_indexer.json"));
    // This model is on the hub but belongs to dyn-int8, so it must not be fetched for ane-int4.
    EXPECT_FALSE(fs::exists(folder / "VectorEstimatorVariants" / "VectorEstimator_int8.mlmodelc"));
    const auto fetched = hub.fetchedFiles().size();
    EXPECT_EQ(Supertonic3ResourceDownloader::ensureModels(std::nullopt, std::string("ane-int4")), folder);
    // The second call finds the files on disk and asks the hub for nothing more.
    EXPECT_EQ(hub.fetchedFiles().size(), fetched);
    EXPECT_TRUE(logs.contains("Supertonic-3 assets found in cache at " + folder.string()));

    // The store loads what was fetched with the runtime.
    Supertonic3ModelStore store(std::nullopt, MLComputeUnits::cpuOnly, VE::dynamic(Q::int8));
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    EXPECT_TRUE(fs::exists(folder / "VectorEstimatorVariants" / "VectorEstimator_int8.mlmodelc" / "model.mil"));
}

TEST_F(Supertonic3Downloads, FetchesOneVoiceAloneThenReadsItFromCache) {
    publishModels();
    publishVoice("M1");
    publishVoice("F1");
    const fs::path root = home / "models";
    const auto style = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1, root);
    EXPECT_EQ(style.name, "M1");
    // The models are on the hub too, but asking for a voice must not pull them in.
    EXPECT_EQ(hub.fetchedFiles(), std::vector<std::string>{"voice_styles/M1.json"});
    // The first call already stored the voice, so this one returns the cached path and the fetch
    // count stays at 1.
    const auto again = Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::m1, root);
    EXPECT_TRUE(again.generic_string().ends_with("supertonic-3/voice_styles/M1.json"));
    EXPECT_EQ(hub.fetchedFiles().size(), 1u);
    EXPECT_TRUE(logs.contains("Supertonic-3 voice M1 found in cache"));
    EXPECT_FALSE(fs::exists(root / "supertonic-3" / "voice_styles" / "F1.json"));
}

TEST_F(Supertonic3Downloads, ReportsWhatTheHubCouldNotGive) {
    publishVoice("M2");
    // The voice is listed on the hub but its download answers 404, so the error carries the voice
    // name followed by the cause.
    hub.fail("voice_styles/M2.json", 404);
    EXPECT_TRUE(errorOf([] {
                    Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::m2, std::nullopt);
                }).starts_with("Supertonic3 download failed: voice M2: "));
    // F3 was never published. There is no failed request to report, so the error comes from the
    // check that the file exists afterwards.
    EXPECT_EQ(errorOf([] { Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::f3, std::nullopt); }),
              "Supertonic3 download failed: voice F3 missing after download");
    // publishModels() was not called in this test, so the required model files cannot be found on
    // the hub.
    EXPECT_TRUE(errorOf([] {
                    Supertonic3ResourceDownloader::ensureModels(std::nullopt, std::string("dyn-int4"));
                }).starts_with("Supertonic3 download failed: "));
}

} // namespace supertonic3_model_store_test
} // namespace
} // namespace sonvale

/*
 * Checks how the pipeline finds, compiles and opens its model bundles, up to but not including a
 * prediction. One group of tests works on empty folders named like compiled bundles and loads
 * doubles for them, so bucket discovery, compute units and errors for absent models can be checked
 * cheaply. The other group copies a generated set of packages and lets it be compiled, counting
 * the compilations through an access hook. Those tests look at what is left on disk: compiled
 * bundles beside the packages, no temporaries, and no harm from a second loader working on the
 * same folder.
 */
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Pipeline.hpp"
#include "kokoro-standins/KokoroV3StandIns.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using Access = KokoroAneV3Pipeline::ModelAccess;

// Creates the parents as well and accepts a folder that already exists, so callers need no set-up
// order.
void touchFolder(const fs::path &path) {
    fs::create_directories(path);
}

// Bundles that exist only as folders, loaded as doubles: enough for everything before a prediction.
struct RecordingAccess {
    // Held while the map is written, because the load hook may be entered from more than one
    // thread.
    std::mutex mutex;
    // The key is the bare file name, so equal names in two folders would overwrite each other; the
    // set below has none.
    std::map<std::string, platform::ml::MLModelConfiguration> loaded; // by bundle name
    Access access() {
        // Every bundle in these tests is already a compiled one, so reaching the compile hook is
        // an error and surfaces as a logic_error.
        return {[](const fs::path &) -> fs::path { throw std::logic_error("nothing to compile"); },
                [this](const fs::path &bundle, const platform::ml::MLModelConfiguration &configuration) {
                    std::lock_guard lock(mutex);
                    loaded[bundle.filename().string()] = configuration;
                    return std::make_shared<testing::ScriptedModel>(platform::ml::MLModelDescription{},
                                                                    testing::ScriptedModel::Script{});
                }};
    }
};

// "base", "fast" and "decoder" under `root` with empty compiled bundles of every model.
void writeFolderSet(const fs::path &root) {
    for (const char *stem : {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody_v2",
                             "KokoroNoise_v2", "KokoroVocoder", "KokoroTail_v2"})
        touchFolder(root / "base" / (std::string(stem) + ".mlmodelc"));
    for (const char *stem : {"KokoroAlbert_32", "KokoroAlbert_64", "KokoroSourceGenerator"})
        touchFolder(root / "fast" / (std::string(stem) + ".mlmodelc"));
    touchFolder(root / "decoder" / "KokoroDecoderPre_120.mlmodelc");
    // The generator bundle alone is not enough for the fast folder: the native source parameters
    // are read from this side file.
    std::ofstream(root / "fast" / "native-source.json") << kokorostandins::nativeSourceJSON();
}

// A finished bundle ends in ".mlmodelc"; the search string has a further dot, so it matches only
// names that carry something after that extension.
std::vector<std::string> temporaries(const fs::path &root) {
    std::vector<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().find(".mlmodelc.") != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

// An exception of another type is not caught here and fails the test by escaping.
template <typename Call> void expectMissingModel(Call call, const std::string &payload) {
    try {
        call();
        ADD_FAILURE() << payload << ": no error";
    } catch (const KokoroAneV3Error &error) {
        EXPECT_EQ(error.kind(), KokoroAneV3ErrorCode::missingModel) << error.what();
        EXPECT_EQ(error.payload(), payload);
    }
}

TEST(KokoroAneV3ModelLoading, BucketsAreTheNumberedBundlesCountedOnce) {
    const testing::TemporaryDirectory folder;
    // Only 32 and 64 may come out. 64 exists as package and as compiled bundle but counts once;
    // the others fail on an empty number, a trailing letter, a minus sign, a different stem or a
    // foreign extension. The json added below has a usable number but is no bundle.
    for (const char *name : {"KokoroAlbert_64.mlpackage", "KokoroAlbert_64.mlmodelc", "KokoroAlbert_32.mlmodelc",
                             "KokoroAlbert_.mlpackage", "KokoroAlbert_64x.mlpackage", "KokoroAlbert_-8.mlmodelc",
                             "KokoroAlbertX_16.mlpackage", "KokoroAlbert_128.zip"})
        touchFolder(folder / name);
    std::ofstream(folder / "KokoroAlbert_16.json") << "{}";
    EXPECT_EQ(KokoroAneV3Pipeline::discoverBuckets(folder.path(), "KokoroAlbert_"), (std::vector<int>{32, 64}));
    // An absent folder is an error of its own and must not look like a folder without buckets.
    EXPECT_THROW(KokoroAneV3Pipeline::discoverBuckets(folder / "absent", "KokoroAlbert_"), fs::filesystem_error);
}

TEST(KokoroAneV3ModelLoading, EveryModelOpensWithItsComputeUnitsAndAbsentOnesAreNamed) {
    const testing::TemporaryDirectory root;
    writeFolderSet(root.path());
    RecordingAccess recording;
    const KokoroAneV3Pipeline pipeline(root / "base", root / "fast", root / "decoder", recording.access());
    EXPECT_EQ(pipeline.albertBuckets(), (std::vector<int>{32, 64}));
    EXPECT_EQ(pipeline.decoderBuckets(), (std::vector<int>{120}));
    std::vector<std::string> keys;
    // The comparison below depends on order, so the map has to be walked in ascending key order.
    for (const auto &[key, model] : pipeline.models())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Albert", "Albert_32", "Albert_64", "Alignment", "Decoder_120", "Noise",
                                              "PostAlbert", "Prosody", "SourceGenerator", "Tail", "Vocoder"}));
    struct Expected {
        const char *bundle;
        MLComputeUnits units;
        bool lowPrecision;
    };
    // The base models carry the low precision flag, while the fast and decoder models do not, even
    // where both run on the same compute units.
    for (const Expected &e : {Expected{"KokoroAlbert.mlmodelc", MLComputeUnits::cpuAndNeuralEngine, true},
                              {"KokoroProsody_v2.mlmodelc", MLComputeUnits::cpuAndNeuralEngine, true},
                              {"KokoroNoise_v2.mlmodelc", MLComputeUnits::cpuAndGPU, true},
                              {"KokoroTail_v2.mlmodelc", MLComputeUnits::cpuAndGPU, true},
                              {"KokoroAlbert_64.mlmodelc", MLComputeUnits::cpuAndNeuralEngine, false},
                              {"KokoroDecoderPre_120.mlmodelc", MLComputeUnits::cpuAndNeuralEngine, false},
                              {"KokoroSourceGenerator.mlmodelc", MLComputeUnits::cpuAndGPU, false}}) {
        const auto &configuration = recording.loaded.at(e.bundle);
        EXPECT_EQ(configuration.computeUnits, e.units) << e.bundle;
        EXPECT_EQ(configuration.allowLowPrecisionAccumulationOnGPU, e.lowPrecision) << e.bundle;
    }

    // The removals add up. With the prosody bundle still gone, the next construction must report
    // the missing buckets instead, which shows that the buckets are checked before that model is
    // opened. Removing the whole decoder folder then fails earlier still, when it is listed.
    fs::remove_all(root / "base" / "KokoroProsody_v2.mlmodelc");
    expectMissingModel([&] { KokoroAneV3Pipeline(root / "base", root / "fast", root / "decoder", recording.access()); },
                       "KokoroProsody_v2");
    fs::remove_all(root / "decoder" / "KokoroDecoderPre_120.mlmodelc");
    expectMissingModel([&] { KokoroAneV3Pipeline(root / "base", root / "fast", root / "decoder", recording.access()); },
                       "Static buckets");
    fs::remove_all(root / "decoder");
    EXPECT_THROW(KokoroAneV3Pipeline(root / "base", root / "fast", root / "decoder", recording.access()),
                 fs::filesystem_error);
}

// The published layout: every fast and decoder model and five base models as packages only.
class PackagedSet : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Generated once for the suite. Tests must work on copies, because loading writes compiled
        // bundles beside the packages and would change the set for the next test.
        folder_ = new testing::TemporaryDirectory;
        kokorostandins::writeV3StandIns(folder_->path() / "set");
    }
    static void TearDownTestSuite() { delete folder_; }

    // A fresh copy of the generated set.
    fs::path copy(const std::string &name) const {
        // Each test needs a name of its own, since copying files over an earlier copy would fail.
        fs::copy(folder_->path() / "set", folder_->path() / name, fs::copy_options::recursive);
        return folder_->path() / name;
    }

    static inline testing::TemporaryDirectory *folder_ = nullptr;
};

struct CountingCompiler {
    // Atomic because it is raised outside the lock, and packages may be compiled on several
    // threads.
    std::atomic<int> compiled{0};
    std::mutex mutex;
    std::vector<fs::path> outputs;
    // The optional callback runs after the compilation and before the output is handed back, which
    // is the gap in which another loader can interfere. The hooks keep a pointer to this object,
    // so it must outlive their use. The load hook stays empty, so no doubles are loaded.
    Access access(std::function<void(const fs::path &package, const fs::path &output)> afterCompile = {}) {
        return {[this, afterCompile](const fs::path &package) {
                    ++compiled;
                    const fs::path output = platform::ml::MLModel::compileModel(package);
                    if (afterCompile)
                        afterCompile(package, output);
                    std::lock_guard lock(mutex);
                    outputs.push_back(output);
                    return output;
                },
                {}};
    }
};

TEST_F(PackagedSet, PackagesAreCompiledOnceBesideThemselves) {
    const fs::path root = copy("once");
    CountingCompiler first;
    {
        const KokoroAneV3Pipeline pipeline(root / "base", root / "fast", root / "decoder", first.access());
        // Twelve models are opened but ten compiled: two of the seven base models already come as
        // compiled bundles.
        EXPECT_EQ(pipeline.models().size(), 12U);
    }
    EXPECT_EQ(first.compiled.load(), 10); // five base models, two text encoders, the generator, two decoders
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().extension() == ".mlpackage") {
            EXPECT_TRUE(fs::exists(fs::path(entry.path()).replace_extension(".mlmodelc"))) << entry.path();
        }
    }
    EXPECT_TRUE(temporaries(root).empty());
    // The compiler's own output paths must be gone, so nothing is left behind where it wrote.
    for (const fs::path &output : first.outputs)
        EXPECT_FALSE(fs::exists(output)) << output;

    CountingCompiler second;
    // The bundles from the first construction are found on disk, so this one has nothing to
    // compile.
    const KokoroAneV3Pipeline again(root / "base", root / "fast", root / "decoder", second.access());
    EXPECT_EQ(second.compiled.load(), 0);
}

TEST_F(PackagedSet, LoadersRacingOnOnePackageBothSucceed) {
    const fs::path root = copy("race");
    // Deterministic loss: another loader moves its bundle in while this one compiles.
    CountingCompiler loser;
    // Puts a complete bundle at the final place after each compilation, so this loader finds its
    // target taken for every package it compiled.
    const auto before = loser.access([](const fs::path &package, const fs::path &output) {
        fs::copy(output, fs::path(package).replace_extension(".mlmodelc"), fs::copy_options::recursive);
    });
    EXPECT_NO_THROW(KokoroAneV3Pipeline(root / "base", root / "fast", root / "decoder", before));
    EXPECT_TRUE(temporaries(root).empty());

    const fs::path fresh = copy("threads");
    auto construct = [&] {
        // Uses the default access, hence real compilation. Whether the two threads collide varies
        // from run to run; the case above is the one that forces it.
        return std::make_unique<KokoroAneV3Pipeline>(fresh / "base", fresh / "fast", fresh / "decoder");
    };
    // The async policy forces real threads, and get() rethrows whatever a constructor threw.
    auto one = std::async(std::launch::async, construct), other = std::async(std::launch::async, construct);
    EXPECT_NO_THROW(one.get());
    EXPECT_NO_THROW(other.get());
    EXPECT_TRUE(temporaries(fresh).empty());
}

} // namespace
} // namespace sonvale

/*
 * Checks how a manager finds a model on disk, using real packages written to a temporary folder. A
 * lookup takes a folder, a compiled name and a package name. An existing compiled bundle is
 * returned as it is; otherwise the package is compiled and the result moved beside it, and if that
 * move fails the bundle is used from a temporary path. The returned path can't tell a fresh
 * compile from a kept bundle, so the tests read the captured log for that. The last test loads
 * whole generated folders and checks which models, encoder state and output backings come out.
 */
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "asr-standins/NemotronMultilingualStandInModels.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "platform/ml/writer/PackageWriter.hpp"
#include "support/ErrorText.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace sonvale {
namespace {
namespace streaming_nemotron_multilingual_discovery_test {

namespace fs = std::filesystem;
namespace asr = standins::asr;
using namespace platform::ml::writer;
using testing::errorOf;
using testing::LogCapture;
using Manager = StreamingNemotronMultilingualAsrManager;

// The model just doubles a [1, 2] input, which keeps the compile small while still giving a bundle
// that MLModel::load accepts.
void writeTinyPackage(const fs::path &package) {
    ModelWriter model;
    model.input("x", DType::fp32, {1, 2})
        .op("mul", {{"x", ref("x")}, {"y", f32(2.0F)}}, {{"y", DType::fp32, {1, 2}}})
        .output("y");
    writePackage(model, package);
}

// The move step alone is replaced, so packages are still really compiled before the failure. The
// error code matters: its text is what the log assertion about the read-only file system matches.
Manager::ModelAccess refusingMoves() {
    Manager::ModelAccess access;
    access.move = [](const fs::path &, const fs::path &) {
        throw fs::filesystem_error("cannot move", std::make_error_code(std::errc::read_only_file_system));
    };
    return access;
}

TEST(StreamingNemotronMultilingualDiscovery, APackageIsCompiledOnceAndKeptBesideIt) {
    testing::TemporaryDirectory folder;
    writeTinyPackage(folder / "encoder.mlpackage");
    Manager manager;
    LogCapture log;
    const auto first = manager.locateModelBundle(folder.path(), "encoder.mlmodelc", "encoder.mlpackage");
    EXPECT_EQ(first, folder / "encoder.mlmodelc");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Compiling encoder.mlpackage to .mlmodelc (first run only)..."});
    EXPECT_TRUE(fs::exists(folder / "encoder.mlpackage"));
    EXPECT_NO_THROW(platform::ml::MLModel::load(first));

    // From here the log must stay empty: the bundle kept by the first call satisfies both the
    // required and the optional lookup without another compile.
    log.clear();
    EXPECT_EQ(manager.locateModelBundle(folder.path(), "encoder.mlmodelc", "encoder.mlpackage"), first);
    EXPECT_EQ(manager.locateOptionalModelBundle(folder.path(), "encoder.mlmodelc", "encoder.mlpackage"), first);
    EXPECT_TRUE(log.messages().empty());
}

TEST(StreamingNemotronMultilingualDiscovery, ACompiledBundleWinsAndAStemWithoutExtensionIsKeptUnderItsWholeName) {
    testing::TemporaryDirectory folder;
    writeTinyPackage(folder / "joint.mlpackage");
    // An empty directory is enough to win, so the lookup goes by existence and doesn't open the
    // bundle.
    fs::create_directories(folder / "joint.mlmodelc");
    writeTinyPackage(folder / "joint_source");
    Manager manager;
    LogCapture log;
    EXPECT_EQ(manager.locateModelBundle(folder.path(), "joint.mlmodelc", "joint.mlpackage"), folder / "joint.mlmodelc");
    EXPECT_TRUE(log.messages().empty());
    // There is no other.mlmodelc here. The kept name comes from the package argument, with
    // .mlmodelc appended to joint_source, not from the compiled name asked for.
    EXPECT_EQ(manager.locateModelBundle(folder.path(), "other.mlmodelc", "joint_source"),
              folder / "joint_source.mlmodelc");
}

TEST(StreamingNemotronMultilingualDiscovery, ABundleThatCannotBeKeptIsUsedFromItsTemporaryPlaceEveryTime) {
    testing::TemporaryDirectory folder;
    writeTinyPackage(folder / "decoder.mlpackage");
    Manager manager(std::nullopt, refusingMoves());
    std::vector<fs::path> locations;
    for (int call = 0; call < 2; ++call) {
        // A fresh capture per call makes the second call log its own compile and failed move
        // instead of passing on the first call's messages.
        LogCapture log;
        locations.push_back(manager.locateModelBundle(folder.path(), "decoder.mlmodelc", "decoder.mlpackage"));
        EXPECT_TRUE(log.contains("Compiling decoder.mlpackage to .mlmodelc (first run only)..."));
        EXPECT_TRUE(log.containsFragment("Could not cache compiled model next to .mlpackage ("));
        EXPECT_TRUE(log.containsFragment("Read-only file system); using temp path."));
    }
    EXPECT_NE(locations[0], locations[1]);
    for (const auto &location : locations) {
        EXPECT_NE(location.parent_path(), folder.path());
        EXPECT_NO_THROW(platform::ml::MLModel::load(location));
        // The bundles aren't kept in the test's own folder, so the test deletes them itself.
        fs::remove_all(location);
    }
    EXPECT_FALSE(fs::exists(folder / "decoder.mlmodelc"));
}

TEST(StreamingNemotronMultilingualDiscovery, MissingAndBrokenModelsFail) {
    testing::TemporaryDirectory folder;
    Manager manager;
    EXPECT_EQ(errorOf([&] { manager.locateModelBundle(folder.path(), "joint.mlmodelc", "joint.mlpackage"); }),
              "ASR processing failed: Could not find joint.mlmodelc or joint.mlpackage in " + folder.path().string());
    // The optional lookup answers absence with nullopt; the broken package below shows that it
    // doesn't swallow a compile failure as well.
    EXPECT_EQ(manager.locateOptionalModelBundle(folder.path(), "joint.mlmodelc", "joint.mlpackage"), std::nullopt);

    fs::create_directories(folder / "joint.mlpackage");
    std::ofstream(folder / "joint.mlpackage" / "Manifest.json") << "{broken";
    EXPECT_ANY_THROW(manager.locateOptionalModelBundle(folder.path(), "joint.mlmodelc", "joint.mlpackage"));
    // A failed compile must leave no bundle behind, because a later lookup would accept it by its
    // name alone.
    EXPECT_FALSE(fs::exists(folder / "joint.mlmodelc"));
}

// The generated folder with either encoder form, loaded through the runtime (the encoder package is the
// end-to-end test's); a stateful encoder warms up on a state of its own.
TEST(StreamingNemotronMultilingualDiscovery, TheGeneratedFoldersLoadAndWarmUpThroughTheRuntime) {
    // The packages flag chooses whether the models are written as packages that still need
    // compiling. The loaded names are compared as a vector, so their order counts too.
    struct Case {
        asr::MultilingualEncoderForm encoder;
        std::set<std::string> models;
        bool packages;
        std::vector<std::string> loaded;
    };
    const std::vector<Case> cases{
        {asr::MultilingualEncoderForm::bundle,
         {asr::kMultilingualDecoder, asr::kMultilingualJoint, asr::kMultilingualJointBatched},
         true,
         {"encoder", "decoder", "joint", "joint_noencproj_batched"}},
        {asr::MultilingualEncoderForm::stateful, {asr::kMultilingualDecoderJoint}, false, {"encoder", "decoder_joint"}},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(static_cast<int>(item.encoder));
        testing::TemporaryDirectory folder;
        asr::MultilingualFolderOptions options;
        options.encoder = item.encoder;
        options.models = item.models;
        options.packages = item.packages;
        asr::writeNemotronMultilingualFolder(folder.path(), options);
        Manager manager;
        LogCapture log;
        manager.loadModels(folder.path());
        EXPECT_EQ(manager.loadedModelNames(), item.loaded);
        EXPECT_EQ(manager.hasEncoderState(), item.encoder == asr::MultilingualEncoderForm::stateful);
        EXPECT_TRUE(log.contains("Model warm-up complete"));
        EXPECT_EQ(log.containsFragment("Compiling"), item.packages);
        if (!item.packages)
            continue;
        EXPECT_TRUE(fs::exists(folder / "decoder.mlmodelc"));
        // The 4 frames of the batched joint recur as the second dimension of its logits backing,
        // [1, 4, 1, 1025]: one row of scores per frame.
        EXPECT_EQ(manager.batchedJointFrames(), 4);
        const auto batchedOptions = manager.predictionOptions("joint_noencproj_batched");
        ASSERT_TRUE(batchedOptions);
        EXPECT_EQ(batchedOptions->outputBackings.at("logits").shape(), (std::vector<std::int64_t>{1, 4, 1, 1025}));
    }
}

} // namespace streaming_nemotron_multilingual_discovery_test
} // namespace
} // namespace sonvale

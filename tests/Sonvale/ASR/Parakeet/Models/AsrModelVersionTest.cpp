/*
 * Pins the per-version facts that downloading and loading the ASR models rely on: file names,
 * required sets, repositories, sizes, folders and the operating systems a version runs on. Most
 * tests walk a table with one row per version or host and compare it with AsrModels, ModelNames
 * and the free functions on AsrModelVersion. Two tables are checked against each other where both
 * describe the same set, so a change in one must be made in the other. The environment and the
 * host version are replaced through scoped objects, so results do not depend on the machine.
 */
#include "ParakeetModelFixtures.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "Sonvale/Catalogue/ScopedEnvironment.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/ml/MLPredictionOptions.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using testing::ScopedEnvironment;
using testing::ScopedOperatingSystemVersion;
using V = AsrModelVersion;
using P = ParakeetEncoderPrecision;

std::set<std::string> names(std::initializer_list<const char *> list) {
    return {list.begin(), list.end()};
}

TEST(AsrModelVersion, FileNamesAndRequiredSetsAgreeWithTheCatalogueForEveryPrecision) {
    struct Case {
        V version;
        const char *encoder, *decoder, *joint, *vocabulary;
        std::set<std::string> required; // for the int8 encoder; only v3 changes with the precision
    };
    const std::vector<Case> cases{
        {V::v2, "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json",
         ModelNames::ASR::requiredModels()},
        {V::v3, "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json",
         ModelNames::ASR::requiredModelsV3(P::int8)},
        {V::redux, "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json",
         names({"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"})},
        {V::ultra, "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json",
         names({"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"})},
        {V::plorra2, "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json",
         names({"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"})},
        // The fused version names an encoder file that it never needs.
        {V::tdtCtc110m, "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json",
         ModelNames::ASR::requiredModelsFused()},
        {V::tdtJa, "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc", "vocab.json",
         ModelNames::TDTJa::requiredModels()},
    };
    // A version added to the enumeration's list fails here until it has a row of its own.
    ASSERT_EQ(cases.size(), allAsrModelVersions.size());
    for (const auto &c : cases) {
        // Every version runs with every precision. For v3 the encoder name and the required set
        // are worked out from the precision; for the others the same row must hold each time,
        // which shows that the precision has no effect on them.
        for (const P precision : allParakeetEncoderPrecisions) {
            SCOPED_TRACE(std::string(caseName(c.version)) + " " + std::string(rawValue(precision)));
            const bool v3 = c.version == V::v3;
            const auto files = AsrModels::getModelFileNames(c.version, precision);
            EXPECT_EQ(files.encoder, v3 ? std::string(encoderFileName(precision)) : c.encoder);
            EXPECT_EQ(files.decoder, c.decoder);
            EXPECT_EQ(files.joint, c.joint);
            EXPECT_EQ(files.vocabulary, c.vocabulary);

            const auto required = AsrModels::getRequiredModels(c.version, precision);
            EXPECT_EQ(required, v3 ? ModelNames::ASR::requiredModelsV3(precision) : c.required);
            // The vocabulary is not part of the required models, so code that needs a complete
            // folder has to check or fetch it separately.
            EXPECT_FALSE(required.count(files.vocabulary));
            // The hub's own lookup, given the variant that loading passes, completes the same set.
            const Repo repo = repository(c.version);
            // Only v3 passes a variant to the lookup. Its set depends on the encoder chosen, while
            // the other repositories have a single set.
            const auto hubSet = v3 ? ModelNames::getRequiredModelNames(repo, rawValue(precision))
                                   : ModelNames::getRequiredModelNames(repo);
            EXPECT_EQ(hubSet, required);
        }
    }
    EXPECT_EQ(AsrModels::requiredModelNames(), ModelNames::ASR::requiredModels());
}

TEST(AsrModelVersion, ConstantsAndRepositoriesPerVersion) {
    struct Case {
        V version;
        Repo repo;
        int blank, hidden, layers;
        bool fused, v3Family;
    };
    // The fused version is the only one with 512 hidden units and a single decoder layer. The 8192
    // blank id goes with the v3 family, and tdtJa belongs to neither group, with 3072.
    const std::vector<Case> cases{
        {V::v2, Repo::parakeetV2, 1024, 1024, 2, false, false},
        {V::v3, Repo::parakeetV3, 8192, 1024, 2, false, true},
        {V::redux, Repo::parakeetRedux, 8192, 1024, 2, false, true},
        {V::ultra, Repo::parakeetUltra, 8192, 1024, 2, false, true},
        {V::plorra2, Repo::plorra2, 8192, 1024, 2, false, true},
        {V::tdtCtc110m, Repo::parakeetTdtCtc110m, 1024, 512, 1, true, false},
        {V::tdtJa, Repo::parakeetJa, 3072, 1024, 2, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(caseName(c.version));
        EXPECT_EQ(repository(c.version), c.repo);
        EXPECT_EQ(blankId(c.version), c.blank);
        EXPECT_EQ(encoderHiddenSize(c.version), c.hidden);
        EXPECT_EQ(decoderLayers(c.version), c.layers);
        EXPECT_EQ(hasFusedEncoder(c.version), c.fused);
        EXPECT_EQ(isV3Family(c.version), c.v3Family);
    }
}

TEST(AsrModelVersion, FoldersAreTheVersionsFolderBesideTheGivenOne) {
    const fs::path root = "/store/models";
    // Only the parent of the given path counts: its last component is replaced, even when it names
    // another version. The trailing slash matters because std::filesystem would take
    // "/store/models/anything" as the parent of "/store/models/anything/", one level too deep.
    for (const fs::path &given : {root / "anything", root / "parakeet-v3-models", root / "anything/"}) {
        SCOPED_TRACE(given.string());
        EXPECT_EQ(AsrModels::repoPath(given, V::tdtJa), root / Repo(Repo::parakeetJa).folderName());
    }
    // With XDG_DATA_HOME set to /data, each version gets its own folder under
    // /data/Sonvale/Models.
    ScopedEnvironment dataHome("XDG_DATA_HOME", "/data");
    for (const V version : allAsrModelVersions)
        EXPECT_EQ(AsrModels::defaultCacheDirectory(version),
                  fs::path("/data/Sonvale/Models") / repository(version).folderName());
}

TEST(AsrModelVersion, OlderHostsRefuseOnlyTheCompressedEncoderVersions) {
    // The part of the message shared by both refused versions; a table row supplies just the name
    // in front of it.
    const std::string advice = " requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 Core ML ops). Use "
                               "AsrModelVersion.ultra on iOS 17 / macOS 14.";
    struct Case {
        std::optional<AsrModels::OperatingSystemVersion> host;
        V version;
        std::optional<std::string> refusal;
    };
    // The boundary is major version 15: 14.99.99 is still refused and 15.0.0 is accepted. Versions
    // without a compressed encoder, here ultra and v3, pass on 14.0.0 as well.
    const std::vector<Case> cases{
        {AsrModels::OperatingSystemVersion{14, 7, 2}, V::redux, "Parakeet Redux"},
        {AsrModels::OperatingSystemVersion{14, 99, 99}, V::plorra2, "Plorra-2"},
        {AsrModels::OperatingSystemVersion{14, 0, 0}, V::ultra, std::nullopt},
        {AsrModels::OperatingSystemVersion{14, 0, 0}, V::v3, std::nullopt},
        {AsrModels::OperatingSystemVersion{15, 0, 0}, V::redux, std::nullopt},
        {AsrModels::OperatingSystemVersion{26, 1, 0}, V::plorra2, std::nullopt},
        // The default on this platform: no gated operating system, so everything runs.
        {std::nullopt, V::redux, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(caseName(c.version)) + (c.host ? " on " + std::to_string(c.host->major) : ""));
        // Lives for one iteration, so each row sets its own host and nothing carries over into the
        // next.
        ScopedOperatingSystemVersion host(c.host);
        if (!c.refusal) {
            EXPECT_NO_THROW(AsrModels::checkPlatformSupport(c.version));
            continue;
        }
        try {
            AsrModels::checkPlatformSupport(c.version);
            // Without this line a call that returned normally would skip the catch block and the
            // row would pass unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const AsrModelsError &error) {
            EXPECT_EQ(error.kind(), AsrModelsErrorCode::loadingFailed);
            EXPECT_EQ(std::string(error.what()), "Failed to load ASR models: " + *c.refusal + advice);
        }
    }
    EXPECT_NO_THROW(AsrModels::checkPlatformSupport(V::redux)) << "the default source is back";
}

TEST(AsrModelsError, DescriptionsCarryTheirPayload) {
    const auto notFound = AsrModelsError::modelNotFound("Encoder.mlmodelc", "/m/Encoder.mlmodelc");
    EXPECT_STREQ(notFound.what(), "ASR model 'Encoder.mlmodelc' not found at: /m/Encoder.mlmodelc");
    // The file name is also kept as a field of its own, so a handler need not parse it out of the
    // message.
    EXPECT_EQ(notFound.fileName(), "Encoder.mlmodelc");
    EXPECT_STREQ(AsrModelsError::downloadFailed("x").what(), "Failed to download ASR models: x");
    EXPECT_STREQ(AsrModelsError::modelCompilationFailed("y").what(),
                 "Failed to compile ASR models: y. Try deleting the models and re-downloading.");
}

TEST(AsrModelsConfiguration, OnlyTheOptimizedConfigurationReadsCI) {
    struct Case {
        std::optional<std::string> ci;
        MLComputeUnits optimized;
    };
    // Being set is what counts, not the value: an empty CI selects the CPU just as "true" does.
    for (const auto &c : {Case{std::nullopt, MLComputeUnits::cpuAndNeuralEngine}, Case{"", MLComputeUnits::cpuOnly},
                          Case{"true", MLComputeUnits::cpuOnly}}) {
        SCOPED_TRACE(c.ci.value_or("unset"));
        // The nullopt row has to remove the variable, since a build server usually exports CI and
        // the neural engine would then not be chosen.
        ScopedEnvironment ci("CI", c.ci);
        // The fp16 argument goes straight into the low-precision flag and does not affect the
        // choice of compute units.
        for (const bool fp16 : {true, false}) {
            const auto optimized = AsrModels::optimizedConfiguration(fp16);
            EXPECT_EQ(optimized.computeUnits, c.optimized);
            EXPECT_EQ(optimized.allowLowPrecisionAccumulationOnGPU, fp16);
        }
        // Checked inside the loop to show that the default configuration stays the same whatever
        // CI holds.
        const auto standard = AsrModels::defaultConfiguration();
        EXPECT_EQ(standard.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_TRUE(standard.allowLowPrecisionAccumulationOnGPU);
    }
    EXPECT_TRUE(AsrModels::optimizedPredictionOptions().outputBackings.empty());
}

} // namespace
} // namespace sonvale

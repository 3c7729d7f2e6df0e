/*
 * Checks how OfflineDiarizerModels finds and decodes plda-parameters.json, and how load() asks its
 * model loader for models and combines them with the psi vector. The loader is a function
 * argument, so FakeHub or a wrapper around it stands in for the real one and records what was
 * requested. Folders are created per case or per test, and the psi file has to be in place before
 * load() is called, because the same call reads it. Failures are compared by their full message,
 * which makes the wording part of what is checked.
 */
#include "Sonvale/Diarizer/Offline/Manager/ManagerFakes.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerModels.hpp"

#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonvale {
namespace {

using platform::ml::MLComputeUnits;
using testing::FakeHub;

// Returns the text "no failure" when run ends normally, so a comparison with an expected message
// fails visibly instead of passing. Exceptions not derived from std::exception go through to the
// test framework.
std::string failureOf(const std::function<void()> &run) {
    try {
        run();
    } catch (const std::exception &error) {
        return error.what();
    }
    return "no failure";
}

// Gives 0.5, 1.5, up to 127.5 for a count of 128. The values all differ, so a lost or shifted
// element shows up, and halves of this size are exact in both float and double.
std::vector<float> ramp(std::size_t count) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = 0.5F + static_cast<float>(i);
    return values;
}

TEST(OfflineDiarizerModels, DecodesPsiLenientlyAndRefusesWhatWouldDegradeClustering) {
    const auto good = testing::psiBase64(ramp(128));
    std::string wrapped;
    // A break goes in before characters 0, 60, 120 and so on, so the text also starts with one.
    // The doubled backslash leaves a JSON escape in the file, since a raw line break is not
    // allowed inside a JSON string.
    for (std::size_t i = 0; i < good.size(); ++i)
        wrapped += (i % 60 == 0 ? "\\n " : "") + std::string(1, good[i]);
    struct Case {
        std::string name, json, expected; // expected: "" for the 128-value ramp
    };
    // The second argument of psiBase64 adds that many bytes after the floats. One float and 2
    // extra bytes make 6, which hold one whole value and a rest; 3 bytes hold no whole value, so
    // that case gets the "empty" message and not a count.
    const std::vector<Case> cases{
        {"line breaks and blanks are skipped", testing::psiJson(wrapped), ""},
        {"trailing bytes past the last float are ignored", testing::psiJson(testing::psiBase64(ramp(128), 2)), ""},
        {"6 bytes are one value, not a PLDA vector", testing::psiJson(testing::psiBase64({1.5F}, 2)),
         "Processing failed: PLDA psi must hold 128 finite values, found 1"},
        {"3 bytes", testing::psiJson(testing::psiBase64({}, 3)), "Processing failed: PLDA psi tensor is empty"},
        {"a non-finite value", testing::psiJson(testing::psiBase64([] {
             // The count stays at the required 128, so only the check for finite values can refuse
             // this vector.
             auto values = ramp(128);
             values[7] = std::numeric_limits<float>::quiet_NaN();
             return values;
         }())),
         "Processing failed: PLDA psi must hold 128 finite values, found 128 with non-finite ones"},
        {"missing tensors", R"({"psi":{"data_base64":"AAAA"}})",
         "Processing failed: Failed to decode PLDA psi parameters"},
        {"data is not text", R"({"tensors":{"psi":{"data_base64":5}}})",
         "Processing failed: Failed to decode PLDA psi parameters"},
        {"not base64", testing::psiJson("A"), "Processing failed: Failed to decode PLDA psi parameters"},
    };
    for (const auto &c : cases) {
        testing::TemporaryDirectory root;
        // The file lies in the repository folder while loadPLDAPsi gets the root above it, so each
        // case also passes through the folder lookup.
        testing::writeFile(testing::diarizerFolder(root.path()) / "plda-parameters.json", c.json);
        if (c.expected.empty()) {
            const auto psi = OfflineDiarizerModels::loadPLDAPsi(root.path());
            const auto expected = ramp(128);
            // Widening a float to a double loses nothing, which is why exact equality holds here
            // without a tolerance.
            EXPECT_EQ(psi, std::vector<double>(expected.begin(), expected.end())) << c.name;
        } else {
            EXPECT_EQ(failureOf([&] { OfflineDiarizerModels::loadPLDAPsi(root.path()); }), c.expected) << c.name;
        }
    }
}

// The places are filled from the last one searched to the first: "-offline", "-coreml", the plain
// folder, then the root. Each new file must win over those already there, and its value tells
// which file was read. A result remembered from an earlier call would show as an old value.
TEST(OfflineDiarizerModels, FindsPsiInTheRootFirstThenInTheRepositoryFolders) {
    testing::TemporaryDirectory root;
    EXPECT_EQ(failureOf([&] { OfflineDiarizerModels::loadPLDAPsi(root.path()); }),
              "Processing failed: PLDA parameters file not found in " + root.path().string());

    const auto folder = Repo(Repo::diarizer).folderName();
    const auto write = [&](const std::filesystem::path &place, float value) {
        testing::writeFile(place / "plda-parameters.json",
                           testing::psiJson(testing::psiBase64(std::vector<float>(128, value))));
    };
    write(root / (folder + "-offline"), 4.0F);
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(root.path()).front(), 4.0);
    write(root / (folder + "-coreml"), 3.0F);
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(root.path()).front(), 3.0);
    write(root / folder, 2.0F);
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(root.path()).front(), 2.0);
    write(root.path(), 1.0F);
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(root.path()).front(), 1.0);
}

TEST(OfflineDiarizerModels, LoadsThreeModelsWithTheAskedUnitsAndFBankOnTheCpu) {
    struct Case {
        std::optional<platform::ml::MLModelConfiguration> configuration;
        MLComputeUnits units;
        std::string label;
    };
    for (const auto &c : {Case{std::nullopt, MLComputeUnits::all, ".all"},
                          Case{platform::ml::MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, false, {}},
                               MLComputeUnits::cpuAndNeuralEngine, ".cpuAndNeuralEngine"}}) {
        testing::TemporaryDirectory root;
        testing::writeGoodPsi(root.path());
        // Has to exist before load() runs, or the messages checked at the end of the case would be
        // missed.
        testing::LogCapture logs;
        FakeHub hub;
        const auto models = OfflineDiarizerModels::load(root.path(), c.configuration, {}, hub.load());

        // These compare the model pointers, so the loader's own objects must arrive, each in its
        // own slot.
        EXPECT_EQ(models.segmentationModel(), hub.models.segmentation);
        EXPECT_EQ(models.fbankModel(), hub.models.fbank);
        EXPECT_EQ(models.embeddingModel(), hub.models.embedding);
        EXPECT_EQ(models.pldaRhoModel(), hub.models.plda);
        EXPECT_EQ(models.pldaPsi(), std::vector<double>(128, 1.0));
        const auto calls = hub.calls();
        // Stops the test on a wrong count, because the calls are indexed below.
        ASSERT_EQ(calls.size(), 2U);
        EXPECT_EQ(calls[0].names,
                  (std::vector<std::string>{"Segmentation.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"}));
        EXPECT_EQ(calls[0].units, c.units);
        EXPECT_EQ(calls[1].names, std::vector<std::string>{"FBank.mlmodelc"});
        // Compute units are given per request and not per model, so FBank needs a request of its
        // own to stay on the CPU whatever the caller asked for.
        EXPECT_EQ(calls[1].units, MLComputeUnits::cpuOnly);
        for (const auto &call : calls) {
            EXPECT_EQ(call.root, root.path());
            EXPECT_EQ(call.variant, std::optional<std::string>("offline"));
        }
        EXPECT_TRUE(logs.contains("Loading offline diarization models from " + root.path().string()));
        // The message has the elapsed seconds in front of this part, so only the text after the
        // number can be matched.
        EXPECT_TRUE(
            logs.containsFragment("s, computeUnits: segmentation/embedding/plda=" + c.label + ", fbank=.cpuOnly)"));
    }
}

TEST(OfflineDiarizerModels, AModelMissingFromALoadIsNamed) {
    struct Case {
        std::string missing, shortName;
    };
    for (const auto &c : {Case{"Segmentation.mlmodelc", "Segmentation"}, Case{"Embedding.mlmodelc", "Embedding"},
                          Case{"PldaRho.mlmodelc", "PldaRho"}, Case{"FBank.mlmodelc", "FBank"}}) {
        testing::TemporaryDirectory root;
        testing::writeGoodPsi(root.path());
        FakeHub hub;
        const auto inner = hub.load();
        const auto withoutOne = [&](Repo repo, const std::vector<std::string> &names, const std::filesystem::path &dir,
                                    MLComputeUnits units, const std::optional<std::string> &variant,
                                    const DownloadProgressHandler &progress, const platform::CancellationToken &token) {
            // The wrapper forwards the request and then takes one model out of the answer. Erasing
            // an absent key does nothing, so the same wrapper serves both requests: with FBank
            // missing, the first answer is unaffected and the second one lacks its model.
            auto loaded = inner(repo, names, dir, units, variant, progress, token);
            loaded.erase(c.missing);
            return loaded;
        };
        EXPECT_EQ(failureOf([&] { OfflineDiarizerModels::load(root.path(), std::nullopt, {}, withoutOne); }),
                  "Model not loaded: " + c.shortName);
    }
}

} // namespace
} // namespace sonvale

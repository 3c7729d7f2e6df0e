/*
 * Checks that model loading and downloading report failures in the terms of the engine that asked
 * for them. The loader takes a folder, a file name, compute units, a callback that opens the model
 * and a pair of failure callbacks; here those throw EngineFailure, which failureOf catches and
 * returns for inspection. The download guard runs a piece of work, lets a cancellation pass
 * unchanged and hands the description of another failure to its report callback.
 */
#include "Sonvale/TTS/Shared/TtsDownloadGuard.hpp"
#include "Sonvale/TTS/Shared/TtsModelFileLoader.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace sonvale {
namespace {
namespace tts_model_loading_test {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

// What an engine's callbacks throw: which report it was and what it carried.
struct EngineFailure {
    // Filled by position in the throw expressions below. It does not derive from std::exception,
    // and fileName stays empty for downloads.
    std::string kind, fileName, detail;
};

// The order matters: the first callback is for a missing file, the second for one that exists but
// does not load. Both leave by throwing.
const TtsModelFileLoader::Failures engineFailures{
    [](const std::string &fileName) { throw EngineFailure{"missing", fileName, ""}; },
    [](const std::string &fileName, const std::string &reason) { throw EngineFailure{"corrupted", fileName, reason}; }};

// The model has no inputs or outputs, since these tests compare only which object comes back and
// never run it.
std::shared_ptr<const platform::ml::Model> scriptedModel() {
    return std::make_shared<testing::ScriptedModel>(
        testing::ScriptedModel::describe({}, {}),
        [](const testing::ScriptedModel::Arrays &, std::size_t) { return testing::ScriptedModel::Arrays{}; });
}

EngineFailure failureOf(const std::function<void()> &load) {
    try {
        load();
    } catch (const EngineFailure &failure) {
        return failure;
    }
    // A load that returns normally fails the test here but does not end it; the blank result then
    // fails the caller's comparisons too. Exceptions of other types pass through.
    ADD_FAILURE() << "no engine failure was reported";
    return {};
}

TEST(TtsModelFileLoader, HandsTheFolderAndUnitsToTheLoaderAndReturnsItsModel) {
    const testing::TemporaryDirectory folder;
    fs::create_directories(folder.path() / "Text.mlmodelc");
    const auto model = scriptedModel();
    fs::path opened;
    // Starts at a value other than the requested one, so the check below proves that the
    // configuration carried the units.
    MLComputeUnits units = MLComputeUnits::all;
    const auto loaded = TtsModelFileLoader::load(
        [&](const fs::path &path, const platform::ml::MLModelConfiguration &configuration) {
            opened = path;
            units = configuration.computeUnits;
            return model;
        },
        folder.path(), "Text.mlmodelc", MLComputeUnits::cpuAndNeuralEngine, engineFailures);
    // Compares pointers: the loader must return the very object that the callback produced.
    EXPECT_EQ(loaded, model);
    EXPECT_EQ(opened, folder.path() / "Text.mlmodelc");
    EXPECT_EQ(units, MLComputeUnits::cpuAndNeuralEngine);
}

TEST(TtsModelFileLoader, ReportsEachFailureThroughTheEnginesCallbacks) {
    const testing::TemporaryDirectory folder;
    fs::create_directories(folder.path() / "Text.mlmodelc");
    bool loaderCalled = false;
    const auto missing = failureOf([&] {
        TtsModelFileLoader::load(
            [&](const fs::path &, const platform::ml::MLModelConfiguration &) {
                loaderCalled = true;
                return scriptedModel();
            },
            folder.path(), "Absent.mlmodelc", MLComputeUnits::cpuOnly, engineFailures);
    });
    EXPECT_EQ(missing.kind, "missing");
    EXPECT_EQ(missing.fileName, "Absent.mlmodelc");
    EXPECT_FALSE(loaderCalled) << "a missing file is never handed to the loader";

    const auto thrown = failureOf([&] {
        TtsModelFileLoader::load(
            [](const fs::path &, const platform::ml::MLModelConfiguration &)
                -> std::shared_ptr<const platform::ml::Model> { throw std::runtime_error("truncated weights"); },
            folder.path(), "Text.mlmodelc", MLComputeUnits::cpuOnly, engineFailures);
    });
    EXPECT_EQ(thrown.kind, "corrupted");
    EXPECT_EQ(thrown.fileName, "Text.mlmodelc");
    // Only a fragment is sought, as the description may hold more than the exception's own text.
    EXPECT_NE(thrown.detail.find("truncated weights"), std::string::npos) << thrown.detail;

    // A callback that returns null without throwing counts as corruption too, with a fixed reason
    // in place of an exception text.
    const auto empty = failureOf([&] {
        TtsModelFileLoader::load([](const fs::path &, const platform::ml::MLModelConfiguration &) { return nullptr; },
                                 folder.path(), "Text.mlmodelc", MLComputeUnits::cpuOnly, engineFailures);
    });
    EXPECT_EQ(empty.kind, "corrupted");
    EXPECT_EQ(empty.detail, "the runtime returned no model");
}

TEST(TtsDownloadGuard, PassesCancellationsAndReportsEveryOtherFailureDescribed) {
    std::vector<std::string> reported;
    const auto report = [&](const std::string &description) {
        // Recorded before the throw, so the tests can tell whether and how often the callback ran.
        reported.push_back(description);
        throw EngineFailure{"download", "", description};
    };

    guardTtsDownload([] {}, report);
    EXPECT_TRUE(reported.empty());

    EXPECT_THROW(guardTtsDownload([] { throw platform::CancellationError(); }, report), platform::CancellationError);
    EXPECT_TRUE(reported.empty()) << "a cancellation is not a download failure";

    const auto failure = failureOf([&] { guardTtsDownload([] { throw std::runtime_error("HTTP 503"); }, report); });
    EXPECT_EQ(failure.kind, "download");
    // One entry in total shows that neither the success nor the cancellation above reported
    // anything, and makes reading reported[0] valid.
    ASSERT_EQ(reported.size(), 1U);
    EXPECT_NE(reported[0].find("HTTP 503"), std::string::npos) << reported[0];
}

} // namespace tts_model_loading_test
} // namespace
} // namespace sonvale

#include "e2e/support/StandInHub.hpp"
#include "support/Patience.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/pulse/ChildProcess.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sonvale {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::StandInHub;

struct Outcome {
    int exitStatus = -1;
    std::vector<nlohmann::json> events;
    std::string standardError;

    // Everything the listener wrote, for failure messages.
    std::string shown() const {
        std::string text;
        for (const auto &event : events)
            text += event.dump() + "\n";
        return text + standardError;
    }
};

std::string readAll(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Outcome runPrepare(const StandInHub &hub, const std::filesystem::path &folder) {
    ChildProcess::Options options;
    options.environment = hub.environment();
    options.standardOutput = folder / "stdout";
    options.standardError = folder / "stderr";
    ChildProcess listener({OMBREL_LISTEN_BINARY, "prepare"}, options);
    Outcome outcome;
    outcome.exitStatus = listener.waitForExit(testing::kPatience).value_or(-2);
    std::istringstream lines(readAll(folder / "stdout"));
    for (std::string line; std::getline(lines, line);)
        outcome.events.push_back(nlohmann::json::parse(line));
    outcome.standardError = readAll(folder / "stderr");
    return outcome;
}

std::vector<std::string> typesOf(const std::vector<nlohmann::json> &events) {
    std::vector<std::string> types;
    for (const auto &event : events)
        types.push_back(event.value("type", ""));
    return types;
}

TEST(ListenerPrepare, DownloadsAndLoadsTheDiarizerModelsOnceThenOnlyLoadsThem) {
    StandInHub hub;
    testing::TemporaryDirectory first, second;

    const Outcome fresh = runPrepare(hub, first.path());
    ASSERT_EQ(fresh.exitStatus, 0) << fresh.shown();
    ASSERT_EQ(typesOf(fresh.events), (std::vector<std::string>{"status", "done"})) << fresh.shown();
    EXPECT_EQ(fresh.events.front().value("text", ""), "Downloading voice models…");
    // The warm-up of the embedding stack runs the loop once, which times itself; nothing goes wrong.
    EXPECT_NE(fresh.standardError.find("[Profiling] Embedding timings: "), std::string::npos) << fresh.shown();
    for (const char *level : {"[WARN]", "[ERROR]", "[FAULT]"})
        EXPECT_EQ(fresh.standardError.find(level), std::string::npos) << fresh.shown();
    const auto downloaded = hub.fetchedFiles();
    for (const char *file :
         {"Segmentation.mlmodelc/model.mil", "FBank.mlmodelc/model.mil", "Embedding.mlmodelc/weights/weight.bin",
          "PldaRho.mlmodelc/model.mil", "plda-parameters.json"}) {
        EXPECT_NE(std::find(downloaded.begin(), downloaded.end(), file), downloaded.end()) << file;
        EXPECT_TRUE(std::filesystem::is_regular_file(hub.repositoryFolder() / file)) << file;
    }

    const Outcome again = runPrepare(hub, second.path());
    ASSERT_EQ(again.exitStatus, 0) << again.shown();
    EXPECT_EQ(typesOf(again.events), (std::vector<std::string>{"status", "done"})) << again.shown();
    EXPECT_EQ(hub.fetchedFiles(), downloaded) << "the store already held every file";
}

} // namespace
} // namespace sonvale

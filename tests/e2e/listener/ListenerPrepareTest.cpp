#include "diarizer-standins/ToneVoices.hpp"
#include "e2e/support/StandInHub.hpp"
#include "support/AudioFixtures.hpp"
#include "support/Patience.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/pulse/ChildProcess.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <regex>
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

Outcome runListener(const StandInHub &hub, const std::filesystem::path &folder, std::vector<std::string> arguments) {
    ChildProcess::Options options;
    options.environment = hub.environment();
    options.standardOutput = folder / "stdout";
    options.standardError = folder / "stderr";
    arguments.insert(arguments.begin(), OMBREL_LISTEN_BINARY);
    ChildProcess listener(arguments, options);
    Outcome outcome;
    outcome.exitStatus = listener.waitForExit(testing::kPatience).value_or(-2);
    std::istringstream lines(readAll(folder / "stdout"));
    for (std::string line; std::getline(lines, line);)
        outcome.events.push_back(nlohmann::json::parse(line));
    outcome.standardError = readAll(folder / "stderr");
    return outcome;
}

Outcome runPrepare(const StandInHub &hub, const std::filesystem::path &folder) {
    return runListener(hub, folder, {"prepare"});
}

// Every line of standard error is one of the package logger's: "[hh:mm:ss.mmm] [LEVEL] [Sonvale.Category] …".
void expectOnlyLoggerLines(const std::string &standardError) {
    const std::regex loggerLine(R"(\[\d\d:\d\d:\d\d\.\d{3}\] \[(DEBUG|INFO|NOTICE|WARN|ERROR|FAULT)\] \[Sonvale\.\w+\] .*)");
    std::istringstream lines(standardError);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(std::regex_match(line, loggerLine)) << line;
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
    // Nothing goes wrong, and the warm-up's timings are no line of their own.
    for (const char *level : {"[WARN]", "[ERROR]", "[FAULT]"})
        EXPECT_EQ(fresh.standardError.find(level), std::string::npos) << fresh.shown();
    expectOnlyLoggerLines(fresh.standardError);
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

// An application that shows its child's standard error sees the logger's lines alone, also while the
// diarizer's stages time themselves.
TEST(ListenerFile, DiarizesWithTheStoredModelsAndWritesOnlyLoggerLinesToStandardError) {
    StandInHub hub;
    testing::TemporaryDirectory folder;
    const auto clip = folder.path() / "call.wav";
    testing::writeFloatWav(clip, 16000, 1,
                           standins::renderVoiceTurns({{standins::ToneVoice::low, 0.5, 6.0},
                                                       {standins::ToneVoice::high, 6.5, 12.0}},
                                                      13.0));

    const Outcome outcome = runListener(hub, folder.path(), {"file", clip.string()});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.shown();
    const auto types = typesOf(outcome.events);
    EXPECT_NE(std::find(types.begin(), types.end(), "speakers"), types.end()) << outcome.shown();
    EXPECT_EQ(outcome.standardError.find("[Profiling]"), std::string::npos) << outcome.shown();
    expectOnlyLoggerLines(outcome.standardError);
}

} // namespace
} // namespace sonvale

#include "diarizer-standins/ToneVoices.hpp"
#include "e2e/support/ModelRepositoryFixtures.hpp"
#include "e2e/support/StandInHub.hpp"
#include "support/AudioFixtures.hpp"
#include "support/Patience.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/hub/HubTestServer.hpp"
#include "support/pulse/ChildProcess.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace sonvale {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::StandInHub;

// What one run left behind. An exit status of -1 means that no run has been recorded yet, and -2
// that the child did not exit in time.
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

// A file that cannot be opened and an empty file both give an empty string, so a run without
// output yields no events rather than an error here.
std::string readAll(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The child writes to files, so nothing has to drain a pipe while it runs. They are read after the
// wait, when a child that has exited can add no more lines.
Outcome runListener(const std::vector<std::string> &environment, const std::filesystem::path &folder,
                    std::vector<std::string> arguments) {
    ChildProcess::Options options;
    options.environment = environment;
    options.standardOutput = folder / "stdout";
    options.standardError = folder / "stderr";
    // The program itself goes first in the argument list: {"prepare"} becomes {binary, "prepare"}.
    arguments.insert(arguments.begin(), OMBREL_LISTEN_BINARY);
    ChildProcess listener(arguments, options);
    Outcome outcome;
    outcome.exitStatus = listener.waitForExit(testing::kPatience).value_or(-2);
    std::istringstream lines(readAll(folder / "stdout"));
    // Parsing throws on a line that is not JSON, a blank one included, so stray text on standard
    // output fails the test.
    for (std::string line; std::getline(lines, line);)
        outcome.events.push_back(nlohmann::json::parse(line));
    outcome.standardError = readAll(folder / "stderr");
    return outcome;
}

Outcome runListener(const StandInHub &hub, const std::filesystem::path &folder, std::vector<std::string> arguments) {
    return runListener(hub.environment(), folder, std::move(arguments));
}

Outcome runPrepare(const StandInHub &hub, const std::filesystem::path &folder) {
    return runListener(hub, folder, {"prepare"});
}

// The hub's environment with the hub gone: connections to it are refused.
std::vector<std::string> withHubGone(const StandInHub &hub) {
    // Changes a copy in which just the registry address differs. The other variables stay, so the
    // child still finds the store that an earlier run filled, and the hub object itself keeps
    // running.
    auto environment = hub.environment();
    for (auto &variable : environment)
        if (variable.starts_with("REGISTRY_URL="))
            variable = "REGISTRY_URL=http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort());
    return environment;
}

// Counts lines, not occurrences: a line holding the fragment twice adds one.
std::size_t linesHolding(const std::string &text, const std::string &fragment) {
    std::size_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        count += line.find(fragment) != std::string::npos ? 1 : 0;
    return count;
}

// Every line of standard error is one of the package logger's: "[hh:mm:ss.mmm] [LEVEL] [Sonvale.Category] …".
void expectOnlyLoggerLines(const std::string &standardError) {
    // The pattern has to cover the whole line, as in "[12:34:56.789] [INFO] [Sonvale.Hub] text". A
    // message that ran over several lines would fail on its second line, while empty output
    // passes.
    const std::regex loggerLine(R"(\[\d\d:\d\d:\d\d\.\d{3}\] \[(DEBUG|INFO|NOTICE|WARN|ERROR|FAULT)\] \[Sonvale\.\w+\] .*)");
    std::istringstream lines(standardError);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(std::regex_match(line, loggerLine)) << line;
}

// An event without a type becomes an empty string, so it shows up in the comparison instead of
// throwing.
std::vector<std::string> typesOf(const std::vector<nlohmann::json> &events) {
    std::vector<std::string> types;
    for (const auto &event : events)
        types.push_back(event.value("type", ""));
    return types;
}

// The two folders merely keep the output of the runs apart. Both runs get the same hub
// environment, and that is why the second one finds the models in place.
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
    // This list is the baseline for the second run: any further download would lengthen it and
    // break the comparison at the end.
    const auto downloaded = hub.fetchedFiles();
    for (const char *file :
         {"Segmentation.mlmodelc/model.mil", "FBank.mlmodelc/model.mil", "Embedding.mlmodelc/weights/weight.bin",
          "PldaRho.mlmodelc/model.mil", "plda-parameters.json"}) {
        // A file has to pass on both sides: the hub was asked for it, and it lies in the store
        // afterwards.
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
    // One low and one high voice, half a second apart in a 13 second clip, give the diarizer two
    // speakers to report.
    testing::writeFloatWav(clip, 16000, 1,
                           standins::renderVoiceTurns({{standins::ToneVoice::low, 0.5, 6.0},
                                                       {standins::ToneVoice::high, 6.5, 12.0}},
                                                      13.0));

    const Outcome outcome = runListener(hub, folder.path(), {"file", clip.string()});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.shown();
    const auto types = typesOf(outcome.events);
    EXPECT_NE(std::find(types.begin(), types.end(), "speakers"), types.end()) << outcome.shown();
    // Looks for the bare tag. A line tagged "[Sonvale.Profiling]" would not match here, since the
    // text before "Profiling" is then a dot and not a bracket.
    EXPECT_EQ(outcome.standardError.find("[Profiling]"), std::string::npos) << outcome.shown();
    expectOnlyLoggerLines(outcome.standardError);
}

// A stored diarizer model that is broken cannot be repaired while the hub is out of reach: preparing
// fails, and diarizing a file goes on without speaker turns, both saying which model is broken and why
// rather than that the hub cannot be reached, with one warning that the repair could not reach the hub.
// The store stays as it was.
TEST(ListenerPrepare, ABrokenModelWithTheHubGoneSaysWhichModelAndWhy) {
    // Each case pairs a way of damaging the filled store with the text that both the error of
    // "prepare" and the warning of "file" must contain.
    struct Case {
        const char *name;
        std::function<void(const std::filesystem::path &folder)> spoil;
        const char *cause;
    };
    const Case cases[] = {
        {"bundle without coremldata.bin",
         [](const std::filesystem::path &folder) {
             std::filesystem::remove(folder / "Segmentation.mlmodelc" / "coremldata.bin");
         },
         "Missing coremldata.bin in model: Segmentation.mlmodelc"},
        {"zeroed program",
         [](const std::filesystem::path &folder) {
             const auto program = folder / "FBank.mlmodelc" / "model.mil";
             // The size is taken before the stream opens, because truncating sets it to zero. The
             // program keeps its length and loses its content, so the damage cannot be noticed
             // from the file size.
             const auto size = std::filesystem::file_size(program);
             std::ofstream(program, std::ios::binary | std::ios::trunc) << std::string(size, '\0');
         },
         "model.mil is not program text"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StandInHub hub;
        testing::TemporaryDirectory folder;
        // Fills the store while the hub can still be reached; without this there would be no model
        // to spoil.
        ASSERT_EQ(runPrepare(hub, folder.path()).exitStatus, 0);
        c.spoil(hub.repositoryFolder());
        // Taken after the damage, so the later comparisons show that a failed repair neither
        // removes the broken files nor puts others in their place.
        const auto before = testing::filesBelow(hub.repositoryFolder());

        const Outcome prepared = runListener(withHubGone(hub), folder.path(), {"prepare"});
        EXPECT_EQ(prepared.exitStatus, 1) << prepared.shown();
        ASSERT_FALSE(prepared.events.empty()) << prepared.shown();
        EXPECT_EQ(prepared.events.back().value("type", ""), "error") << prepared.shown();
        const std::string error = prepared.events.back().value("message", "");
        EXPECT_NE(error.find(c.cause), std::string::npos) << prepared.shown();
        EXPECT_EQ(error.find("Could not connect"), std::string::npos) << prepared.shown();
        // One repair warning is expected and no error line from the diarizer: the failure is
        // reported through the error event instead.
        EXPECT_EQ(linesHolding(prepared.standardError, "] Cannot repair "), 1U) << prepared.shown();
        EXPECT_EQ(linesHolding(prepared.standardError, "[ERROR] [Sonvale.OfflineDiarizer]"), 0U) << prepared.shown();
        EXPECT_TRUE(testing::filesBelow(hub.repositoryFolder()) == before) << "the store is as it was";

        const auto clip = folder.path() / "call.wav";
        testing::writeFloatWav(clip, 16000, 1, standins::renderVoiceTurns({{standins::ToneVoice::low, 0.5, 6.0}}, 7.0));
        // The same damage must not stop this command: it exits with 0 and reports the cause as a
        // single "warn" event.
        const Outcome diarized = runListener(withHubGone(hub), folder.path(), {"file", clip.string()});
        EXPECT_EQ(diarized.exitStatus, 0) << diarized.shown();
        std::vector<std::string> warnings;
        for (const auto &event : diarized.events)
            if (event.value("type", "") == "warn")
                warnings.push_back(event.value("message", ""));
        // Fatal, because the checks below read the first warning.
        ASSERT_EQ(warnings.size(), 1U) << diarized.shown();
        EXPECT_EQ(warnings[0].rfind("Couldn't tell voices apart: ", 0), 0U) << warnings[0];
        EXPECT_NE(warnings[0].find(c.cause), std::string::npos) << diarized.shown();
        EXPECT_EQ(warnings[0].find("Could not connect"), std::string::npos) << diarized.shown();
        EXPECT_TRUE(testing::filesBelow(hub.repositoryFolder()) == before) << "the store is as it was";
    }
}

} // namespace
} // namespace sonvale

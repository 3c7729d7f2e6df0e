/*
 * Runs the built listener as a child process and checks its exit status, standard output and
 * standard error. listen collects all three in a Run, whose events method parses the output line
 * by line as JSON. The file tests walk through the events in order: status, any lines, "stopped",
 * the diarization status and result, then "done". The prepare test expects a status and an error,
 * and the mic tests read the output as plain text, not as JSON.
 */
#include "support/AudioFixtures.hpp"
#include "support/Patience.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/pulse/ChildProcess.hpp"
#include "support/pulse/PulseTestServer.hpp"
#include "support/speech/SpeechFixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <sstream>

namespace ombrel {
namespace {

using nlohmann::json;

struct Run {
    // Stays at -1 when the listener gives no exit status.
    int status = -1;
    std::string out;
    std::string err;

    // Every line of standard output as JSON; fails the test for a line that is not.
    std::vector<json> events() const {
        std::vector<json> parsed;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            // The last argument turns exceptions off, so a bad line yields a discarded value. It
            // is still added, which keeps the positions in the result equal to the line numbers of
            // the output.
            const auto event = json::parse(line, nullptr, false);
            EXPECT_FALSE(event.is_discarded()) << "not JSON: " << line;
            parsed.push_back(event);
        }
        return parsed;
    }
};

// A file that cannot be opened reads as an empty string.
std::string contents(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts the built listener as its parent application does, with NAME=value `environment` entries
// added to this process's own, and waits for it. Unless the entries say otherwise, the listener gets an
// empty model store of its own and a model hub where nothing listens, so no run reaches the network.
Run listen(const std::vector<std::string> &arguments, const std::vector<std::string> &environment = {}) {
    // Local to the call, so runs share neither output files nor the default store; the contents
    // are copied into Run before returning.
    sonvale::testing::TemporaryDirectory directory;
    std::vector<std::string> words{OMBREL_LISTEN_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> entries{"XDG_DATA_HOME=" + (directory / "data").string(),
                                     "REGISTRY_URL=http://127.0.0.1:9"};
    // Added after the defaults, so when a caller repeats a name such as XDG_DATA_HOME, its value
    // comes last.
    entries.insert(entries.end(), environment.begin(), environment.end());
    sonvale::testing::ChildProcess listener(words, {entries, directory / "out", directory / "err"});
    Run run;
    // A listener that has not ended within kPatience gets -1, a status no test accepts, so a hang
    // shows up as a failed check.
    run.status = listener.waitForExit(sonvale::testing::kPatience).value_or(-1);
    run.out = contents(directory / "out");
    run.err = contents(directory / "err");
    return run;
}

// Each event must be an object with a string under "type": const operator[] has undefined
// behaviour for a missing key, and a value of another kind throws.
std::vector<std::string> types(const std::vector<json> &events) {
    std::vector<std::string> result;
    for (const auto &event : events)
        result.push_back(event["type"]);
    return result;
}

json status(const char *text) {
    return {{"type", "status"}, {"text", text}};
}

class FileCommand : public ::testing::Test {
protected:
    sonvale::testing::TemporaryDirectory directory_;
};

// Standard error of a run that succeeded holds nothing but the speech package's mirrored warnings: a
// failure the command goes on without is no error.
void expectOnlyPackageLogLines(const std::string &err) {
    // regex_match has to cover the whole line, so "[09:15:02.123] [WARN] [Sonvale.Hub] text"
    // passes while the same line with another level, or any stray output, fails.
    const std::regex logLine(R"(\[\d\d:\d\d:\d\d\.\d{3}\] \[WARN\] \[Sonvale\.\w+\] .*)");
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(std::regex_match(line, logLine)) << line;
}

// After "stopped": the diarization step's status, then its turns or its warning, then "done".
void expectDiarizedAndDone(const std::vector<json> &events, std::size_t stopped) {
    // stopped is the index of the "stopped" event and exactly three more must follow: at index 1
    // the list holds 5 events. The size is asserted first because the checks below index that far.
    ASSERT_EQ(events.size(), stopped + 4);
    EXPECT_EQ(events[stopped + 1], status("Telling voices apart…"));
    EXPECT_TRUE(events[stopped + 2]["type"] == "speakers" || events[stopped + 2]["type"] == "warn");
    EXPECT_EQ(events[stopped + 3], json({{"type", "done"}}));
}

TEST_F(FileCommand, TranscribesTheFileAsTheCallsSideThenDiarizesIt) {
    const auto clip = sonvale::testing::speakSentences({"hello world", "please call me tomorrow"});
    ASSERT_FALSE(clip.samples.empty());
    const auto path = directory_ / "meeting clip.wav";
    sonvale::testing::writeFloatWav(path, 16000, 1, clip.samples);

    // A user locale without a model falls back to US English.
    const auto run = listen({"file", path.string()}, {"LC_ALL=de_DE.UTF-8"});
    EXPECT_EQ(run.status, 0);
    expectOnlyPackageLogLines(run.err);
    const auto events = run.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], status("Transcribing…"));
    // Starts after the status event and stops at the first event that is not a line, which then
    // has to be "stopped".
    std::size_t at = 1;
    double previousStart = 0;
    for (; at < events.size() && events[at]["type"] == "line"; ++at) {
        EXPECT_EQ(events[at]["who"], "them");
        EXPECT_FALSE(events[at]["text"].get<std::string>().empty());
        EXPECT_GE(events[at]["start"].get<double>(), previousStart);
        // The margin leaves room for an end time that was rounded up to hundredths.
        EXPECT_LE(events[at]["end"].get<double>(), clip.seconds() + 0.01);
        previousStart = events[at]["start"];
    }
    EXPECT_GE(at, 2u) << "no line was heard";
    // Guards events[at] below in case the output ends after its last line event.
    ASSERT_LT(at, events.size());
    EXPECT_EQ(
        events[at],
        json({{"type", "stopped"}, {"them", path.string()}, {"seconds", std::round(clip.seconds() * 100) / 100}}));
    expectDiarizedAndDone(events, at);
}

TEST_F(FileCommand, HearsTheDemosClipWordForWord) {
    if (!sonvale::testing::findProgram("flite"))
        GTEST_SKIP() << "flite is not installed (Debian package flite)";
    // flite's "slt" voice is one the live recognizer hears word for word; scripts/demo speaks this clip.
    const auto path = directory_ / "meeting.wav";
    sonvale::testing::ChildProcess flite({"flite", "-voice", "slt", "-o", path.string(), "-t",
                                          "Good morning everyone. Let us look at the budget for next year. "
                                          "Thank you all for coming."});
    // The clip is complete only once flite has ended, so the listener must not start earlier.
    ASSERT_EQ(flite.waitForExit(sonvale::testing::kPatience), 0);
    const auto run = listen({"file", path.string()});
    EXPECT_EQ(run.status, 0);
    expectOnlyPackageLogLines(run.err);
    // The lines are joined with single blanks, so the result does not depend on where the
    // recognizer splits the speech.
    std::string heard;
    for (const auto &event : run.events())
        if (event["type"] == "line")
            heard += (heard.empty() ? "" : " ") + event["text"].get<std::string>();
    EXPECT_EQ(heard, "good morning everyone let us look at the budget for next year thank you all for coming");
}

TEST_F(FileCommand, ReportsNoLineForAFileWithoutSpeechAndStillDiarizesIt) {
    const auto path = directory_ / "quiet.wav";
    // 5 * 16000 zero samples at 16000 Hz make exactly the 5.0 seconds expected in "stopped".
    sonvale::testing::writeFloatWav(path, 16000, 1, std::vector<float>(5 * 16000, 0.0f));
    const auto run = listen({"file", path.string()});
    EXPECT_EQ(run.status, 0);
    expectOnlyPackageLogLines(run.err);
    const auto events = run.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], status("Transcribing…"));
    EXPECT_EQ(events[1], json({{"type", "stopped"}, {"them", path.string()}, {"seconds", 5.0}}));
    // With no line events "stopped" directly follows the status, at index 1.
    expectDiarizedAndDone(events, 1);
}

TEST_F(FileCommand, FailsWithAnErrorAloneForAFileItCannotRead) {
    const auto missing = directory_ / "missing.wav";
    const auto notAudio = directory_ / "notes.txt";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the listener runs.
    std::ofstream(notAudio) << "no audio here";
    for (const auto &path : {missing, notAudio}) {
        const auto run = listen({"file", path.string()});
        EXPECT_EQ(run.status, 1) << path;
        // Stricter than for successful runs: not even a mirrored warning may appear here.
        EXPECT_EQ(run.err, "") << path;
        const auto events = run.events();
        // The error must be the only event, without the "Transcribing…" status before it or "done"
        // after it.
        ASSERT_EQ(types(events), std::vector<std::string>{"error"}) << run.out;
        const std::string message = events[0]["message"];
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix.
        EXPECT_EQ(message.rfind("Couldn't transcribe: ", 0), 0u) << message;
        EXPECT_NE(message.find(path.string()), std::string::npos) << message;
    }
}

TEST(PrepareCommand, AnnouncesTheVoiceModelsAndReportsTheirFailureAsAnError) {
    sonvale::testing::TemporaryDirectory store;
    // Nothing listens there: models that need downloading cannot be fetched.
    const auto run = listen({"prepare", "ignored", "words"},
                            {"XDG_DATA_HOME=" + store.path().string(), "REGISTRY_URL=http://127.0.0.1:9"});
    const auto events = run.events();
    // The failure ends the command: no "done" follows the error, and the extra words change
    // nothing.
    ASSERT_EQ(types(events), (std::vector<std::string>{"status", "error"})) << run.out;
    EXPECT_EQ(events[0], status("Downloading voice models…"));
    EXPECT_EQ(events[1]["message"].get<std::string>().rfind("Could not connect to the server.", 0), 0u) << events[1];
    EXPECT_EQ(run.status, 1);
}

// `mic` answers with one plain word, whatever follows it, and never asks.
void expectMicAnswer(const std::vector<std::string> &environment, const std::string &word) {
    // The arguments vary while the environment stays the same, so the answer must depend on the
    // sound server alone.
    for (const auto &arguments :
         std::vector<std::vector<std::string>>{{"mic"}, {"mic", "request"}, {"mic", "please"}}) {
        const auto run = listen(arguments, environment);
        EXPECT_EQ(run.status, 0) << arguments.back();
        EXPECT_EQ(run.out, word + "\n") << arguments.back();
        EXPECT_EQ(run.err, "") << arguments.back();
    }
}

TEST(MicCommand, PrintsDeniedWhenNoSoundServerAnswers) {
    sonvale::testing::TemporaryDirectory nowhere;
    // The socket path lies in a fresh directory where nothing has created it, so connecting fails
    // at once.
    expectMicAnswer({"PULSE_SERVER=unix:" + (nowhere / "no-socket").string()}, "denied");
}

TEST(MicCommand, PrintsGrantedWhenTheSoundServerTakesTheConnection) {
    if (const auto reason = sonvale::testing::PulseTestServer::unavailableReason())
        GTEST_SKIP() << *reason;
    // Kept in a named variable so that the server lives until all three runs below have connected.
    const sonvale::testing::PulseTestServer pulse;
    auto client = pulse.clientEnvironment();
    client.push_back("PULSE_SERVER=" + pulse.address());
    expectMicAnswer(client, "granted");
}

} // namespace
} // namespace ombrel

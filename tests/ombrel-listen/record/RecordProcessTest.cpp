#include "ListenerChild.hpp"

#include "ombrel-listen/Listen.hpp"
#include "platform/speech/SpeechAnalyzer.hpp"
#include "platform/speech/SpeechTranscriber.hpp"
#include "support/AudioFixtures.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/pulse/PulseTestServer.hpp"
#include "support/speech/SpeechFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ombrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sonvale::testing::kPatience;
using sonvale::testing::PulseTestServer;
using testing::ListenerChild;
using testing::readWavLayout;

// The capture asks for buffers of 4096 frames at the devices' 48 kHz.
constexpr double kBufferSeconds = 4096.0 / 48000.0;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string shown(const std::vector<ListenerChild::Event> &events) {
    std::string text;
    for (const auto &e : events)
        text += e.body.dump() + "\n";
    return text;
}

int speechSampleRate() {
    const sonvale::platform::speech::SpeechTranscriber transcriber(
        "en-US", sonvale::platform::speech::SpeechTranscriber::Options{});
    const auto format = sonvale::platform::speech::SpeechAnalyzer::bestAvailableAudioFormat(transcriber);
    return format ? static_cast<int>(format->sampleRate) : 0;
}

// A sound server that turns every client away: it answers a client's first request (its authentication)
// with the native protocol's error "access denied", as a server does for a client it does not trust.
class RefusingSoundServer {
public:
    explicit RefusingSoundServer(const std::filesystem::path &socketPath)
        : listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath.string().copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        serving_ = std::jthread([this] { serve(); });
    }
    ~RefusingSoundServer() {
        ::shutdown(listener_, SHUT_RDWR); // ends the accept, and so the serving thread
        serving_.join();
        ::close(listener_);
    }

private:
    void serve() const {
        for (int client; (client = ::accept(listener_, nullptr, nullptr)) >= 0; ::close(client))
            refuse(client);
    }

    static bool readFully(int from, unsigned char *into, std::size_t size) {
        for (std::size_t got = 0; got < size;) {
            const ssize_t n = ::read(from, into + got, size - got);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    // A packet is a 20-byte frame (its length, channel, offset and flags, big-endian) and a list of tagged
    // values; a request starts with its command and its tag ('L' and four bytes each), which an answer repeats.
    static void refuse(int client) {
        unsigned char frame[20];
        if (!readFully(client, frame, sizeof frame))
            return;
        const std::size_t length =
            std::size_t{frame[0]} << 24 | std::size_t{frame[1]} << 16 | std::size_t{frame[2]} << 8 | frame[3];
        std::vector<unsigned char> request(length);
        if (length < 10 || length > 65536 || !readFully(client, request.data(), length))
            return;
        constexpr unsigned char kCommandError = 0, kAccessDenied = 1;
        const unsigned char answer[35] = {0,    0,          0,          15,         0xff,
                                          0xff, 0xff,       0xff,       0,          0,
                                          0,    0,          0,          0,          0,
                                          0,    0,          0,          0,          0,
                                          'L',  0,          0,          0,          kCommandError,
                                          'L',  request[6], request[7], request[8], request[9],
                                          'L',  0,          0,          0,          kAccessDenied};
        EXPECT_EQ(::write(client, answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
    }

    int listener_;
    std::jthread serving_;
};

class RecordProcessTest : public ::testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_PULSE_SERVER(); }

    std::unique_ptr<ListenerChild> startRecording(const PulseTestServer &server) {
        return std::make_unique<ListenerChild>(std::vector<std::string>{"record", recording_.string()},
                                               server.clientEnvironment(), directory_ / "stderr");
    }

    // The test server's sinks render two seconds at a time until a client asks for less, so a stream
    // that joins misses the rest of the block under way. Clients asking for short blocks make every device
    // deliver from the moment a stream joins, once the block that was under way when they came has ended:
    // their audio has then arrived twice, the second time in a short block.
    std::vector<std::unique_ptr<sonvale::testing::ChildProcess>> keepDevicesPrompt(const PulseTestServer &server) {
        std::vector<std::unique_ptr<sonvale::testing::ChildProcess>> listeners;
        std::vector<std::filesystem::path> heard;
        for (const std::string device : {"microphone", "speaker.monitor"}) {
            heard.push_back(directory_ / ("prompt-" + device + ".raw"));
            sonvale::testing::ChildProcess::Options options{server.clientEnvironment(), heard.back()};
            listeners.push_back(std::make_unique<sonvale::testing::ChildProcess>(
                std::vector<std::string>{"parec", "--latency-msec=20", "-d", device}, options));
        }
        for (const auto &file : heard) {
            EXPECT_TRUE(fileGrows(file)) << file;
            EXPECT_TRUE(fileGrows(file)) << file;
        }
        return listeners;
    }

    // Waits until the file is longer than it is now.
    static bool fileGrows(const std::filesystem::path &file) {
        std::error_code error;
        const auto sizeNow = [&] {
            const auto size = std::filesystem::file_size(file, error);
            return error ? 0 : size;
        };
        const auto before = sizeNow();
        for (const auto deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
            if (sizeNow() > before)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Speaks the sentences into a WAV file for a player.
    std::filesystem::path spokenClip(const std::string &name, const std::vector<std::string> &sentences) {
        const auto clip = sonvale::testing::speakSentences(sentences, 0.5);
        const auto file = directory_ / name;
        sonvale::testing::writeFloatWav(file, static_cast<int>(clip.kSampleRate), 1, clip.samples);
        return file;
    }

    sonvale::testing::TemporaryDirectory directory_;
    std::filesystem::path recording_ = directory_ / "meetings" / "today";
};

TEST_F(RecordProcessTest, RecordsAndTranscribesBothSidesLeavingOutThePause) {
    PulseTestServer server(PulseTestServer::Options{.microphoneTone = false});
    const auto mine = spokenClip("me.wav", {"good morning everyone", "let us look at the numbers"});
    const auto theirs = spokenClip("them.wav", {"the weather is nice today", "we will meet again next week"});
    const auto prompt = keepDevicesPrompt(server);

    auto listener = startRecording(server);
    auto events = listener->eventsThrough("recording", kPatience);
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().body.value("type", ""), "recording") << shown(events);
    EXPECT_EQ(events.back().body.value("locale", ""), "en-US");
    const auto recordingAt = events.back().readAt;

    auto intoMicrophone =
        server.startClient({"paplay", std::string("--device=") + PulseTestServer::kMicrophoneSink, mine.string()});
    auto intoSpeaker = server.startClient({"paplay", "--device=speaker", theirs.string()});
    ASSERT_EQ(intoMicrophone->waitForExit(kPatience), 0);
    ASSERT_EQ(intoSpeaker->waitForExit(kPatience), 0);

    // A command takes effect after it is written and before the test reads its answer; that span measures
    // how late the listener and the test may each see a line on this machine at this moment.
    const auto pauseAt = Clock::now();
    listener->send("pause\n");
    auto pausedEvents = listener->eventsThrough("paused", kPatience);
    ASSERT_FALSE(pausedEvents.empty());
    const double pauseLag = secondsBetween(pauseAt, pausedEvents.back().readAt);
    // Long enough that a kept pause shows however late the lines are seen.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(2.0, 8 * pauseLag)));
    const auto resumeAt = Clock::now();
    listener->send(" resume\r\n");
    auto resumedEvents = listener->eventsThrough("resumed", kPatience);
    ASSERT_FALSE(resumedEvents.empty());
    const double resumeLag = secondsBetween(resumeAt, resumedEvents.back().readAt);
    std::this_thread::sleep_for(1s);
    const auto stopAt = Clock::now();
    listener->send("stop\n");
    auto rest = listener->eventsThrough("done", kPatience);
    for (auto *part : {&pausedEvents, &resumedEvents, &rest})
        events.insert(events.end(), part->begin(), part->end());
    EXPECT_EQ(listener->nextEvent(5s), std::nullopt) << "nothing follows \"done\"";
    EXPECT_EQ(listener->waitForExit(kPatience), 0);

    // Apart from the transcription, the events come in exactly this order; every line comes before
    // "stopped". Both files are short, so nothing is diarized.
    std::vector<std::string> steps;
    std::map<std::string, int> linesOf;
    for (const auto &e : events) {
        const std::string type = e.body.value("type", "");
        if (type == "line")
            ++linesOf[e.body.value("who", "")];
        if (type != "line" && type != "partial")
            steps.push_back(type);
        else
            EXPECT_TRUE(std::find(steps.begin(), steps.end(), "stopped") == steps.end()) << shown(events);
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"recording", "paused", "resumed", "stopped", "done"})) << shown(events);
    EXPECT_GE(linesOf["me"], 1) << shown(events);
    EXPECT_GE(linesOf["them"], 1) << shown(events);

    // Everything captured between the start and the stop is in each file, except the pause. Each end of
    // the pause is known within its command's lag; the start is seen late and the stop takes effect late
    // by one way each, together within the longer lag. At most one buffer is in flight at either end.
    const double pausedSeconds = secondsBetween(pauseAt, resumeAt);
    const double captured = secondsBetween(recordingAt, stopAt) - pausedSeconds;
    const double uncertainty = kBufferSeconds + pauseLag + resumeLag + std::max(pauseLag, resumeLag);
    ASSERT_LT(2 * uncertainty, pausedSeconds) << "a kept pause would not show";
    const auto stopped =
        std::find_if(events.begin(), events.end(), [](const auto &e) { return e.body.value("type", "") == "stopped"; });
    ASSERT_NE(stopped, events.end());
    double longest = 0;
    for (const std::string who : {"me", "them"}) {
        const auto file = recording_ / (who + ".wav");
        EXPECT_EQ(stopped->body.value(who, ""), std::filesystem::absolute(file).string());
        const auto wav = readWavLayout(file);
        EXPECT_EQ(wav.formatTag, 1) << who;
        EXPECT_EQ(wav.channels, 1) << who;
        EXPECT_EQ(wav.bitsPerSample, 16) << who;
        EXPECT_EQ(wav.sampleRate, speechSampleRate()) << who;
        EXPECT_TRUE(wav.sizesMatchFile) << who;
        EXPECT_NEAR(wav.seconds(), captured, uncertainty) << who;
        longest = std::max(longest, wav.seconds());
    }
    EXPECT_EQ(stopped->body.value("seconds", -1.0), roundedSeconds(longest));
}

TEST_F(RecordProcessTest, GoesOnWithTheMicrophoneAloneWhenTheCallAudioIsMissing) {
    PulseTestServer server(PulseTestServer::Options{.withSpeaker = false});
    auto listener = startRecording(server);
    auto events = listener->eventsThrough("recording", kPatience);
    // The microphone of a server without a speaker delivers in bursts of two seconds.
    std::this_thread::sleep_for(2500ms);
    listener->closeInput();
    auto rest = listener->eventsThrough("done", kPatience);
    events.insert(events.end(), rest.begin(), rest.end());
    EXPECT_EQ(listener->waitForExit(kPatience), 0);

    std::vector<std::string> steps;
    for (const auto &e : events)
        steps.push_back(e.body.value("type", ""));
    EXPECT_EQ(steps, (std::vector<std::string>{"warn", "recording", "stopped", "done"})) << shown(events);
    const std::string warning = events.front().body.value("message", "");
    EXPECT_EQ(warning, "Couldn't set up call audio (5): no sound output to record");

    const auto me = readWavLayout(recording_ / "me.wav");
    const auto them = readWavLayout(recording_ / "them.wav");
    EXPECT_GT(me.dataBytes, 0u);
    EXPECT_EQ(them.dataBytes, 0u);
    EXPECT_TRUE(them.sizesMatchFile);
    EXPECT_EQ(events[2].body.value("seconds", -1.0), roundedSeconds(me.seconds())) << shown(events);
}

TEST_F(RecordProcessTest, NamesWhyTheFolderOrItsFilesCannotBeMade) {
    PulseTestServer server;
    const auto meFile = std::filesystem::absolute(recording_ / "me.wav").string();
    const auto folder = std::filesystem::absolute(recording_).string();
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string expected; // the start of the message
    };
    const std::vector<Case> cases{
        {"a file where a parent folder should go",
         [&] { std::ofstream(directory_ / "meetings") << "a file where the folder should go"; },
         "Couldn't make the folder " + folder + ": "},
        {"a folder where the file should go",
         [&] { std::filesystem::create_directories(recording_ / "me.wav" / "inside"); },
         "Couldn't create WAV file " + meFile + ": " + std::strerror(EISDIR)},
    };
    for (const auto &c : cases) {
        std::filesystem::remove_all(directory_ / "meetings");
        c.arrange();
        auto listener = startRecording(server);
        const auto events = listener->eventsThrough("error", kPatience);
        EXPECT_EQ(listener->waitForExit(kPatience), 1) << c.name;
        ASSERT_EQ(events.size(), 1u) << c.name << "\n" << shown(events);
        const std::string message = events[0].body.value("message", "");
        EXPECT_EQ(message.rfind(c.expected, 0), 0u) << c.name << ": " << message;
        EXPECT_FALSE(message.ends_with(": ")) << c.name << ": the cause is named";
        EXPECT_EQ(message.find(std::strerror(ENOENT)), std::string::npos) << c.name << ": " << message;
    }
}

TEST_F(RecordProcessTest, ReplacesTheFilesOfAnEarlierRecordingInTheFolder) {
    PulseTestServer server;
    std::filesystem::create_directories(recording_);
    for (const char *name : {"me.wav", "them.wav"})
        std::ofstream(recording_ / name) << "an earlier meeting";
    // The earlier file is replaced, not written over: another name for it keeps it whole.
    std::filesystem::create_hard_link(recording_ / "them.wav", directory_ / "earlier.wav");
    auto listener = startRecording(server);
    auto events = listener->eventsThrough("recording", kPatience);
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().body.value("type", ""), "recording") << shown(events);
    listener->closeInput();
    events = listener->eventsThrough("done", kPatience);
    EXPECT_EQ(listener->waitForExit(kPatience), 0) << shown(events);
    for (const char *name : {"me.wav", "them.wav"}) {
        const auto wav = readWavLayout(recording_ / name);
        EXPECT_TRUE(wav.sizesMatchFile) << name;
        EXPECT_EQ(wav.channels, 1) << name;
    }
    std::ifstream earlier(directory_ / "earlier.wav");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "an earlier meeting");
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(recording_))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"me.wav", "them.wav"})) << "nothing else is left in the folder";
}

// Every entry below the folder, with the size and a digest of each file's bytes ("folder" for a folder).
std::map<std::string, std::string> contentsOf(const std::filesystem::path &folder) {
    std::map<std::string, std::string> contents;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        auto &described = contents[std::filesystem::relative(entry.path(), folder).string()];
        if (entry.is_directory()) {
            described = "folder";
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        described = std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(bytes));
    }
    return contents;
}

TEST_F(RecordProcessTest, LeavesAnEarlierRecordingAsItWasWhenTheNewOneCannotStart) {
    const auto themFile = std::filesystem::absolute(recording_ / "them.wav").string();
    struct Case {
        std::string name;
        PulseTestServer::Options server;
        bool themIsAFolder;
        std::string message;
    };
    const std::vector<Case> cases{
        {"a sound server without an input device", {.withMicrophone = false}, false, "No microphone"},
        {"a folder in place of them.wav",
         {},
         true,
         "Couldn't create WAV file " + themFile + ": " + std::strerror(EISDIR)},
    };
    for (const auto &c : cases) {
        std::filesystem::remove_all(recording_);
        std::filesystem::create_directories(recording_);
        sonvale::testing::writeFloatWav(recording_ / "me.wav", 16000, 1, std::vector<float>(16000, 0.25f));
        if (c.themIsAFolder) {
            std::filesystem::create_directories(recording_ / "them.wav");
            std::ofstream(recording_ / "them.wav" / "notes.txt") << "kept";
        } else {
            sonvale::testing::writeFloatWav(recording_ / "them.wav", 16000, 1, std::vector<float>(32000, -0.5f));
        }
        const auto before = contentsOf(recording_);

        PulseTestServer server(c.server);
        auto listener = startRecording(server);
        const auto events = listener->eventsThrough("error", kPatience);
        EXPECT_EQ(listener->waitForExit(kPatience), 1) << c.name;
        ASSERT_EQ(events.size(), 1u) << c.name << "\n" << shown(events);
        EXPECT_EQ(events[0].body.value("message", ""), c.message) << c.name;
        EXPECT_EQ(contentsOf(recording_), before) << c.name << ": the folder is as it was, with no file added";
    }
}

TEST_F(RecordProcessTest, GivesThePermissionMessageWhenTheSoundServerTurnsItAway) {
    const RefusingSoundServer server(directory_ / "refusing");
    ListenerChild listener({"record", recording_.string()}, {"PULSE_SERVER=unix:" + (directory_ / "refusing").string()},
                           directory_ / "stderr");
    const auto events = listener.eventsThrough("error", kPatience);
    EXPECT_EQ(listener.waitForExit(kPatience), 1);
    ASSERT_EQ(events.size(), 1u) << shown(events);
    EXPECT_EQ(events[0].body.value("message", ""),
              "Ombrel isn't allowed to use the microphone. Allow it in System Settings › Privacy & Security › "
              "Microphone.");
}

TEST_F(RecordProcessTest, NamesTheSoundServerItCannotReach) {
    // Reaching the sound server is what allows recording here; a server that is not there is not a refusal.
    ListenerChild listener({"record", recording_.string()}, {"PULSE_SERVER=unix:" + (directory_ / "none").string()},
                           directory_ / "stderr");
    const auto events = listener.eventsThrough("error", kPatience);
    EXPECT_EQ(listener.waitForExit(kPatience), 1);
    ASSERT_EQ(events.size(), 1u) << shown(events);
    const std::string message = events[0].body.value("message", "");
    EXPECT_EQ(message.rfind("Couldn't connect to the sound server: ", 0), 0u) << message;
}

TEST_F(RecordProcessTest, LeavesTwoCompleteFilesWhenKilledMidRecording) {
    PulseTestServer server;
    const auto prompt = keepDevicesPrompt(server);
    const auto startedAt = Clock::now();
    auto listener = startRecording(server);
    const auto events = listener->eventsThrough("recording", kPatience);
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().body.value("type", ""), "recording") << shown(events);
    std::this_thread::sleep_for(1500ms);
    const auto killedAt = Clock::now();
    listener->kill(SIGKILL);
    ASSERT_EQ(listener->waitForExit(kPatience), -1);

    for (const std::string who : {"me", "them"}) {
        const auto wav = readWavLayout(recording_ / (who + ".wav"));
        EXPECT_TRUE(wav.sizesMatchFile) << who;
        EXPECT_EQ(wav.bitsPerSample, 16) << who;
        EXPECT_EQ(wav.channels, 1) << who;
        // What was written before the kill is all there, headers included; buffers still on their way to the
        // file when it came are lost, as many as a busy machine has let pile up. The capture starts before
        // "recording" is announced (and a busy machine may read the announcement late), so the bound runs
        // from the start of the process.
        EXPECT_GE(wav.seconds(), kBufferSeconds) << who;
        EXPECT_LE(wav.seconds(), secondsBetween(startedAt, killedAt) + kBufferSeconds) << who;
    }
}

} // namespace
} // namespace ombrel

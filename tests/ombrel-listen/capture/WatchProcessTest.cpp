#include "platform/capture/SoundServer.hpp"
#include "platform/capture/SourceCapture.hpp"
#include "support/Patience.hpp"
#include "support/pulse/PulseTestServer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sys/prctl.h>
#include <thread>

namespace ombrel {
namespace {

using sonvale::testing::ChildProcess;
using sonvale::testing::PulseTestServer;
using sonvale::testing::TemporaryDirectory;
using Apps = std::vector<std::string>;
using namespace std::chrono_literals;

// A watch reports within one pass interval plus the time the server takes to answer, which on a busy
// machine can be long: the waits end as soon as the report comes.
constexpr auto kPassTimeout = sonvale::testing::kPatience;

// What a running watch has written to its output file so far: "mic" events, and "warn" events when it
// cannot see the sound server.
class WatchOutput {
public:
    explicit WatchOutput(std::filesystem::path path) : path_(std::move(path)) {}

    std::vector<Apps> events() const {
        std::vector<Apps> events;
        for (const auto &event : lines())
            if (event.at("type") == "mic")
                events.push_back(event.at("apps").get<Apps>());
        return events;
    }

    std::vector<std::string> warnings() const {
        std::vector<std::string> messages;
        for (const auto &event : lines())
            if (event.at("type") == "warn")
                messages.push_back(event.at("message").get<std::string>());
        return messages;
    }

    std::vector<nlohmann::json> lines() const {
        std::vector<nlohmann::json> events;
        std::ifstream in(path_);
        std::string line;
        while (std::getline(in, line)) {
            auto event = nlohmann::json::parse(line);
            const auto type = event.at("type");
            EXPECT_TRUE(type == "mic" || type == "warn") << line;
            EXPECT_EQ(event.size(), 2u) << line;
            EXPECT_TRUE(event.contains(type == "mic" ? "apps" : "message")) << line;
            events.push_back(std::move(event));
        }
        return events;
    }

    // Waits until the watch has written at least `count` events; returns them all.
    std::vector<Apps> waitForEvents(std::size_t count, std::chrono::milliseconds timeout = kPassTimeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        auto seen = events();
        while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            seen = events();
        }
        return seen;
    }

private:
    std::filesystem::path path_;
};

std::unique_ptr<ChildProcess> startWatch(const std::filesystem::path &output, std::vector<std::string> environment) {
    ChildProcess::Options options;
    options.environment = std::move(environment);
    options.standardOutput = output;
    return std::make_unique<ChildProcess>(std::vector<std::string>{OMBREL_LISTEN_BINARY, "watch"}, options);
}

// Waits until the server has `count` record streams whose application is `id`.
bool waitForStreams(const std::string &id, std::size_t count) {
    sonvale::platform::capture::SoundServer server("watch test");
    const auto deadline = std::chrono::steady_clock::now() + sonvale::testing::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto streams = server.recordStreams();
        if (std::count_if(streams.begin(), streams.end(), [&](const auto &s) { return s.applicationId == id; }) ==
            static_cast<std::ptrdiff_t>(count))
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(WatchProcess, ReportsWhoRecordsFromAnInputAsTheListChanges) {
    SKIP_WITHOUT_PULSE_SERVER();
    PulseTestServer pulse;
    TemporaryDirectory directory;
    // Open but taking nothing, and recording what is played: neither counts as using the microphone.
    auto idle = pulse.startCorkedRecorder("org.example.Idle");
    auto screenRecorder = pulse.startClient({"parecord", "--raw", "-d", "speaker.monitor", "/dev/null"},
                                            {"PULSE_PROP=application.id=org.example.Screen"});
    ASSERT_TRUE(waitForStreams("org.example.Idle", 1));
    ASSERT_TRUE(waitForStreams("org.example.Screen", 1));

    // The watch's parent (this test) records too, and is never reported.
    sonvale::platform::capture::SourceCapture parentRecording({}, [](const auto &) {});

    WatchOutput output(directory / "events");
    auto watch = startWatch(directory / "events", pulse.clientEnvironment());
    EXPECT_EQ(output.waitForEvents(1), std::vector<Apps>{Apps{}});

    const std::vector<std::string> callRecorder{"parecord", "--raw", "/dev/null"};
    auto call = pulse.startClient(callRecorder, {"PULSE_PROP=application.id=org.example.Call"});
    auto secondCall = pulse.startClient(callRecorder, {"PULSE_PROP=application.id=org.example.Call"});
    ASSERT_TRUE(waitForStreams("org.example.Call", 2));
    auto events = output.waitForEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.back(), Apps{"org.example.Call"});

    // A pass that sees both recorders changes nothing, so it writes nothing.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(output.events().size(), 2u);

    call->terminate();
    secondCall->terminate();
    events = output.waitForEvents(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back(), Apps{});
    EXPECT_FALSE(watch->waitForExit(0ms)) << "the watch ended while its parent lives";
    EXPECT_TRUE(output.warnings().empty());
}

TEST(WatchProcess, SaysOnceThatTheSoundServerIsAwayAndGoesOnWatching) {
    TemporaryDirectory directory;
    WatchOutput output(directory / "events");
    auto watch = startWatch(directory / "events", {"PULSE_SERVER=unix:" + (directory / "no-server").string()});
    ASSERT_EQ(output.waitForEvents(1), std::vector<Apps>{Apps{}});
    // Two more passes find the server still away: nothing more is said.
    std::this_thread::sleep_for(3500ms);
    const auto lines = output.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].at("type"), "warn") << "the cause comes before the empty list it explains";
    const std::string message = lines[0].at("message");
    EXPECT_EQ(message.rfind("Can't see who uses audio input: Couldn't connect to the sound server: ", 0), 0u)
        << message;
    EXPECT_FALSE(watch->waitForExit(0ms)) << "the watch ended while its parent lives";
}

// Makes this process adopt its orphaned descendants, as a session manager does, so that the test can
// reap the watch once its parent is gone.
struct Subreaper {
    Subreaper() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

TEST(WatchProcess, EndsWithStatusZeroSoonAfterItsParent) {
    // Needs no server: without one the watch reports an empty list and keeps watching.
    TemporaryDirectory directory;
    Subreaper subreaper;
    const auto events = directory / "events";
    const auto watchId = directory / "watch.pid";
    // The parent starts the watch, says its process id, and waits to be killed.
    const std::string script = "\"$0\" watch >\"$1\" & echo $! >\"$2\"; exec sleep 60";
    ChildProcess::Options options;
    options.environment = {"PULSE_SERVER=unix:" + (directory / "no-server").string()};
    ChildProcess parent({"/bin/sh", "-c", script, OMBREL_LISTEN_BINARY, events.string(), watchId.string()}, options);

    WatchOutput output(events);
    ASSERT_EQ(output.waitForEvents(1), std::vector<Apps>{Apps{}});
    pid_t watch = 0;
    std::ifstream(watchId) >> watch;
    ASSERT_GT(watch, 0);

    parent.terminate();
    const auto status = sonvale::testing::waitForExitOf(watch, kPassTimeout);
    if (!status)
        ::kill(watch, SIGKILL);
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace ombrel

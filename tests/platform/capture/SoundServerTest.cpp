/*
 * Checks SoundServer against an address nobody listens on, a socket that stays silent, a frozen
 * server, a working one and one that has gone. The first two point PULSE_SERVER at a path of their
 * own; the rest start a PulseTestServer and then a SoundServer, which connects in its constructor.
 * Queries for devices and record streams then run over that connection. Failures arrive as
 * CaptureError, whose failure() separates a connection that was not made from a request that got
 * no answer.
 */
#include "platform/capture/SoundServer.hpp"
#include "platform/capture/CaptureError.hpp"
#include "support/Patience.hpp"
#include "support/pulse/PulseTestServer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace sonvale::platform::capture {
namespace {

using sonvale::testing::PulseTestServer;
using namespace std::chrono_literals;

// The result points into `streams`, so it is valid while that vector lives and stays unchanged;
// null means no stream carries the id.
const RecordStreamInfo *findApp(const std::vector<RecordStreamInfo> &streams, const std::string &id) {
    const auto found =
        std::find_if(streams.begin(), streams.end(), [&](const auto &stream) { return stream.applicationId == id; });
    return found == streams.end() ? nullptr : &*found;
}

// Polls the server until `id` has a record stream (clients take a moment to connect).
std::optional<RecordStreamInfo> waitForApp(SoundServer &server, const std::string &id) {
    const auto deadline = std::chrono::steady_clock::now() + sonvale::testing::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        // The list needs a name here: findApp returns a pointer into it, and the stream is copied
        // into the optional before the list is destroyed.
        const auto streams = server.recordStreams();
        if (const auto *stream = findApp(streams, id))
            return *stream;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

TEST(SoundServer, RefusesToConnectWhenNoServerListens) {
    sonvale::testing::TemporaryDirectory directory;
    // The directory is new and nothing creates "nobody" in it, so the connection attempt has no
    // socket to reach.
    sonvale::testing::ScopedEnvironment address("PULSE_SERVER", "unix:" + (directory / "nobody").string());
    try {
        SoundServer server("test");
        FAIL() << "connected to nothing";
    } catch (const CaptureError &error) {
        EXPECT_EQ(error.failure(), CaptureFailure::connect);
        EXPECT_NE(error.status(), 0);
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // prefix check. The reason after the colon is left open.
        EXPECT_EQ(std::string(error.what()).rfind("Couldn't connect to the sound server: ", 0), 0u) << error.what();
    }
}

TEST(SoundServer, GivesUpOnAServerThatNeverAnswers) {
    sonvale::testing::TemporaryDirectory directory;
    const auto socketPath = directory / "hung";
    // Listening but never accepting: the connection is queued and the server says nothing.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // `address` is zero-filled and at most size - 1 characters are copied, so the path stays
    // null-terminated even though copy() adds no terminator.
    socketPath.string().copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    sonvale::testing::ScopedEnvironment hung("PULSE_SERVER", "unix:" + socketPath.string());

    const auto start = std::chrono::steady_clock::now();
    try {
        SoundServer server("test", 300ms);
        // ADD_FAILURE records the failure and carries on, so the listener is still closed at the
        // end; FAIL would return from the test here.
        ADD_FAILURE() << "connected to a server that never answered";
    } catch (const CaptureError &error) {
        EXPECT_EQ(error.failure(), CaptureFailure::connect);
        EXPECT_EQ(std::string(error.what()), "Couldn't connect to the sound server: Timeout");
    }
    // Ten times the 300 ms limit leaves room for a slow machine while still catching a wait that
    // ignores the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ::close(listener);
}

TEST(SoundServer, GivesUpOnARequestToAServerThatHangs) {
    SKIP_WITHOUT_PULSE_SERVER();
    PulseTestServer pulse;
    SoundServer server("test", 300ms);
    // SIGSTOP freezes the process but leaves its sockets open, so the client sees silence and not
    // a lost connection. It comes after the constructor, since connecting needs a running server.
    ASSERT_EQ(::kill(pulse.pid(), SIGSTOP), 0);
    try {
        server.recordStreams();
        ADD_FAILURE() << "a stopped server answered";
    } catch (const CaptureError &error) {
        EXPECT_EQ(error.failure(), CaptureFailure::request);
        EXPECT_EQ(std::string(error.what()), "The sound server didn't answer: Timeout");
    }
    ::kill(pulse.pid(), SIGCONT);
}

TEST(SoundServer, DescribesTheDefaultInputAndTheMonitorOfTheDefaultOutput) {
    SKIP_WITHOUT_PULSE_SERVER();
    PulseTestServer pulse;
    SoundServer server("test");
    EXPECT_TRUE(server.isConnected());

    const auto input = server.defaultSource();
    ASSERT_TRUE(input);
    EXPECT_EQ(input->name, "microphone");
    EXPECT_EQ(input->sampleRate, 48000);
    EXPECT_EQ(input->channelCount, 1u);
    EXPECT_FALSE(input->isMonitor);

    const auto monitor = server.defaultSinkMonitor();
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->name, "speaker.monitor");
    EXPECT_EQ(monitor->channelCount, 2u);
    EXPECT_TRUE(monitor->isMonitor);
}

TEST(SoundServer, HasNoMonitorWithoutAnOutput) {
    SKIP_WITHOUT_PULSE_SERVER();
    PulseTestServer pulse({.withSpeaker = false, .withMicrophone = true});
    SoundServer server("test");
    // A missing output is reported as an empty result, not as an exception, and leaves the input
    // query unaffected.
    EXPECT_FALSE(server.defaultSinkMonitor());
    EXPECT_TRUE(server.defaultSource());
}

TEST(SoundServer, ListsRecordStreamsWithTheirStateSourceKindAndIdentity) {
    SKIP_WITHOUT_PULSE_SERVER();
    PulseTestServer pulse;
    // PULSE_PROP gives the recorder the application id that waitForApp later looks for.
    auto input = pulse.startClient({"parecord", "--raw", "/dev/null"}, {"PULSE_PROP=application.id=org.example.In"});
    auto monitor = pulse.startClient({"parecord", "--raw", "-d", "speaker.monitor", "/dev/null"},
                                     {"PULSE_PROP=application.id=org.example.Monitor"});
    auto corked = pulse.startCorkedRecorder("org.example.Corked");
    SoundServer server("test");

    const auto recording = waitForApp(server, "org.example.In");
    ASSERT_TRUE(recording);
    EXPECT_FALSE(recording->corked);
    EXPECT_FALSE(recording->recordsMonitor);
    // Ties the listed stream to the very process started above, not merely to one with the same
    // id.
    EXPECT_EQ(recording->processId, input->pid());
    EXPECT_FALSE(recording->processBinary.empty());

    const auto ofMonitor = waitForApp(server, "org.example.Monitor");
    ASSERT_TRUE(ofMonitor);
    EXPECT_TRUE(ofMonitor->recordsMonitor);
    EXPECT_FALSE(ofMonitor->corked);

    const auto idle = waitForApp(server, "org.example.Corked");
    ASSERT_TRUE(idle);
    EXPECT_TRUE(idle->corked);
    EXPECT_FALSE(idle->recordsMonitor);
}

TEST(SoundServer, NoticesThatTheServerHasGone) {
    SKIP_WITHOUT_PULSE_SERVER();
    // Held by pointer so that the server can be destroyed while the client connected to it lives
    // on.
    auto pulse = std::make_unique<PulseTestServer>();
    SoundServer server("test");
    pulse.reset();
    const auto deadline = std::chrono::steady_clock::now() + sonvale::testing::kPatience;
    // The loss may take a moment to reach the client, so poll up to a deadline and let the check
    // below decide.
    while (server.isConnected() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(server.isConnected());
    try {
        server.recordStreams();
        FAIL() << "listed the streams of a server that is gone";
    } catch (const CaptureError &error) {
        // The connection had been made earlier, so its loss surfaces as a failed request and not
        // as a failed connect.
        EXPECT_EQ(error.failure(), CaptureFailure::request);
    }
}

} // namespace
} // namespace sonvale::platform::capture

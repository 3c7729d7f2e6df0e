#include "ListenerChild.hpp"

#include "diarizer-standins/ToneVoices.hpp"
#include "e2e/support/StandInHub.hpp"
#include "support/AudioFixtures.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/pulse/PulseTestServer.hpp"
#include "support/speech/SpeechFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace ombrel {
namespace {

using namespace std::chrono_literals;
using sonvale::standins::ToneVoice;
using sonvale::testing::ChildProcess;
using sonvale::testing::kPatience;
using sonvale::testing::PulseTestServer;
using sonvale::testing::StandInHub;
using testing::ListenerChild;

std::string shown(const std::vector<ListenerChild::Event> &events) {
    std::string text;
    for (const auto &event : events)
        text += event.body.dump() + "\n";
    return text;
}

// The hub's variables are kept in a named list because both iterators must come from the same
// vector; two calls to environment() would give iterators into two different ones.
std::vector<std::string> environmentFor(const PulseTestServer &server, const StandInHub &hub) {
    auto environment = server.clientEnvironment();
    const auto more = hub.environment();
    environment.insert(environment.end(), more.begin(), more.end());
    return environment;
}

// The segments of the last "speakers" event as (speaker, duration), checked to hold the low voice, the
// high voice (its overlap with the low one cut off) and the low voice again.
void expectTheCallsThreeTurns(const std::vector<ListenerChild::Event> &events, const std::string &track) {
    // Searches from the end, so speaker lists sent earlier are passed over and the last one
    // counts. With reverse iterators, "not found" is rend().
    const auto speakers = std::find_if(events.rbegin(), events.rend(),
                                       [](const auto &event) { return event.body.value("type", "") == "speakers"; });
    ASSERT_NE(speakers, events.rend()) << shown(events);
    EXPECT_EQ(speakers->body.value("track", ""), track);
    const auto &segments = speakers->body.at("segments");
    ASSERT_EQ(segments.size(), 3u) << shown(events);
    // Which voice is called S1 is left open. What matters is that the first and third turns share
    // a label and the second has the other one.
    const std::string low = segments[0].at("speaker"), high = segments[1].at("speaker");
    EXPECT_NE(low, high);
    EXPECT_EQ(segments[2].at("speaker"), low);
    EXPECT_TRUE((low == "S1" && high == "S2") || (low == "S2" && high == "S1")) << shown(events);
    // The sound server may drop a few tenths of a second of a busy recording.
    const double expected[] = {8.0, 6.5, 6.5};
    // Lengths are compared, not positions, since the clip starts at no fixed point of the
    // recording. The high voice sounds from 8.0 to 15.0, but the low one holds until 8.5, which
    // leaves 15.0 - 8.5 = 6.5 seconds.
    for (std::size_t i = 0; i < 3; ++i) {
        const double seconds = segments[i].at("end").get<double>() - segments[i].at("start").get<double>();
        EXPECT_NEAR(seconds, expected[i], 0.5) << "turn " << i << "\n" << shown(events);
    }
}

class ListenerRecord : public ::testing::Test {
protected:
    // Skipping in SetUp keeps the test body from running at all on a machine without the sound
    // server.
    void SetUp() override { SKIP_WITHOUT_PULSE_SERVER(); }

    std::filesystem::path clip(const std::string &name, const std::vector<float> &samples) {
        const auto file = directory_ / name;
        sonvale::testing::writeFloatWav(file, 16000, 1, samples);
        return file;
    }

    // Must stay above recording_, whose initialiser builds its path from this folder; members are
    // initialised in the order of declaration.
    sonvale::testing::TemporaryDirectory directory_;
    std::filesystem::path recording_ = directory_ / "call";
};

TEST_F(ListenerRecord, TellsTheCallsTwoVoicesApartWithModelsFetchedOnceIntoAnEmptyStore) {
    StandInHub hub;
    PulseTestServer server(PulseTestServer::Options{.microphoneTone = false});
    // The call: the low voice, the high one overlapping its last half second, a pause, the low one again.
    const auto call =
        clip("call.wav",
             sonvale::standins::renderVoiceTurns(
                 {{ToneVoice::low, 0.5, 8.5}, {ToneVoice::high, 8.0, 15.0}, {ToneVoice::low, 17.0, 23.5}}, 24.5));
    const auto spoken = sonvale::testing::speakSentences({"good morning everyone", "let us look at the numbers"}, 1.0);
    const auto mine = clip("mine.wav", spoken.samples);
    // Short-block readers make the null sinks deliver from the moment a stream joins.
    std::vector<std::unique_ptr<ChildProcess>> prompt;
    // The readers are kept in a list so that they live until the test ends; as temporaries they
    // would be gone before the listener starts.
    for (const char *device : {"microphone", "speaker.monitor"})
        prompt.push_back(server.startClient({"parec", "--latency-msec=20", "-d", device}));
    std::this_thread::sleep_for(2500ms);

    ListenerChild listener({"record", recording_.string()}, environmentFor(server, hub), directory_ / "stderr");
    // Nothing is played before this event, or the start of the call could be missing from the
    // recording and the first turn would come out short.
    auto events = listener.eventsThrough("recording", kPatience);
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().body.value("type", ""), "recording") << shown(events);
    // Both clips are started before either is waited for, so the two sides of the call overlap as
    // they would in a real one.
    auto intoSpeaker = server.startClient({"paplay", "--device=speaker", call.string()});
    auto intoMicrophone =
        server.startClient({"paplay", std::string("--device=") + PulseTestServer::kMicrophoneSink, mine.string()});
    ASSERT_EQ(intoSpeaker->waitForExit(kPatience), 0);
    ASSERT_EQ(intoMicrophone->waitForExit(kPatience), 0);
    // Leaves time for the last sound to pass through the server into the recording before it is
    // stopped.
    std::this_thread::sleep_for(500ms);
    listener.send("stop\n");
    const auto rest = listener.eventsThrough("done", kPatience);
    // Joins both parts of the event stream, so the search for the last "speakers" event and the
    // failure messages cover the whole run.
    events.insert(events.end(), rest.begin(), rest.end());
    EXPECT_EQ(listener.waitForExit(kPatience), 0) << shown(events);

    expectTheCallsThreeTurns(events, "them");
    const auto fetched = hub.fetchedFiles();
    EXPECT_TRUE(std::find(fetched.begin(), fetched.end(), "Segmentation.mlmodelc/model.mil") != fetched.end());
    EXPECT_TRUE(std::filesystem::is_regular_file(hub.repositoryFolder() / "Embedding.mlmodelc" / "model.mil"));

    // A second run of the listener loads the stored models and fetches nothing.
    ListenerChild again({"file", (recording_ / "them.wav").string()}, environmentFor(server, hub),
                        directory_ / "stderr-again");
    // This run reads the them.wav that the first one left in the recording folder, and it must
    // find the same three turns without a live stream.
    const auto second = again.eventsThrough("done", kPatience);
    EXPECT_EQ(again.waitForExit(kPatience), 0) << shown(second);
    expectTheCallsThreeTurns(second, "them");
    EXPECT_EQ(hub.fetchedFiles(), fetched);
}

} // namespace
} // namespace ombrel

/*
 * Drives DiarizationStep with a fake diarizer and checks the JSON events it emits and the calls it
 * makes. Each fake shares the fixture's script by reference, so a test fills the script first,
 * runs the step, then reads back the recorded calls and events. Two tests do without the fixture:
 * one runs the real makeOfflineDiarizer with no hub to reach, the other checks which recorded
 * track is chosen for diarization.
 */
#include "ombrel-listen/DiarizationStep.hpp"

#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <stdexcept>

namespace ombrel {
namespace {

using nlohmann::json;

// The vector and the last number are fillers: the expected events carry neither.
sonvale::TimedSpeakerSegment turn(std::string speaker, float start, float end) {
    return sonvale::TimedSpeakerSegment(std::move(speaker), {0.25f, -0.5f}, start, end, 0.9f);
}

// What the fake diarizers were asked, in order, across every diarizer made.
struct DiarizerScript {
    std::vector<sonvale::TimedSpeakerSegment> turns;
    // Empty means success; other text becomes the message of the thrown error.
    std::string prepareFailure;
    std::string processFailure;
    std::vector<std::string> calls;
};

class FakeDiarizer final : public SpeakerDiarizer {
public:
    explicit FakeDiarizer(DiarizerScript &script) : script_(script) {}

    // The call is recorded before the throw, so a failed attempt still shows in calls.
    void prepareModels() override {
        script_.calls.push_back("prepareModels");
        if (!script_.prepareFailure.empty())
            throw std::runtime_error(script_.prepareFailure);
    }
    std::vector<sonvale::TimedSpeakerSegment> process(const std::filesystem::path &audio) override {
        script_.calls.push_back("process " + audio.string());
        if (!script_.processFailure.empty())
            throw std::runtime_error(script_.processFailure);
        return script_.turns;
    }

private:
    // A reference, because the step owns the fake and the record has to remain readable after the
    // fake is gone.
    DiarizerScript &script_;
};

class DiarizationStepTest : public ::testing::Test {
protected:
    // Both callbacks capture the fixture, so the step must not outlive the test. The factory logs
    // "make", which shows when and how often a diarizer is created.
    DiarizationStep step() {
        return DiarizationStep(
            [this] {
                script.calls.push_back("make");
                return std::make_unique<FakeDiarizer>(script);
            },
            [this](const json &event) { events.push_back(event); });
    }

    DiarizerScript script;
    std::vector<json> events;
};

const json kStatus{{"type", "status"}, {"text", "Telling voices apart…"}};
const json kDone{{"type", "done"}};

TEST_F(DiarizationStepTest, ReportsTurnsInOrderWithRoundedTimesAndUnchangedSpeakers) {
    // 1.3f is the float just below 1.3; widened to double it still rounds to 1.3.
    script.turns = {turn("S1", 0.0f, 1.3f), turn("S2", 1.3f, 12.344f), turn("S1", 12.344f, 20.005f)};
    step().finish(DiarizationTarget{"/rec/them.wav", "them"});

    // 20.005f is stored slightly below 20.005, so a hundred times it stays under 2000.5 and the
    // end becomes 20.0, not 20.01.
    const json segments = json::array({
        {{"speaker", "S1"}, {"start", 0.0}, {"end", 1.3}},
        {{"speaker", "S2"}, {"start", 1.3}, {"end", 12.34}},
        {{"speaker", "S1"}, {"start", 12.34}, {"end", 20.0}},
    });
    EXPECT_EQ(events,
              (std::vector<json>{kStatus, {{"type", "speakers"}, {"track", "them"}, {"segments", segments}}, kDone}));
    EXPECT_EQ(script.calls, (std::vector<std::string>{"make", "prepareModels", "process /rec/them.wav"}));
}

TEST_F(DiarizationStepTest, ReportsAResultWithoutTurnsAsAnEmptyList) {
    step().diarize("me.wav", "me");
    // Two events, status and result: "done" comes from finish, not from diarize.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], (json{{"type", "speakers"}, {"track", "me"}, {"segments", json::array()}}));
}

TEST_F(DiarizationStepTest, TurnsAFailureIntoAWarningAndStillFinishes) {
    struct Case {
        std::string prepareFailure, processFailure, message;
        std::vector<std::string> calls;
    };
    // When prepareModels fails, process must not be called, so the first case expects only two
    // calls.
    const std::vector<Case> cases{
        {"The model store cannot be reached",
         "",
         "Couldn't tell voices apart: The model store cannot be reached",
         {"make", "prepareModels"}},
        {"",
         "Cannot read /rec/them.wav",
         "Couldn't tell voices apart: Cannot read /rec/them.wav",
         {"make", "prepareModels", "process /rec/them.wav"}},
    };
    for (const auto &c : cases) {
        // Both cases share one fixture, so the script and the events start afresh; otherwise the
        // second round would also see the first one's calls.
        script = DiarizerScript{};
        script.prepareFailure = c.prepareFailure;
        script.processFailure = c.processFailure;
        events.clear();
        step().finish(DiarizationTarget{"/rec/them.wav", "them"});
        EXPECT_EQ(events, (std::vector<json>{kStatus, {{"type", "warn"}, {"message", c.message}}, kDone}));
        EXPECT_EQ(script.calls, c.calls);
    }
}

TEST_F(DiarizationStepTest, MakesANewDiarizerForEveryDiarization) {
    // One step is used twice on purpose: the factory has to run per diarization, not once per
    // step.
    const auto diarization = step();
    diarization.diarize("a.wav", "them");
    diarization.diarize("b.wav", "them");
    EXPECT_EQ(script.calls, (std::vector<std::string>{"make", "prepareModels", "process a.wav", "make", "prepareModels",
                                                      "process b.wav"}));
}

TEST_F(DiarizationStepTest, FinishesWithDoneAloneWhenNothingIsDiarized) {
    // Without a target there is not even a status event, and the factory is not called.
    step().finish(std::nullopt);
    EXPECT_EQ(events, std::vector<json>{kDone});
    EXPECT_TRUE(script.calls.empty());
}

TEST(DiarizationStepDefault, ReportsAnUnreachableModelHubAsAWarning) {
    sonvale::testing::TemporaryDirectory store;
    // An empty store rules out models already on disk, so the step has to turn to the hub address,
    // where the connection fails.
    setenv("XDG_DATA_HOME", store.path().c_str(), 1);
    setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
    std::vector<json> events;
    DiarizationStep(makeOfflineDiarizer, [&](const json &event) {
        events.push_back(event);
    }).diarize("/rec/them.wav", "them");
    // The environment belongs to the whole process, so values left set would reach later tests in
    // this binary.
    unsetenv("REGISTRY_URL");
    unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["type"], "warn");
    EXPECT_EQ(events[1]["message"].get<std::string>().rfind(
                  "Couldn't tell voices apart: Could not connect to the server.", 0),
              0u)
        << events[1];
}

TEST(DiarizationChoice, PrefersTheCallTrackAndNeedsMoreThanTwentySeconds) {
    struct Case {
        int meLines;
        double meSeconds;
        int themLines;
        double themSeconds;
        std::optional<std::string> want;
    };
    // The limit is strict: 20.0 s gives nothing, 20.01 s is enough. A single call line rules out
    // the microphone, so 9 lines over 60 s do not help against a 15 s call. With no call lines the
    // call's 90 s count for nothing and "me" is judged alone. Length without lines never
    // qualifies.
    const std::vector<Case> cases{
        {3, 60.0, 2, 45.0, "them"},       {0, 0.0, 1, 20.01, "them"},
        {9, 60.0, 1, 15.0, std::nullopt}, // the call spoke: the microphone is never a fallback
        {0, 0.0, 1, 20.0, std::nullopt},  {1, 20.01, 0, 90.0, "me"},
        {1, 20.0, 0, 90.0, std::nullopt}, {0, 90.0, 0, 90.0, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto target = DiarizationStep::chooseAfterRecording({"/rec/me.wav", c.meLines, c.meSeconds},
                                                                  {"/rec/them.wav", c.themLines, c.themSeconds});
        const std::string label = std::to_string(c.meLines) + "/" + std::to_string(c.meSeconds) + " " +
                                  std::to_string(c.themLines) + "/" + std::to_string(c.themSeconds);
        if (!c.want) {
            EXPECT_FALSE(target.has_value()) << label;
            continue;
        }
        ASSERT_TRUE(target.has_value()) << label;
        EXPECT_EQ(*target, (DiarizationTarget{"/rec/" + *c.want + ".wav", *c.want})) << label;
    }
}

} // namespace
} // namespace ombrel

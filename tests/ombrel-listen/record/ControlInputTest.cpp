#include "ombrel-listen/ControlInput.hpp"
#include "ombrel-listen/Listen.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace ombrel {
namespace {

struct PauseReset {
    PauseReset() { paused = false; }
    ~PauseReset() { paused = false; }
};

TEST(ControlInput, FollowsTheParentsLinesUntilStopOrTheEndOfInput) {
    struct Case {
        std::string input;
        std::vector<std::string> events;
        ControlEnd end;
        bool pausedAfter;
    };
    const std::vector<Case> cases{
        {" stop \n", {}, ControlEnd::stopWord, false},
        {"stop\r\n", {}, ControlEnd::stopWord, false},
        {"\tstop", {}, ControlEnd::stopWord, false},
        {"STOP\nstopp\n\n  \nsto p\n", {}, ControlEnd::endOfInput, false},
        {"pause\npause\n", {"paused", "paused"}, ControlEnd::endOfInput, true},
        {"resume\n", {"resumed"}, ControlEnd::endOfInput, false},
        {"", {}, ControlEnd::endOfInput, false},
        // Nothing after "stop" is read, and "stop" ends a pause.
        {"pause\nstop\npause\nresume\n", {"paused"}, ControlEnd::stopWord, false},
        {" pause\r\nresume \r\npause\t\n", {"paused", "resumed", "paused"}, ControlEnd::endOfInput, true},
    };
    for (const auto &c : cases) {
        PauseReset reset;
        std::istringstream in(c.input);
        std::vector<std::string> events;
        const auto end = followControlLines(in, [&](const nlohmann::json &event) {
            EXPECT_EQ(event.size(), 1u) << event.dump();
            events.push_back(event.at("type"));
        });
        EXPECT_EQ(events, c.events) << testing::PrintToString(c.input);
        EXPECT_EQ(end, c.end) << testing::PrintToString(c.input);
        EXPECT_EQ(paused.load(), c.pausedAfter) << testing::PrintToString(c.input);
    }
}

TEST(ControlInput, SetsTheFlagBeforeAnnouncingIt) {
    // The capture threads look at the flag; the event must not announce a state that isn't set yet.
    PauseReset reset;
    std::istringstream in("pause\nresume\n");
    std::vector<bool> seen;
    followControlLines(in, [&](const nlohmann::json &) { seen.push_back(paused.load()); });
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

} // namespace
} // namespace ombrel

#include "ombrel-listen/ControlInput.hpp"
#include "ombrel-listen/Listen.hpp"
#include "ombrel-listen/PollingInput.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <unistd.h>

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
        // A line far longer than any word is dropped whole, even one that starts with a word, and the
        // lines after it still count; one that never ends is simply the end.
        {std::string(1 << 20, 'x') + "\npause\n", {"paused"}, ControlEnd::endOfInput, true},
        {"stop" + std::string(4096, ' ') + "\nresume\n", {"resumed"}, ControlEnd::endOfInput, false},
        {std::string(1 << 20, 'x'), {}, ControlEnd::endOfInput, false},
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

TEST(ControlInput, InputThatStaysOpenEndsWhenTheWatchGivesUp) {
    // Another process may hold the pipe's other end after the parent died: the lines so far still count,
    // and the input ends at the first quiet interval once the watch says so.
    PauseReset reset;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "pause\n", 6), 6);
    int asked = 0;
    PollingInput input(
        ends[0], [&asked] { return ++asked >= 2; }, std::chrono::milliseconds(5));
    std::istream lines(&input);
    std::vector<std::string> events;
    const auto end =
        followControlLines(lines, [&](const nlohmann::json &event) { events.push_back(event.at("type")); });
    EXPECT_EQ(end, ControlEnd::endOfInput);
    EXPECT_EQ(events, std::vector<std::string>{"paused"});
    EXPECT_EQ(asked, 2);
    ::close(ends[0]);
    ::close(ends[1]);
}

} // namespace
} // namespace ombrel

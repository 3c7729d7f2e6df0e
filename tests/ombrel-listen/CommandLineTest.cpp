/*
 * Runs argument lists through parseCommandLine and compares the Command it returns, or the lack of
 * one, with a table. Words must match exactly, case and blanks included, and surplus words after a
 * complete command are ignored.
 */
#include "ombrel-listen/CommandLine.hpp"

#include <gtest/gtest.h>

namespace ombrel {
namespace {

using Kind = Command::Kind;

// The program path goes in front because the parser takes a full argv-style list. The list is
// taken by value, so the insertion leaves the caller's copy alone.
std::optional<Command> parse(std::vector<std::string> words) {
    words.insert(words.begin(), "/usr/bin/ombrel-listen");
    return parseCommandLine(words);
}

TEST(CommandLine, PicksTheCommandFromTheFirstWord) {
    struct Case {
        std::vector<std::string> words;
        Command want;
    };
    // The last flag is true only when "request" stands directly after "mic".
    const std::vector<Case> cases{
        {{"watch"}, {Kind::watch, {}, false}},
        {{"watch", "extra"}, {Kind::watch, {}, false}},
        {{"record", "meetings/today"}, {Kind::record, "meetings/today", false}},
        {{"record", "/tmp/a b", "ignored"}, {Kind::record, "/tmp/a b", false}},
        {{"file", "talk.m4a"}, {Kind::file, "talk.m4a", false}},
        {{"prepare", "further", "words"}, {Kind::prepare, {}, false}},
        {{"mic"}, {Kind::mic, {}, false}},
        {{"mic", "request"}, {Kind::mic, {}, true}},
        {{"mic", "Request"}, {Kind::mic, {}, false}},
        {{"mic", "now", "request"}, {Kind::mic, {}, false}},
    };
    for (const auto &c : cases) {
        const auto command = parse(c.words);
        ASSERT_TRUE(command.has_value()) << c.words.front();
        EXPECT_EQ(*command, c.want) << c.words.front() << " " << c.words.size();
    }
}

TEST(CommandLine, LeavesMissingPathsAndUnknownWordsToTheUsageLine) {
    // The empty list reaches the parser as the program path alone.
    for (const auto &words : std::vector<std::vector<std::string>>{
             {}, {"record"}, {"file"}, {"Record", "x"}, {"help"}, {"watch "}, {"--watch"}})
        EXPECT_FALSE(parse(words).has_value()) << (words.empty() ? "(none)" : words.front());
}

} // namespace
} // namespace ombrel

#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace dictel::tn::en::testing {

// One input of a parser and its answer; nullopt when the parser must give nothing.
struct ParseCase {
    std::string_view input;
    std::optional<std::string_view> expected;
};

using Parser = std::optional<std::string> (*)(std::string_view);

inline void expect_parses(Parser parse, std::initializer_list<ParseCase> cases) {
    for (const ParseCase &c : cases) {
        const std::optional<std::string> expected =
            c.expected ? std::optional<std::string>(std::string(*c.expected)) : std::nullopt;
        EXPECT_EQ(parse(c.input), expected) << "input: \u2039" << c.input << "\u203a";
    }
}

} // namespace dictel::tn::en::testing

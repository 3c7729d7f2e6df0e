#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dictel::cases {

// One line of a case list: "input => expected". Blank lines and lines starting with "#" are skipped;
// blanks around each side are trimmed. Inside either side, "\t" stands for a tab, "\n" for a line
// break and "\\" for a backslash, so that a case can hold a table or several lines.
struct Case {
    int line = 0;
    std::string input;
    std::string expected;
};

struct Difference {
    Case expectation;
    std::string actual;
};

// Fails with "line N: …" on a line without " => ".
std::vector<Case> parse_case_list(std::string_view text);

// Runs every case, in order, and gives those whose output differs.
std::vector<Difference> differences(const std::vector<Case> &cases,
                                    const std::function<std::string(std::string_view)> &normalize);

// "line N: input\n  expected: …\n  actual:   …\n" for each difference.
std::string report(const std::vector<Difference> &differences);

// A text as a case list writes it: tabs, line breaks and backslashes escaped.
std::string escaped(std::string_view text);

} // namespace dictel::cases

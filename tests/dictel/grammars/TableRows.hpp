#pragma once

// Reading the grammars' tab-separated tables and the tests' own lists.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace dictel::test {

// The columns of one line, split at every tab.
inline std::vector<std::string> tab_columns(const std::string &line) {
    std::vector<std::string> columns;
    std::size_t begin = 0;
    for (std::size_t tab; (tab = line.find('\t', begin)) != std::string::npos; begin = tab + 1)
        columns.push_back(line.substr(begin, tab - begin));
    columns.push_back(line.substr(begin));
    return columns;
}

// The columns of every line of the file but blank lines and "#" comments; a missing or empty file
// fails the test.
inline std::vector<std::vector<std::string>> tab_separated_rows(const std::string &path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        rows.push_back(tab_columns(line));
    }
    EXPECT_FALSE(rows.empty()) << path;
    return rows;
}

} // namespace dictel::test

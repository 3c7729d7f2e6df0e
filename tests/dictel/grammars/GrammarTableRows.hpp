#pragma once

// The rows of a grammar's tab-separated table, as the grammar build reads them: blank lines and "#"
// comments skipped. Generated tests walk every row so a new unit or currency is tested by its row.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace dictel::test {

inline std::vector<std::vector<std::string>> grammar_table_rows(const std::string &folder, const char *name) {
    std::ifstream in(folder + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::vector<std::string>> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> columns;
        std::size_t begin = 0;
        for (std::size_t tab; (tab = line.find('\t', begin)) != std::string::npos; begin = tab + 1)
            columns.push_back(line.substr(begin, tab - begin));
        columns.push_back(line.substr(begin));
        out.push_back(columns);
    }
    EXPECT_FALSE(out.empty()) << name;
    return out;
}

} // namespace dictel::test

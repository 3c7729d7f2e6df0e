/*
 * Turns tab-separated tables, or rows built in code, into one transducer with a weighted path per
 * row. Reading goes line by line through parse_row, which splits the columns and checks them; the
 * rows are then joined by union. A malformed line stops the whole read with its file and line
 * number.
 */
#include "StringMap.hpp"

#include "Builders.hpp"

#include <charconv>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace dictel::grammars {

namespace {

// The pieces are views into `line` and must not outlive it. There is at least one, even for an
// empty line, so parse_row can look at columns[0].
std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> columns;
    for (;;) {
        const auto tab = line.find('\t');
        columns.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return columns;
        line.remove_prefix(tab + 1);
    }
}

float parse_weight(std::string_view text) {
    float weight = 0.0f;
    // The whole column must be a number: "1.5x" stops early and an empty column does not parse, so
    // both throw.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), weight);
    if (error != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument("weight \"" + std::string(text) + "\" is not a number");
    return weight;
}

StringMapRow parse_row(std::string_view line) {
    const auto columns = split_tabs(line);
    if (columns.size() > 3 || columns[0].empty())
        throw std::invalid_argument("expected input, output and weight separated by tabs");
    // A lone column maps to itself, while "a" followed by a tab maps to empty output.
    StringMapRow row{std::string(columns[0]), std::string(columns.size() > 1 ? columns[1] : columns[0]), 0.0f};
    if (columns.size() == 3)
        row.weight = parse_weight(columns[2]);
    return row;
}

} // namespace

Fst string_map(const std::vector<StringMapRow> &rows) {
    std::vector<Fst> paths;
    paths.reserve(rows.size());
    for (const auto &row : rows)
        paths.push_back(cross(row.input, row.output, row.weight));
    return optimize(union_of(paths));
}

std::vector<StringMapRow> read_string_map_rows(const std::filesystem::path &path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::vector<StringMapRow> rows;
    std::string line;
    // Skipped lines are counted too, so the number in an error matches the file.
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        try {
            rows.push_back(parse_row(line));
        } catch (const std::exception &error) {
            throw std::runtime_error(path.string() + ":" + std::to_string(number) + ": " + error.what());
        }
    }
    return rows;
}

Fst string_map(const std::filesystem::path &path) {
    return string_map(read_string_map_rows(path));
}

} // namespace dictel::grammars

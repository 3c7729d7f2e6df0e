#include "dictel/dictel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// The shared evaluation set of an hour and its minutes, read whole through nemo_normalize_sentence and judged
// as its own judge does: each row says whether a careful writer reads its numbers as a clock time or a count,
// its values, its sentence and the commits that read it right before ("-" for none). CI keeps the set beside
// the clone (../shared/dictel-eval).
namespace {

const std::string evaluation_set = std::string(SONVALE_SOURCE_DIR) + "/../shared/dictel-eval/hour-and-minutes.tsv";

struct Row {
    std::string expected; // "time" or "count"
    std::vector<std::string> values;
    std::string sentence;
    bool read_right_before = false;
};

std::vector<std::string> split(const std::string &line, char mark) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    for (std::string field; std::getline(stream, field, mark);)
        fields.push_back(field);
    return fields;
}

std::optional<Row> row_of(const std::string &line) {
    if (line.empty() || line[0] == '#')
        return std::nullopt;
    std::vector<std::string> fields = split(line, '\t');
    if (!fields.empty() && fields[0] != "time" && fields[0] != "count")
        fields.erase(fields.begin());
    if (fields.size() < 4)
        return std::nullopt;
    return Row{fields[0], split(fields[1], ','), fields[2], fields[3] != "-"};
}

std::optional<std::string> normalize(const std::string &sentence) {
    char *out = nemo_normalize_sentence(sentence.c_str());
    if (out == nullptr)
        return std::nullopt;
    std::string copy(out);
    nemo_free_string(out);
    return copy;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool one_of(char c, std::string_view marks) {
    return marks.find(c) != std::string_view::npos;
}

// "250" as H:MM ("2:50", "02:50") with no digit or colon touching it.
bool reads_as_time(const std::string &value, const std::string &out) {
    const std::string minutes = value.substr(value.size() - 2);
    const std::string hour = value.substr(0, value.size() - 2);
    for (const std::string &written : {hour + ":" + minutes, "0" + hour + ":" + minutes})
        for (std::size_t at = out.find(written); at != std::string::npos; at = out.find(written, at + 1)) {
            const bool clear_before = at == 0 || !(is_digit(out[at - 1]) || out[at - 1] == ':');
            const std::size_t end = at + written.size();
            if (clear_before && (end == out.size() || !is_digit(out[end])))
                return true;
        }
    return false;
}

// "250" alone, a "$" before it allowed, with no digit, colon, slash or point touching it.
bool reads_as_count(const std::string &value, const std::string &out) {
    for (std::size_t at = out.find(value); at != std::string::npos; at = out.find(value, at + 1)) {
        const std::size_t start = at > 0 && out[at - 1] == '$' ? at - 1 : at;
        const bool clear_before = start == 0 || !(is_digit(out[start - 1]) || one_of(out[start - 1], ":/.$"));
        const std::size_t end = at + value.size();
        if (clear_before && (end == out.size() || !(is_digit(out[end]) || one_of(out[end], ":/"))))
            return true;
    }
    return false;
}

std::string reading_of(const std::string &value, const std::string &out) {
    if (reads_as_time(value, out))
        return "time";
    return reads_as_count(value, out) ? "count" : "other";
}

// An hour and its minutes still said as words: "two fifty", "five oh five".
bool keeps_spoken_numbers(const std::string &out) {
    static const std::regex spoken(
        R"(\b(one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve) (oh [a-z]+|fifteen|thirty|forty five|[a-z]+(ty)?( [a-z]+)?)\b)");
    return std::regex_search(out, spoken);
}

enum class Verdict { right, kept_as_spoken, wrong };

Verdict verdict_of(const Row &row) {
    const std::optional<std::string> out = normalize(row.sentence);
    if (!out)
        return Verdict::wrong;
    bool all_expected = true;
    bool none_read = true;
    for (const std::string &value : row.values) {
        const std::string reading = reading_of(value, *out);
        all_expected = all_expected && reading == row.expected;
        none_read = none_read && reading == "other";
    }
    if (all_expected)
        return Verdict::right;
    return none_read && keeps_spoken_numbers(*out) ? Verdict::kept_as_spoken : Verdict::wrong;
}

// Every row that an earlier build read right reads right, or stays as spoken where the words leave it open: at
// most 3% of them, and none as the other reading.
TEST(HourAndMinutesEvaluation, EveryRowReadRightBeforeStaysRight) {
    std::ifstream file(evaluation_set);
    if (!file)
        GTEST_SKIP() << "no evaluation set at " << evaluation_set << " (CI keeps it beside the clone)";
    std::array<std::size_t, 3> before{};
    std::array<std::size_t, 3> never{};
    std::size_t rows = 0;
    for (std::string line; std::getline(file, line);) {
        const std::optional<Row> row = row_of(line);
        if (!row)
            continue;
        ++rows;
        const Verdict verdict = verdict_of(*row);
        (row->read_right_before ? before : never)[static_cast<std::size_t>(verdict)]++;
        if (!row->read_right_before)
            continue;
        if (verdict == Verdict::wrong)
            ADD_FAILURE() << "read right before, now wrong: \"" << row->sentence << "\" -> \""
                          << normalize(row->sentence).value_or("(no result)") << "\" (want " << row->expected << ")";
    }
    ASSERT_GT(rows, 0u) << evaluation_set << " holds no rows";
    const std::size_t read_right_before = before[0] + before[1] + before[2];
    EXPECT_LE(before[1] * 100, read_right_before * 3)
        << before[1] << " of " << read_right_before << " rows read right before stay as spoken";
    std::cout << "rows an earlier build read right: " << before[0] << "/" << read_right_before << " right, "
              << before[1] << " kept as spoken, " << before[2] << " wrong; rows no build read right: " << never[0]
              << "/" << never[0] + never[1] + never[2] << " right\n";
}

} // namespace

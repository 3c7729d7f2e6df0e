/*
 * Reads case lists into input and expected pairs, runs a normalizer over them and describes the
 * mismatches. Text is unescaped once on reading, so comparison works on the real characters, and
 * escaped again for output. The line number travels with each case from parsing to the report. A
 * malformed line throws and no cases are returned.
 */
#include "CaseList.hpp"

#include <stdexcept>

namespace dictel::cases {

namespace {

constexpr std::string_view kArrow = "=>";

std::string_view trimmed(std::string_view text) {
    // The carriage return counts as a blank, so lists with Windows line ends read the same.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// "\t", "\n" and "\\" read as a tab, a line break and a backslash; a backslash before anything else
// is refused, so that a mistyped escape cannot pass for text.
std::string unescaped(std::string_view text, int line) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing after it to escape and is kept as it stands.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        if (next == 't')
            out += '\t';
        else if (next == 'n')
            out += '\n';
        else if (next == '\\')
            out += '\\';
        else
            throw std::invalid_argument("line " + std::to_string(line) + ": unknown escape \"\\" + std::string(1, next) +
                                        "\" (write \\\\ for a backslash)");
    }
    return out;
}

} // namespace

// Backslashes are doubled so that reading the result back gives the same text: a real tab becomes
// "\t", while a backslash followed by t becomes "\\t".
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

std::vector<Case> parse_case_list(std::string_view text) {
    std::vector<Case> cases;
    int number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Skipped lines are counted too, so the number matches the line in the file.
        ++number;
        const std::string_view content = trimmed(line);
        if (content.empty() || content.front() == '#')
            continue;
        // The first arrow splits the line: "a => b => c" has the input "a" and expects "b => c".
        // Either side may be empty.
        const auto arrow = content.find(kArrow);
        if (arrow == std::string_view::npos)
            throw std::invalid_argument("line " + std::to_string(number) + ": expected \"input => expected\"");
        // Trimming comes before unescaping, so a tab or line break written as an escape at the
        // edge of a side survives.
        cases.push_back({number, unescaped(trimmed(content.substr(0, arrow)), number),
                         unescaped(trimmed(content.substr(arrow + kArrow.size())), number)});
    }
    return cases;
}

std::vector<Difference> differences(const std::vector<Case> &cases,
                                    const std::function<std::string(std::string_view)> &normalize) {
    std::vector<Difference> found;
    for (const auto &expectation : cases) {
        std::string actual = normalize(expectation.input);
        // The comparison is exact, blanks and case included. The case is copied, so the result
        // does not depend on the list staying alive.
        if (actual != expectation.expected)
            found.push_back({expectation, std::move(actual)});
    }
    return found;
}

std::string report(const std::vector<Difference> &differences) {
    std::string out;
    for (const auto &difference : differences) {
        // Escaping keeps each text on one line of the report, even when it holds line breaks.
        out += "line " + std::to_string(difference.expectation.line) + ": " + escaped(difference.expectation.input) + "\n";
        out += "  expected: " + escaped(difference.expectation.expected) + "\n";
        out += "  actual:   " + escaped(difference.actual) + "\n";
    }
    return out;
}

} // namespace dictel::cases

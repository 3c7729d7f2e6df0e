// Spanish cardinals and ordinals against Debian's python3-num2words. Where the two readings differ
// for a known reason, num2words-differences.txt rewrites num2words' words into ours and says why;
// any other difference fails, and so does a listed difference that the sample never needs.
#include "dictel/grammars/TableRows.hpp"
#include "dictel/grammars/es/SpanishSpellOut.hpp"
#include "support/PythonReference.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace dictel::test {
namespace {

// Joined to the source directory at compile time. The closing slash is needed because file names
// are appended directly.
constexpr const char *kDirectory = SONVALE_SOURCE_DIR "/tests/dictel/grammars/es/";

// One entry of the differences file with its pattern already compiled. The whole line is kept so
// that a failure can quote it with its reason.
struct Difference {
    std::string kind;
    std::regex pattern;
    std::string ours;
    std::string line;
    // Set by explained() and read once at the end of the test, so the same vector must serve all
    // comparisons.
    bool used = false;
};

// "kind<TAB>pattern in num2words' words<TAB>our words<TAB>reason" per line.
std::vector<Difference> known_differences() {
    std::ifstream in(std::string(kDirectory) + "num2words-differences.txt");
    // A missing file fails the test but does not stop it; the list is then empty and every
    // differing reading counts as unexplained.
    EXPECT_TRUE(in.good());
    std::vector<Difference> differences;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> columns = tab_columns(line);
        EXPECT_EQ(columns.size(), 4u) << "expected kind, pattern, our words and a reason: " << line;
        // An entry without a reason is left out, so the difference it would cover still counts as
        // unexplained.
        if (columns.size() == 4 && !columns[3].empty())
            differences.push_back({columns[0], std::regex(columns[1]), columns[2], line});
    }
    return differences;
}

std::string explained(std::string words, const std::string &kind, std::vector<Difference> &differences) {
    // Entries are applied in file order, each to the words left by the ones before it, so moving a
    // line can change the outcome. Every match of a pattern in the words is replaced.
    for (Difference &difference : differences) {
        if (difference.kind != kind || !std::regex_search(words, difference.pattern))
            continue;
        words = std::regex_replace(words, difference.pattern, difference.ours);
        difference.used = true;
    }
    return words;
}

// Values of one to twelve digits, as many of each length.
std::vector<int64_t> sampled_cardinals() {
    std::mt19937_64 random(2000);
    // The fixed values come first and count towards the 2000. Zero has to be among them, since the
    // draws below start at 1.
    std::vector<int64_t> values = {0, 1, 21, 100, 1'000, 1'000'000, 999'999'999'999};
    for (int i = 0; values.size() < 2000; ++i) {
        // Cycles through the lengths 1 to 12. For three digits the limit becomes 1000 and the draw
        // runs from 100 to 999; for twelve it reaches 10^12, which needs 64 bits.
        const int digits = 1 + i % 12;
        int64_t limit = 1;
        for (int d = 0; d < digits; ++d)
            limit *= 10;
        values.push_back(std::uniform_int_distribution<int64_t>(limit / 10, limit - 1)(random));
    }
    return values;
}

std::vector<int64_t> sampled_ordinals() {
    std::vector<int64_t> values;
    for (int64_t value = 1; value <= 999; ++value)
        values.push_back(value);
    // Shuffling all of 1 to 999 and keeping the first 500 gives a sample without repeats.
    std::shuffle(values.begin(), values.end(), std::mt19937(500));
    values.resize(500);
    return values;
}

TEST(SpanishNum2WordsAgreement, SampledCardinalsAndOrdinals) {
    const std::vector<int64_t> cardinals = sampled_cardinals();
    const std::vector<int64_t> ordinals = sampled_ordinals();
    // Both lists go to Python in a single call. Answers are matched by position, so the script
    // must keep the order it was given.
    const nlohmann::json answer = sonvale::testing::askPythonReference(
        std::string(kDirectory) + "num2words_reference.py", {{"cardinals", cardinals}, {"ordinals", ordinals}});
    std::vector<Difference> differences = known_differences();
    int unexplained = 0;
    auto compare = [&](const std::string &kind, int64_t value, const std::string &text, const std::string &theirs) {
        // Only num2words' words are rewritten; ours are compared as spoken.
        const std::string expected = explained(theirs, kind, differences);
        const std::string actual = spoken_spanish(text);
        // The counter rises only on a mismatch. Just the first 20 are printed, but all are counted
        // for the check at the end.
        if (actual != expected && ++unexplained <= 20)
            ADD_FAILURE() << kind << " " << value << ": ours \"" << actual << "\", num2words \"" << theirs << "\"";
    };
    for (std::size_t i = 0; i < cardinals.size(); ++i)
        compare("cardinal", cardinals[i], std::to_string(cardinals[i]), answer["cardinals"][i].get<std::string>());
    for (std::size_t i = 0; i < ordinals.size(); ++i)
        compare("ordinal", ordinals[i], std::to_string(ordinals[i]) + ".\u00ba",
                answer["ordinals"][i].get<std::string>());
    EXPECT_EQ(unexplained, 0);
    // Must follow both loops, as they set the marks. An entry that no sampled value needed fails
    // here, which keeps outdated lines from staying in the file.
    for (const Difference &difference : differences)
        EXPECT_TRUE(difference.used) << "never needed: " << difference.line;
}

} // namespace
} // namespace dictel::test

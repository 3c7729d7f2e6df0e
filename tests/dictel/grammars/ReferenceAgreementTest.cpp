// German and French number words against two references: ICU's spell-out rules (the source of the
// grammars' number words, so this checks the rules that combine them: scales, compounds, agreement),
// and num2words, written independently of both, whose known differences are listed with reasons in
// <language>/num2words-differences.txt.
#include "dictel/grammars/Num2WordsReference.hpp"
#include "dictel/grammars/SpellOut.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace dictel::test {
namespace {

class Language : public ::testing::TestWithParam<const char *> {};

TEST_P(Language, CardinalsUpToTenThousandAndASampleAboveEqualIcu) {
    ASSERT_TRUE(CardinalReference(GetParam()).ready());
    for (const std::string &mismatch : cardinal_mismatches(GetParam(), sampled_values(10'000, 3'000, 500, 73), 2))
        ADD_FAILURE() << mismatch;
}

struct KnownDifference {
    std::string kind;
    std::regex values;
};

// Lines "kind<TAB>regular expression over the value's digits<TAB>reason"; "#" starts a comment.
std::vector<KnownDifference> known_differences(const std::string &language) {
    std::ifstream in(SONVALE_SOURCE_DIR "/tests/dictel/grammars/" + language + "/num2words-differences.txt");
    std::vector<KnownDifference> differences;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t kind_end = line.find('\t');
        const std::size_t values_end = line.find('\t', kind_end + 1);
        if (kind_end == std::string::npos || values_end == std::string::npos)
            ADD_FAILURE() << "malformed line: " << line;
        else
            differences.push_back(
                {line.substr(0, kind_end), std::regex(line.substr(kind_end + 1, values_end - kind_end - 1))});
    }
    return differences;
}

bool is_known(const std::vector<KnownDifference> &differences, const std::string &kind, int64_t value) {
    for (const KnownDifference &difference : differences)
        if (difference.kind == kind && std::regex_match(std::to_string(value), difference.values))
            return true;
    return false;
}

// num2words' words with the French hyphens read as blanks, as ours are.
std::vector<std::string> num2words(const std::string &language, const std::string &kind,
                                   const std::vector<int64_t> &values) {
    std::vector<std::string> words = num2words_reference(language, kind, values);
    if (language == "fr")
        for (std::string &w : words)
            w = with_blanks_for_hyphens(w);
    return words;
}

// An ordinal in a sentence and what it should read: German "Der 3. Tag" (the form after "der"),
// French "3e" ("1er" for the first).
std::pair<std::string, std::string> ordinal_sentence(const std::string &language, int64_t value,
                                                     const std::string &words) {
    if (language == "de")
        return {"Der " + std::to_string(value) + ". Tag", "Der " + words + " Tag"};
    return {std::to_string(value) + (value == 1 ? "er" : "e"), words};
}

TEST_P(Language, AgreesWithNum2wordsButForItsListedDifferences) {
    const std::string language = GetParam();
    const auto differences = known_differences(language);
    std::mt19937 random(2073);
    std::vector<int64_t> cardinals, ordinals;
    for (int i = 0; i < 2000; ++i)
        cardinals.push_back(std::uniform_int_distribution<int64_t>(0, i % 2 ? 999'999'999 : 9'999)(random));
    for (int i = 0; i < 500; ++i)
        ordinals.push_back(std::uniform_int_distribution<int64_t>(1, 999)(random));
    const auto cardinal_words = num2words(language, "cardinal", cardinals);
    int unexpected = 0;
    for (std::size_t i = 0; i < cardinals.size(); ++i) {
        const bool equal = spoken(std::to_string(cardinals[i]), language.c_str()) == cardinal_words[i];
        if (!equal && !is_known(differences, "cardinal", cardinals[i]) && ++unexpected <= 10)
            ADD_FAILURE() << cardinals[i] << ": " << spoken(std::to_string(cardinals[i]), language.c_str())
                          << " != " << cardinal_words[i];
    }
    const auto ordinal_words = num2words(language, "ordinal", ordinals);
    for (std::size_t i = 0; i < ordinals.size(); ++i) {
        const auto [sentence, expected] = ordinal_sentence(language, ordinals[i], ordinal_words[i]);
        const std::string actual = spoken(sentence, language.c_str());
        if (actual != expected && !is_known(differences, "ordinal", ordinals[i]) && ++unexpected <= 10)
            ADD_FAILURE() << sentence << ": " << actual << " != " << expected;
    }
}

INSTANTIATE_TEST_SUITE_P(GermanAndFrench, Language, ::testing::Values("de", "fr"));

} // namespace
} // namespace dictel::test

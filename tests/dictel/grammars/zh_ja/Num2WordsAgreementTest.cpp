// Japanese cardinals against num2words (Debian's python3-num2words), a reference written apart from
// ICU: 2,000 seeded values of one to sixteen digits (grouped by commas from eleven digits on) and a
// few longer ones. The differences that are
// meant are listed, with their reasons, in ja-num2words-differences.txt.
#include "dictel/grammars/zh_ja/SpellOutReference.hpp"
#include "support/PythonReference.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace dictel::test {
namespace {

const std::string kFolder = SONVALE_SOURCE_DIR "/tests/dictel/grammars/zh_ja/";

// Two thousand values, as many of each length from one to sixteen digits, then values of more digits.
std::vector<int64_t> cardinals_of_every_length() {
    std::vector<int64_t> values;
    std::mt19937_64 random(2000);
    for (int i = 0; i < 2000; ++i) {
        const int length = 1 + i % 16;
        int64_t low = 1;
        for (int d = 1; d < length; ++d)
            low *= 10;
        values.push_back(std::uniform_int_distribution<int64_t>(length == 1 ? 0 : low, low * 10 - 1)(random));
    }
    for (int64_t longer : {10'000'000'000'000'000LL, 12'345'678'901'234'567LL})
        values.push_back(longer);
    return values;
}

// The value as written for an amount: from eleven to sixteen digits with commas between the groups of
// three, since a run of that many digits without separators is an identifier read digit by digit.
std::string written_amount(int64_t value) {
    std::string digits = std::to_string(value);
    if (digits.size() < 11 || digits.size() > 16)
        return digits;
    for (std::size_t at = digits.size() - 3; at > 0; at -= 3) {
        digits.insert(at, ",");
        if (at <= 3)
            break;
    }
    return digits;
}

// value -> reason
std::map<int64_t, std::string> listed_differences() {
    std::ifstream in(kFolder + "ja-num2words-differences.txt");
    std::map<int64_t, std::string> listed;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        int64_t value = 0;
        std::string reason;
        fields >> value;
        std::getline(fields >> std::ws, reason);
        listed[value] = reason;
    }
    return listed;
}

TEST(JapaneseNum2WordsAgreement, SampledCardinalsDifferOnlyWhereListed) {
    const std::vector<int64_t> values = cardinals_of_every_length();
    const auto answer = sonvale::testing::askPythonReference(kFolder + "num2words_reference.py", {{"values", values}});
    const auto references = answer.at("words").get<std::vector<std::string>>();
    ASSERT_EQ(references.size(), values.size());
    std::map<int64_t, std::string> listed = listed_differences();
    ASSERT_FALSE(listed.empty());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string actual = spoken(written_amount(values[i]), "ja");
        const auto entry = listed.find(values[i]);
        if (entry == listed.end()) {
            EXPECT_EQ(actual, references[i]) << values[i];
            continue;
        }
        EXPECT_NE(actual, references[i]) << values[i] << " is listed as a difference but agrees";
        listed.erase(entry);
    }
    for (const auto &[value, reason] : listed)
        ADD_FAILURE() << value << " is listed (" << reason << ") but not among the values checked";
}

} // namespace
} // namespace dictel::test

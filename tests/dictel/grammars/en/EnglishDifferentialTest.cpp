// The English grammars read each class as the rule-based English engine does: seeded generated
// inputs of every class go through both, and every difference not listed (with its reason) in
// known-differences.txt fails.
#include "dictel/dictel.h"
#include "tn/Normalize.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace dictel::test {
namespace {

std::string grammar_normalize(const std::string &text) {
    char *spoken = nemo_tn_fst(text.c_str(), "en");
    std::string out = spoken ? spoken : "";
    nemo_free_string(spoken);
    return out;
}

// Known differences: "pattern<TAB>reason" per line, the pattern matching whole inputs.
std::vector<std::regex> known_differences() {
    std::ifstream in(ENGLISH_KNOWN_DIFFERENCES);
    EXPECT_TRUE(in.good()) << ENGLISH_KNOWN_DIFFERENCES;
    std::vector<std::regex> patterns;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto tab = line.find('\t');
        EXPECT_TRUE(tab != std::string::npos && tab + 1 < line.size()) << "no reason given: " << line;
        patterns.emplace_back(line.substr(0, tab));
    }
    return patterns;
}

bool is_known(const std::vector<std::regex> &patterns, const std::string &input) {
    for (const auto &pattern : patterns)
        if (std::regex_search(input, pattern))
            return true;
    return false;
}

class Generator {
public:
    explicit Generator(unsigned seed) : random_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T, std::size_t N> const T &pick(const std::array<T, N> &items) { return items[below(N)]; }

    // A digit string of 1 to `max_length` digits, across magnitudes; sometimes with leading zeros.
    std::string digits(int max_length, bool leading_zero_allowed = true) {
        const int length = 1 + below(max_length);
        std::string text;
        for (int i = 0; i < length; ++i)
            text += static_cast<char>('0' + below(10));
        if (!leading_zero_allowed || !chance(15))
            while (text.size() > 1 && text.front() == '0')
                text.erase(0, 1);
        return text;
    }

    // Digits grouped by threes with commas ("12,345,678").
    std::string grouped(int max_length) {
        std::string plain = digits(max_length, false);
        if (plain.size() < 4)
            plain = std::to_string(1 + below(9)) + plain + "00";
        std::string out;
        const std::size_t head = plain.size() % 3 == 0 ? 3 : plain.size() % 3;
        out = plain.substr(0, head);
        for (std::size_t at = head; at < plain.size(); at += 3)
            out += "," + plain.substr(at, 3);
        return out;
    }

    std::string maybe_grouped(int max_length) { return chance(30) ? grouped(max_length) : digits(max_length); }

private:
    std::mt19937 random_;
};

constexpr std::array<const char *, 4> suffixes = {"st", "nd", "rd", "th"};
constexpr std::array<const char *, 6> currencies = {"US$", "$", "\u20ac", "\u00a3", "\u00a5", "\u20a9"};
constexpr std::array<const char *, 11> decimal_scales = {" billion",     " million",     "million",   " trillion",
                                                         " quadrillion", " quintillion", " thousand", " K",
                                                         " M",           " B",           " T"};
constexpr std::array<const char *, 12> money_scales = {
    " million", "million", " billion", " thousand", " trillion", "k", "M", "b", "T", " m", "K", "B"};
constexpr std::array<const char *, 7> rates = {"/d", "/mo", "/yr", "/wk", "/hr", "/sec", "/min"};

std::string ordinal_suffix_for(const std::string &digits) {
    const int last_two = std::stoi(digits.size() > 2 ? digits.substr(digits.size() - 2) : digits);
    if (last_two % 100 >= 11 && last_two % 100 <= 13)
        return "th";
    switch (last_two % 10) {
    case 1:
        return "st";
    case 2:
        return "nd";
    case 3:
        return "rd";
    default:
        return "th";
    }
}

std::string cardinal(Generator &g) {
    if (g.chance(30))
        return "-" + g.maybe_grouped(18);
    return g.chance(30) ? g.grouped(18) : g.digits(g.chance(50) ? 4 : 20);
}

std::string ordinal(Generator &g) {
    std::string number = g.digits(g.chance(70) ? 4 : 15);
    const std::string suffix = g.chance(75) ? ordinal_suffix_for(number) : g.pick(suffixes);
    if (g.chance(15) && number.size() >= 4)
        number.insert(number.size() - 3, ",");
    return number + suffix;
}

std::string decimal(Generator &g) {
    std::string text = g.chance(20) ? "-" : "";
    const bool point = !g.chance(15);
    if (point) {
        if (!g.chance(15))
            text += g.digits(g.chance(60) ? 3 : 15);
        text += "." + g.digits(6);
    } else {
        text += g.digits(6, false);
    }
    if (!point || g.chance(30))
        text += g.pick(decimal_scales);
    return text;
}

std::string fraction(Generator &g) {
    std::string text;
    if (g.chance(30))
        text += (g.chance(15) ? "-" : "") + g.digits(3, false) + " ";
    text += (g.chance(10) ? "-" : "") + (g.chance(40) ? "1" : g.digits(4, false)) + "/";
    std::string denominator = g.chance(50) ? std::to_string(1 + g.below(5)) : g.digits(4, false);
    if (g.chance(10))
        denominator = "-" + denominator;
    else if (g.chance(20))
        denominator += g.chance(70) ? ordinal_suffix_for(denominator) : "TH";
    return text + denominator;
}

std::string money(Generator &g) {
    std::string text = g.pick(currencies);
    const int form = g.below(10);
    if (form < 4) {
        text += g.maybe_grouped(form < 2 ? 3 : 12);
    } else if (form < 7) {
        text += (g.chance(10) ? "" : g.maybe_grouped(7)) + "." + g.digits(form == 6 ? 5 : 2);
    } else {
        text += g.digits(4, false) + (g.chance(40) ? "." + g.digits(2) : "") + g.pick(money_scales);
    }
    if (g.chance(15))
        text += g.pick(rates);
    return text;
}

struct ClassGenerator {
    const char *name;
    std::function<std::string(Generator &)> generate;
};

class EnglishDifferential : public ::testing::TestWithParam<ClassGenerator> {};

TEST_P(EnglishDifferential, GrammarsReadGeneratedInputsAsTheRuleEngineDoes) {
    const std::vector<std::regex> known = known_differences();
    Generator g(20261214);
    int differences = 0;
    int skipped = 0;
    int compared = 0;
    // 2,000 inputs compared, not counting the known differences.
    for (int tries = 0; compared < 2000 && tries < 20000; ++tries) {
        const std::string input = GetParam().generate(g);
        if (is_known(known, input)) {
            ++skipped;
            continue;
        }
        ++compared;
        const std::string expected = tn::tn_normalize(input);
        const std::string actual = grammar_normalize(input);
        if (actual != expected && ++differences <= 2000)
            ADD_FAILURE() << "differs\t" << input << "\tgrammars: " << actual << "\trules: " << expected;
    }
    EXPECT_EQ(compared, 2000);
    EXPECT_EQ(differences, 0);
    RecordProperty("known_differences", skipped);
}

INSTANTIATE_TEST_SUITE_P(Classes, EnglishDifferential,
                         ::testing::Values(ClassGenerator{"cardinal", cardinal}, ClassGenerator{"ordinal", ordinal},
                                           ClassGenerator{"decimal", decimal}, ClassGenerator{"fraction", fraction},
                                           ClassGenerator{"money", money}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace dictel::test

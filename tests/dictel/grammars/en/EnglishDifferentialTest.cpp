// The English grammars read each class as the rule-based English engine does: seeded generated
// inputs of every class go through both, and every difference not listed (with its reason) in
// known-differences.txt fails.
#include "dictel/dictel.h"
#include "tn/Normalize.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace dictel::test {
namespace {

// The library's text, its buffer released; "" for none.
std::string released(char *spoken) {
    // The text is copied before the buffer is released, since the pointer must not be read
    // afterwards. A null result becomes "", which the sentence test below treats as a failure.
    std::string out = spoken ? spoken : "";
    nemo_free_string(spoken);
    return out;
}

// The grammar side of each comparison, reached through the C interface with the language fixed to
// "en".
std::string grammar_normalize(const std::string &text) {
    return released(nemo_tn_fst(text.c_str(), "en"));
}

// Known differences: "pattern<TAB>reason" per line, the pattern matching whole inputs.
std::vector<std::regex> known_differences() {
    // The file is read anew by each call, so every parameterized test below holds its own list of
    // compiled patterns.
    std::ifstream in(ENGLISH_KNOWN_DIFFERENCES);
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a vector. If the file cannot be opened, the failure is recorded and an
    // empty list comes back.
    EXPECT_TRUE(in.good()) << ENGLISH_KNOWN_DIFFERENCES;
    std::vector<std::regex> patterns;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto tab = line.find('\t');
        // The reason must be at least one character after the tab. A line without a tab fails
        // here, yet its whole text is still compiled as a pattern, because substr with npos takes
        // everything.
        EXPECT_TRUE(tab != std::string::npos && tab + 1 < line.size()) << "no reason given: " << line;
        patterns.emplace_back(line.substr(0, tab));
    }
    return patterns;
}

// regex_search succeeds on a match anywhere in the input, so a pattern covers just whole inputs
// only if it is anchored with ^ and $. An unanchored "5s" would also take in "1995s".
bool is_known(const std::vector<std::regex> &patterns, const std::string &input) {
    for (const auto &pattern : patterns)
        if (std::regex_search(input, pattern))
            return true;
    return false;
}

// Source of all random choices in the generated inputs. One engine feeds every draw, so adding,
// removing or reordering a draw in a generator changes all inputs after it. The distribution's
// algorithm and the evaluation order of operands of + are left open by C++, so the same seed may
// give other inputs with another toolchain.
class Generator {
public:
    explicit Generator(unsigned seed) : random_(seed) {}

    // Both bounds of the distribution are inclusive, hence n - 1: below(10) gives 0 to 9. The
    // argument must be at least 1, or the range would be inverted.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    // below(100) gives 0 to 99, so chance(0) is never true and chance(100) always is.
    bool chance(int percent) { return below(100) < percent; }
    // Items are equally likely, so listing one twice doubles its share. An empty array would break
    // the precondition of below.
    template <class T, std::size_t N> const T &pick(const std::array<T, N> &items) { return items[below(N)]; }

    // A digit string of 1 to `max_length` digits, across magnitudes; sometimes with leading zeros.
    std::string digits(int max_length, bool leading_zero_allowed = true) {
        // The length is drawn first and evenly, so short numbers are as frequent as long ones.
        // Drawing a value evenly instead would give nearly only numbers of full length.
        const int length = 1 + below(max_length);
        std::string text;
        for (int i = 0; i < length; ++i)
            text += static_cast<char>('0' + below(10));
        // Zeros are always stripped when they are not allowed, and otherwise in 85 of 100 cases.
        // Stripping stops at one character, so "000" becomes "0" and the result is never empty,
        // but it can be "0" even with leading_zero_allowed false.
        if (!leading_zero_allowed || !chance(15))
            while (text.size() > 1 && text.front() == '0')
                text.erase(0, 1);
        return text;
    }

    // Digits grouped by threes with commas ("12,345,678").
    std::string grouped(int max_length) {
        // Fewer than four digits would give no comma, so they are widened by a digit in front and
        // two zeros behind: "42" may become "54200" and then "54,200". The result can therefore
        // have more digits than max_length.
        std::string plain = digits(max_length, false);
        if (plain.size() < 4)
            plain = std::to_string(1 + below(9)) + plain + "00";
        std::string out;
        // The first group takes what is left over from the groups of three, or a full three: 8
        // digits give a head of 2 and "12,345,678", 6 digits give 3 and "123,456". A head of 0
        // would put a comma in front.
        const std::size_t head = plain.size() % 3 == 0 ? 3 : plain.size() % 3;
        out = plain.substr(0, head);
        for (std::size_t at = head; at < plain.size(); at += 3)
            out += "," + plain.substr(at, 3);
        return out;
    }

    // The ungrouped branch may keep leading zeros; the grouped one never has them.
    std::string maybe_grouped(int max_length) { return chance(30) ? grouped(max_length) : digits(max_length); }

private:
    // Advanced by every draw, which is why the generators take the object by reference: a copy
    // would repeat the same choices.
    std::mt19937 random_;
};

// Picked without regard to the number, so that mismatched forms such as "2th" are compared too.
constexpr std::array<const char *, 4> suffixes = {"st", "nd", "rd", "th"};
constexpr std::array<const char *, 6> currencies = {"US$", "$", "\u20ac", "\u00a3", "\u00a5", "\u20a9"};
// Each entry carries its own blank, or none, as the generator appends it directly to the digits:
// "5 million" and "5million" are both produced.
constexpr std::array<const char *, 11> decimal_scales = {" billion",     " million",     "million",   " trillion",
                                                         " quadrillion", " quintillion", " thousand", " K",
                                                         " M",           " B",           " T"};
constexpr std::array<const char *, 12> money_scales = {
    " million", "million", " billion", " thousand", " trillion", "k", "M", "b", "T", " m", "K", "B"};
constexpr std::array<const char *, 7> rates = {"/d", "/mo", "/yr", "/wk", "/hr", "/sec", "/min"};

// Gives the suffix that fits the number. It needs a non-empty string of digits, since std::stoi
// throws on anything it cannot read.
std::string ordinal_suffix_for(const std::string &digits) {
    // Only the last two digits decide, and cutting to them keeps std::stoi within int for the
    // 15-digit strings that ordinal passes in.
    const int last_two = std::stoi(digits.size() > 2 ? digits.substr(digits.size() - 2) : digits);
    // 11, 12 and 13 take "th" despite their last digit: "112" is cut to 12 and gives "th", while
    // "121" is cut to 21 and falls through to "st".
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
    // Up to 20 digits go past what a 64-bit integer holds, so numbers too large for one are
    // compared as well.
    return g.chance(30) ? g.grouped(18) : g.digits(g.chance(50) ? 4 : 20);
}

std::string ordinal(Generator &g) {
    // The suffix comes from the bare digits before a comma goes in. Just one comma is inserted,
    // before the last three digits, so "1234567" becomes "1234,567", a grouping that is not
    // regular.
    std::string number = g.digits(g.chance(70) ? 4 : 15);
    const std::string suffix = g.chance(75) ? ordinal_suffix_for(number) : g.pick(suffixes);
    if (g.chance(15) && number.size() >= 4)
        number.insert(number.size() - 3, ",");
    return number + suffix;
}

std::string decimal(Generator &g) {
    std::string text = g.chance(20) ? "-" : "";
    // Without a point a scale word always follows, since bare digits would be a cardinal. With a
    // point the integer part is left out in 15 of 100 cases, giving forms such as ".5".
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

// A sign can stand before the whole number, the numerator and the denominator independently, so
// inputs such as "-2 -1/-3" are possible.
std::string fraction(Generator &g) {
    std::string text;
    if (g.chance(30))
        text += (g.chance(15) ? "-" : "") + g.digits(3, false) + " ";
    text += (g.chance(10) ? "-" : "") + (g.chance(40) ? "1" : g.digits(4, false)) + "/";
    // Half of the denominators are 1 to 5, which includes the denominator of one; the others have
    // up to four digits and may be "0".
    std::string denominator = g.chance(50) ? std::to_string(1 + g.below(5)) : g.digits(4, false);
    // A negative denominator gets no ordinal suffix, so the string given to ordinal_suffix_for
    // holds digits only. "TH" in capitals is added whatever the number.
    if (g.chance(10))
        denominator = "-" + denominator;
    else if (g.chance(20))
        denominator += g.chance(70) ? ordinal_suffix_for(denominator) : "TH";
    return text + denominator;
}

std::string money(Generator &g) {
    std::string text = g.pick(currencies);
    // One draw sets both form and size: 0 to 3 are whole amounts, up to 3 digits for 0 and 1 and
    // up to 12 for 2 and 3; 4 to 6 have a point, with up to 5 decimals for 6; 7 to 9 carry a
    // scale.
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

// Full and short names in mixed case, some short ones with a full stop, so the readers' handling
// of case and abbreviation is exercised along with the date order.
constexpr std::array<const char *, 25> months = {"January", "february", "MARCH", "April", "may",     "June",
                                                 "July",    "August",   "September", "October", "November",
                                                 "december", "Jan",     "feb.",      "Mar",     "apr",
                                                 "May.",    "jun",      "Jul.",      "aug",     "Sep",
                                                 "Sept.",   "oct",      "Nov.",      "DEC"};

std::string two_digits(Generator &g) {
    const int value = g.below(100);
    return (value < 10 ? "0" : "") + std::to_string(value);
}

// The day is not matched to a month, so "February 31" can occur. The suffix is computed after the
// zero is added, which changes nothing, as "01" still reads as 1 and gives "01st".
std::string day(Generator &g, bool suffix) {
    std::string text = std::to_string(1 + g.below(31));
    if (g.chance(10) && text.size() == 1)
        text = "0" + text;
    if (suffix && g.chance(40))
        text += g.chance(80) ? ordinal_suffix_for(text) : g.pick(suffixes);
    return text;
}

std::string year(Generator &g) {
    // Four of five years lie in 1000 to 2099, the rest in 0 to 9999. Shorter ones are padded to
    // four digits, 7 to "0007"; the value stays below 10000, so the padding length cannot go below
    // zero.
    const std::string digits = std::to_string(g.chance(80) ? 1000 + g.below(1100) : g.below(10000));
    return std::string(4 - digits.size(), '0') + digits;
}

std::string date(Generator &g) {
    const std::string month = g.pick(months);
    // Nine outcomes share seven branches: written-out dates and dates in digits get two each, and
    // 7 and 8 fall to the default, a bare year.
    switch (g.below(9)) {
    case 0:
        // Decades run from 1000 to 9990 in steps of ten, or from 0 to 90, so "0s" is among them.
        return (g.chance(20) ? "'" : "") + std::to_string(g.chance(60) ? 1000 + 10 * g.below(900) : 10 * g.below(10)) +
               (g.chance(15) ? " s" : "s");
    case 1:
    case 2: {
        const bool month_first = g.chance(60);
        std::string text = month_first ? month + " " + day(g, true) : day(g, true) + " " + month;
        if (g.chance(60))
            text += (g.chance(50) ? ", " : " ") + year(g);
        // "the" is only put before a day-first date: "the 5th March".
        if (!month_first && g.chance(10))
            text = "the " + text;
        return text;
    }
    case 3:
    case 4: {
        const std::array<const char *, 3> separators = {"/", "-", "."};
        const std::string sep = g.pick(separators);
        const std::string y = g.chance(50) ? year(g) : two_digits(g);
        // The month goes up to 13 here, so one that does not exist is tried as well.
        if (g.chance(20))
            return year(g) + sep + std::to_string(1 + g.below(13)) + sep + day(g, false);
        // The first number reaches 12 or 31 and the second 31, which mixes month-first dates,
        // day-first dates and ones that are neither, such as "25/30/1999".
        return std::to_string(1 + g.below(g.chance(50) ? 12 : 31)) + sep + std::to_string(1 + g.below(31)) + sep + y;
    }
    case 5:
        return std::to_string(1 + g.below(4)) + (g.chance(50) ? "Q" : "q") + (g.chance(30) ? " " : "") +
               (g.chance(50) ? year(g) : two_digits(g));
    case 6: {
        const std::array<const char *, 6> eras = {"BC", "AD", "a.d.", "b.c.", "B.C.", "ad"};
        return std::to_string(1 + g.below(2100)) + " " + g.pick(eras);
    }
    default:
        return year(g);
    }
}

// Two digits from 00 to 59; time uses it for the seconds too.
std::string minutes(Generator &g) {
    const int value = g.below(60);
    return (value < 10 ? "0" : "") + std::to_string(value);
}

std::string time(Generator &g) {
    const std::array<const char *, 8> meridiems = {" am", " pm", "am", "PM", " a.m.", " p.m.", " A.M.", " p.m"};
    const std::array<const char *, 12> zones = {"EST", "est", "E.S.T", "PST", "pst", "CST",
                                                "cst", "MST", "GMT", "gmt", "UTC", "u.t.c"};
    // The hour runs from 0 to 23 even when am or pm follows, so "15 pm" is an input as well.
    const std::string hour = std::to_string(g.below(24));
    std::string text;
    switch (g.below(4)) {
    case 0:
        text = hour + ":" + minutes(g);
        break;
    case 1:
        text = hour + ":" + minutes(g) + ":" + minutes(g);
        break;
    case 2:
        // The form with a point always gets a meridiem, as "14.30" alone would be a decimal.
        text = hour + "." + minutes(g) + g.pick(meridiems);
        break;
    default:
        text = hour + g.pick(meridiems);
        break;
    }
    // Every meridiem in the list holds an m or M, and digits, colons and points do not, so the
    // search tells whether one is already there. It must run before the zone is added, because
    // "MST" and "GMT" contain an M too.
    if (g.chance(40) && text.find('m') == std::string::npos && text.find('M') == std::string::npos)
        text += g.pick(meridiems);
    if (g.chance(30))
        text += std::string(" ") + g.pick(zones);
    return text;
}

// Every unit key of the rule engine.
constexpr std::array<const char *, 56> unit_keys = {
    "mm",   "cm",    "m",   "km",    "in",    "ft",    "yd",      "mi",      "mg",      "g",   "kg",  "lb",
    "lbs",  "oz",    "t",   "ml",    "l",     "L",     "gal",     "km/h",    "kmh",     "kph", "mph", "m/s",
    "mbps", "gbps",  "kbps", "s",    "sec",   "min",   "h",       "hr",      "hrs",     "\u00b0C", "C", "\u00b0F",
    "F",    "\u00b0K", "KB", "MB",   "GB",    "TB",    "sq ft",   "sq m",    "sq km",   "mm\u00b3", "cm\u00b3",
    "m\u00b3", "km\u00b3", "Hz", "kHz", "MHz", "GHz", "psi", "atm", "%"};

std::string measure(Generator &g) {
    const std::string key = g.pick(unit_keys);
    // Letters such as "m" or "g" always get a blank before them, while "%" is one byte but no
    // letter and may follow directly. The cast is needed because std::isalpha is undefined for
    // negative char values.
    bool one_letter = key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0]));
    std::string number;
    switch (g.below(10)) {
    case 0: {
        const std::array<const char *, 5> dims = {"m2", "m\u00b2", "km3", "cm\u00b2", "ft2"};
        return g.digits(3, false) + (g.chance(50) ? "x" : "X") + g.digits(3, false) + " " + g.pick(dims);
    }
    case 1: {
        const std::array<const char *, 4> tails = {"x", "X", "-star", "-Fold"};
        return g.digits(2, false) + "." + g.digits(2) + g.pick(tails);
    }
    case 2: {
        const std::array<const char *, 4> scales = {" million", " thousand", " Billion", " trillion"};
        number = g.digits(3, false) + g.pick(scales);
        one_letter = true; // a scale word needs a blank before the unit
        break;
    }
    case 3:
        number = (g.chance(40) ? "-" : "") + g.digits(3) + "." + g.digits(3);
        break;
    case 4:
        // One and minus one get a branch of their own, since the singular of a unit would rarely
        // come up among random numbers.
        number = g.chance(50) ? "1" : "-1";
        break;
    default:
        number = (g.chance(15) ? "-" : "") + g.maybe_grouped(7);
        break;
    }
    // A unit that already has a slash is not extended, but the second one is picked freely, so "5
    // kg/m/s" can still arise.
    if (g.chance(12) && key.find('/') == std::string::npos)
        return number + " " + key + "/" + g.pick(unit_keys);
    // The number and key drawn above are dropped here in favour of an amount directly before a
    // slash and a unit, such as "12/kg".
    if (g.chance(5))
        return g.digits(3, false) + "/" + g.pick(unit_keys);
    return number + (one_letter || g.chance(50) ? " " : "") + key;
}

std::string telephone(Generator &g) {
    if (g.chance(15)) {
        const std::array<const char *, 6> words = {"CALL", "NOW", "FLOWERS", "GO", "FEDEX", "B"};
        std::string text = std::to_string(g.below(10)) + "-" + g.digits(3, false);
        for (int parts = 1 + g.below(3); parts > 0; --parts)
            text += std::string("-") + (g.chance(70) ? g.pick(words) : g.digits(4, false).c_str());
        return text;
    }
    const std::array<const char *, 5> separators = {" ", "-", ".", ") ", " - "};
    std::string text;
    if (g.chance(30))
        text = "+" + g.digits(2, false) + (g.chance(80) ? " " : "");
    const bool area_code = g.chance(20);
    // An opening bracket fixes the separator to ") ", and no separator is drawn then. The second
    // one is missing in 30 of 100 cases, which runs the last two groups together.
    const std::string first = area_code ? ") " : g.pick(separators);
    const std::string second = g.chance(70) ? g.pick(separators) : "";
    // Groups apart by blanks alone are a telephone number only in its own shape: 555 123 4567.
    const bool blanks_only = text.empty() && !area_code && first == " " && (second.empty() || second == " ");
    text += (area_code ? "(" : "") + std::to_string(100 + g.below(900)) + first;
    text += std::to_string(100 + g.below(900)) + (blanks_only ? " " : second);
    text += g.digits(4).insert(0, "0000").substr(0, blanks_only ? 4 : 4 + g.below(2));
    return text;
}

// The labels include a hyphen, an underscore, a digit, capitals and a single letter, which are the
// spots where a name may be spelled out or split.
std::string label(Generator &g) {
    const std::array<const char *, 16> words = {"example", "Mail", "nvidia", "docs", "my-site", "web2",  "a_b", "CUDA",
                                                "shop",    "info", "x",      "news", "drive",   "Early", "pro", "cv"};
    return g.pick(words);
}

std::string electronic(Generator &g) {
    const std::array<const char *, 10> tlds = {"com", "org", "de", "io", "net", "uk", "xyz", "COM", "edu", "info"};
    const std::array<const char *, 8> paths = {"", "/", "/index.html", "/a/b", "/docs/page.PHP", "/q:1", "/x.y", "/~me"};
    const std::array<const char *, 5> protocols = {"http://", "https://", "ftp://", "HTTPS://", "file://"};
    // The host is built before the form is chosen, so its draws are used up even by the IP address
    // and the slash forms, which ignore it.
    std::string host = label(g);
    if (g.chance(40))
        host += "." + label(g);
    host += std::string(".") + g.pick(tlds);
    switch (g.below(6)) {
    case 0:
        return label(g) + (g.chance(40) ? "." + label(g) : "") + "@" + host;
    case 1:
        return std::string(g.pick(protocols)) + (g.chance(50) ? "www." : "") + host + g.pick(paths);
    case 2:
        return (g.chance(50) ? "www." : "WWW.") + host + g.pick(paths);
    case 3: {
        std::string address;
        for (int i = 0; i < 4; ++i)
            address += (i ? "." : "") + std::to_string(g.below(256));
        return address;
    }
    case 4: {
        const std::array<const char *, 6> words = {"yes", "No", "input", "OUTPUT", "and", "or"};
        // Two or three words joined by slashes, such as "yes/No", which look like a path but have
        // no host.
        std::string text = g.pick(words);
        for (int n = 1 + g.below(2); n > 0; --n)
            text += std::string("/") + g.pick(words);
        return text;
    }
    default:
        return host + g.pick(paths);
    }
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores, as GoogleTest requires.
struct ClassGenerator {
    const char *name;
    std::function<std::string(Generator &)> generate;
};

class EnglishDifferential : public ::testing::TestWithParam<ClassGenerator> {};

TEST_P(EnglishDifferential, GrammarsReadGeneratedInputsAsTheRuleEngineDoes) {
    const std::vector<std::regex> known = known_differences();
    // Each class starts from the same fixed seed with its own generator, so a failure repeats on
    // the next run and changing one class leaves the inputs of the others alone.
    Generator g(20261214);
    int differences = 0;
    int skipped = 0;
    int compared = 0;
    // 2,000 inputs compared, not counting the known differences.
    for (int tries = 0; compared < 2000 && tries < 20000; ++tries) {
        const std::string input = GetParam().generate(g);
        // Known differences do not count as compared, so they are replaced by further inputs until
        // 20,000 tries are used up.
        if (is_known(known, input)) {
            ++skipped;
            continue;
        }
        ++compared;
        // The rule engine is called directly for a single expression, while the grammars go
        // through the C interface.
        const std::string expected = tn::tn_normalize(input);
        const std::string actual = grammar_normalize(input);
        if (actual != expected && ++differences <= 2000)
            ADD_FAILURE() << "differs\t" << input << "\tgrammars: " << actual << "\trules: " << expected;
    }
    // Fails when the listed patterns swallow so much, more than 18,000 of 20,000 tries, that too
    // few inputs were really compared.
    EXPECT_EQ(compared, 2000);
    EXPECT_EQ(differences, 0);
    RecordProperty("known_differences", skipped);
}

INSTANTIATE_TEST_SUITE_P(Classes, EnglishDifferential,
                         ::testing::Values(ClassGenerator{"cardinal", cardinal}, ClassGenerator{"ordinal", ordinal},
                                           ClassGenerator{"decimal", decimal}, ClassGenerator{"fraction", fraction},
                                           ClassGenerator{"money", money}, ClassGenerator{"date", date},
                                           ClassGenerator{"time", time}, ClassGenerator{"measure", measure},
                                           ClassGenerator{"telephone", telephone},
                                           ClassGenerator{"electronic", electronic}),
                         [](const auto &info) { return std::string(info.param.name); });

// The rule engine's sentence path, which finds expressions inside running text; rule_whole_text
// takes the text as a single expression.
std::string rule_sentence(const std::string &text) {
    return released(nemo_tn_normalize_sentence(text.c_str()));
}

std::string rule_whole_text(const std::string &text) {
    return released(nemo_tn_normalize(text.c_str()));
}

// Every way a decade is written: "1990s", "1990 s", each after an apostrophe, and "90s", "'90s".
std::vector<std::string> decade_forms(int decade) {
    const std::string digits = std::to_string(decade);
    std::vector<std::string> forms = {digits + "s", "'" + digits + "s"};
    // The blank before "s" is only used with whole years: "90 s" could also be ninety seconds, as
    // "s" is among the unit keys above.
    if (decade >= 1000) {
        forms.push_back(digits + " s");
        forms.push_back("'" + digits + " s");
    }
    return forms;
}

// A decade alone reads alike on the three paths, without a digit left; the apostrophe of "'90s" stands
// for the century and goes, before a whole year it is a quote mark and stays.
TEST(EnglishDecades, ReadAlikeAloneOnEveryPath) {
    std::vector<int> decades;
    for (int decade = 10; decade <= 90; decade += 10)
        decades.push_back(decade);
    // 900 whole-year decades join the nine two-digit ones. With four and two written forms each,
    // that makes 3,618 inputs.
    for (int decade = 1000; decade <= 9990; decade += 10)
        decades.push_back(decade);
    for (const int decade : decades) {
        for (const std::string &written : decade_forms(decade)) {
            const std::string whole = rule_whole_text(written);
            EXPECT_EQ(rule_sentence(written), whole) << written;
            EXPECT_EQ(grammar_normalize(written), whole) << written;
            // Agreement alone is not enough, since three paths that all left "1990s" untouched
            // would agree as well.
            EXPECT_EQ(whole.find_first_of("0123456789"), std::string::npos) << written << " -> " << whole;
            EXPECT_EQ(whole.starts_with('\''), decade >= 1000 && written.starts_with('\''))
                << written << " -> " << whole;
        }
    }
}

// In a sentence, at its start or end and in quotes, a decade reads as it does alone, on both sentence
// paths. Between apostrophes stand only whole years without one of their own: "'20s'" may be "'20s"
// before a quote mark as well as "20s" quoted. The grammars read a two-digit decade beside any quote
// mark their own way ("'the '90s'" gives "'the nineties '"), which their side leaves out.
TEST(EnglishDecades, ReadInSentencesAsAlone) {
    // The text holds "{}" once, where the decade goes. The flag marks frames with quote marks, for
    // which two-digit decades are checked on the rule path only.
    struct Frame {
        std::string text;
        bool quoted;
    };
    const std::vector<Frame> frames = {{"{}", false},
                                       {"{} were loud.", false},
                                       {"The {} were loud.", false},
                                       {"We loved the {}", false},
                                       {"We loved the {}.", false},
                                       {"Back in the {}, we met.", false},
                                       {"'{}'", true},
                                       {"\"{}\"", true},
                                       {"'the {}'", true},
                                       {"They said \"{}\" twice.", true}};
    std::vector<int> decades = {20, 50, 90};
    for (int decade = 1900; decade <= 2090; decade += 10)
        decades.push_back(decade);
    for (const int decade : decades) {
        for (const std::string &written : decade_forms(decade)) {
            const std::string alone = rule_whole_text(written);
            for (const auto &[frame, quoted] : frames) {
                const std::size_t slot = frame.find("{}");
                // Of the frames only "'{}'" has an apostrophe right before the slot; "'the {}'" is
                // not skipped. The test for slot > 0 comes first so that frame[slot - 1] is not
                // read for frames that start with the slot.
                if (slot > 0 && frame[slot - 1] == '\'' && (decade < 1000 || written.starts_with('\'')))
                    continue;
                const std::string sentence = frame.substr(0, slot) + written + frame.substr(slot + 2);
                // The expected text keeps the frame as it is and puts the decade's own reading in
                // the slot, so a change to the surrounding words or punctuation fails too.
                const std::string said = frame.substr(0, slot) + alone + frame.substr(slot + 2);
                EXPECT_EQ(rule_sentence(sentence), said) << sentence;
                if (!quoted || decade >= 1000) {
                    EXPECT_EQ(grammar_normalize(sentence), said) << sentence;
                }
            }
        }
    }
}

// Whole sentences: the grammars' token search and the engine's span search may cut a sentence
// differently, so differences are written to the log for review rather than failed; a sentence the
// grammars do not speak at all fails.
TEST(EnglishSentenceDifferential, LogsHowGeneratedSentencesDifferFromTheRuleEngine) {
    const std::array<std::function<std::string(Generator &)>, 10> classes = {
        cardinal, ordinal, decimal, fraction, money, date, time, measure, telephone, electronic};
    const std::array<const char *, 12> words = {"The", "call", "is", "on", "at", "for", "and", "we",
                                                "paid", "about", "left", "since"};
    const std::array<const char *, 4> endings = {".", "!", "?", ""};
    Generator g(500);
    int differences = 0;
    for (int i = 0; i < 500; ++i) {
        std::string sentence = g.pick(words);
        for (int items = 1 + g.below(3); items > 0; --items) {
            // Each item is a filler word followed by an expression of a random class, so two
            // expressions are never direct neighbours.
            sentence += std::string(" ") + g.pick(words) + " " + classes[g.below(10)](g);
            if (g.chance(30))
                sentence += ",";
        }
        sentence += std::string(" ") + g.pick(words) + g.pick(endings);
        const std::string grammars = grammar_normalize(sentence);
        // An empty text stands for a null result from the library, and this is the only check in
        // the loop that can fail the test.
        EXPECT_FALSE(grammars.empty()) << sentence;
        const std::string rules = rule_sentence(sentence);
        if (grammars != rules) {
            ++differences;
            std::cout << "sentence differs\t" << sentence << "\n\tgrammars: " << grammars << "\n\trules:    " << rules
                      << "\n";
        }
    }
    std::cout << differences << " of 500 sentences differ\n";
    // The count goes into the test report as a property, so it can be followed from run to run
    // without failing anything.
    RecordProperty("sentence_differences", differences);
}

} // namespace
} // namespace dictel::test

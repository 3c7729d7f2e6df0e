/*
 * Rewrites digits in Mandarin text as Han characters by running an ordered list of pattern rules
 * over the whole string. Each rule finds its matches, hands the captured groups to a function that
 * builds the reading, and passes the new text on to the next rule. Specific forms such as dates,
 * times and money come before bare decimals and integers, because a number once read as Han
 * characters no longer matches the later digit patterns. The functions share no state but the rule
 * table, which is built once and then only read.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"

#include "platform/text/Regex.hpp"
#include "platform/text/Unicode.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace sonvale {

namespace {

using Groups = std::vector<std::string>;
using Transform = std::function<std::string(const Groups &)>;

// Indexed by digit value, so an index must be checked to lie in 0 to 9 before it is used here.
constexpr std::array<const char *, 10> digitReadings = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
// Indexed by the position of a four-digit group, lowest first; the lowest group carries no unit.
constexpr std::array<const char *, 4> groupUnits = {"", "万", "亿", "兆"};

// A signed 64-bit integer written in ASCII digits with at most one leading sign; none on overflow.
std::optional<std::int64_t> parseInt64(std::string_view text) {
    // from_chars accepts a leading minus but no plus, so the plus is dropped here. The second test
    // keeps "+-5" from being read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text left over after the digits, as in "12a", is refused just like an overflow; empty text
    // fails in from_chars itself.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A text read as an integer when it is one, otherwise left as it is.
std::string intToHanzi(const std::string &text) {
    const std::optional<std::int64_t> value = parseInt64(text);
    return value ? MandarinNumberNormalizer::cardinal(*value) : text;
}

// One group of up to four digits; "十" stands alone for a leading 10 to 19.
std::string fourDigitChunk(int value, bool isHighest) {
    // For 1015 the digits are 1, 0, 1 and 5, which read 一千零一十五.
    const int d3 = value / 1000, d2 = value / 100 % 10, d1 = value / 10 % 10, d0 = value % 10;
    std::string out;
    if (d3 > 0)
        out += std::string(digitReadings[d3]) + "千";
    if (d2 > 0)
        out += std::string(digitReadings[d2]) + "百";
    if (d1 > 0) {
        // An empty hundreds place between thousands and tens is spoken as one 零.
        if (d3 > 0 && d2 == 0)
            out += "零";
        // 15 reads 十五 as the highest group but 一十五 after a higher one, as in 100015.
        if (d3 == 0 && d2 == 0 && d1 == 1 && isHighest)
            out += "十";
        else
            out += std::string(digitReadings[d1]) + "十";
    }
    if (d0 > 0) {
        // One 零 covers all the empty places before the last digit: 1005 reads 一千零五. If the tens
        // digit is present, nothing is skipped and no 零 is added.
        if (d1 == 0 && (d3 > 0 || d2 > 0))
            out += "零";
        out += digitReadings[d0];
    }
    return out;
}

// Splits the value into groups of four digits and reads them from the highest down. 100015 gives
// the groups 15 and 10, lowest first: 10 reads 十万, then 15 gets a 零 and reads 一十五. Zero has no
// groups and gives empty text, so the caller must deal with it first.
std::string magnitudeReading(std::uint64_t value) {
    std::vector<int> groups; // lowest first
    for (std::uint64_t rest = value; rest > 0; rest /= 10000)
        groups.push_back(static_cast<int>(rest % 10000));
    // Four units name at most sixteen digits; a fifth group would index past the end of the unit
    // table.
    if (groups.size() > groupUnits.size())
        return MandarinNumberNormalizer::digitString(std::to_string(value));
    std::string out;
    bool wroteGroup = false;
    // The test comes before the decrement, so the unsigned index stops at 0 without wrapping.
    for (std::size_t position = groups.size(); position-- > 0;) {
        const int group = groups[position];
        // An empty group gets neither digits nor unit: 100000005 reads 一亿零五, with no 万.
        if (group == 0)
            continue;
        if (wroteGroup && group < 1000)
            out += "零";
        out += fourDigitChunk(group, !wroteGroup);
        out += groupUnits[position];
        wroteGroup = true;
    }
    return out;
}

// Group 0 passed to the transform is the whole match; the captures of the pattern follow from 1.
struct Rule {
    platform::text::Regex pattern;
    Transform transform;
};

std::string group(const Groups &groups, std::size_t index) {
    return index < groups.size() ? groups[index] : "";
}

Rule rule(const char *pattern, Transform transform) {
    try {
        return {platform::text::Regex(pattern), std::move(transform)};
    } catch (const std::exception &) {
        // The patterns are fixed: one that does not compile is a fault of this file, not of any input.
        std::fprintf(stderr, "MandarinNumberNormalizer: invalid regex %s\n", pattern);
        std::abort();
    }
}

const std::vector<Rule> &pipeline() {
    using N = MandarinNumberNormalizer;
    // Initialised on the first call, which the language makes safe across threads; later calls
    // reuse the compiled patterns.
    static const std::vector<Rule> rules = [] {
        std::vector<Rule> list;
        const auto date = [](const Groups &g) {
            // The year is read digit by digit and the month and day as numbers: 2024年03月05日
            // becomes 二零二四年三月五日. Parsing the month and day drops their leading zeros.
            return N::digitString(group(g, 1)) + "年" + intToHanzi(group(g, 2)) + "月" + intToHanzi(group(g, 3)) + "日";
        };
        list.push_back(rule(R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])", date));
        list.push_back(rule(R"((\d{4})年(\d{1,2})月)", [](const Groups &g) {
            return N::digitString(group(g, 1)) + "年" + intToHanzi(group(g, 2)) + "月";
        }));
        // Must run before the fraction rule, which would otherwise take the "2024/3" of 2024/3/5.
        // The closing \b refuses a day that runs on into a third digit.
        list.push_back(rule(R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)", date));
        // Must run before the integer rule, which would read 2024 as 二千零二十四.
        list.push_back(rule(R"((\d{4})年)", [](const Groups &g) { return N::digitString(group(g, 1)) + "年"; }));
        // Hours with seconds come first; the shorter rule below would take 12:30 out of 12:30:45
        // and leave ":45" behind.
        list.push_back(rule(R"((\d{1,2}):(\d{2}):(\d{2}))", [](const Groups &g) {
            return intToHanzi(group(g, 1)) + "点" + intToHanzi(group(g, 2)) + "分" + intToHanzi(group(g, 3)) + "秒";
        }));
        list.push_back(rule(R"((\d{1,2}):(\d{2}))", [](const Groups &g) {
            return intToHanzi(group(g, 1)) + "点" + intToHanzi(group(g, 2)) + "分";
        }));
        // The sign before the amount is dropped and the unit is spoken after it: ¥12.50 becomes
        // 十二点五元. The unit is kept as a bare pointer, so it must outlive the rules, as a string
        // literal does.
        const auto money = [](const char *unit) {
            return [unit](const Groups &g) { return N::decimal(group(g, 1)) + unit; };
        };
        list.push_back(rule(R"([¥￥](\d+(?:\.\d+)?))", money("元")));
        list.push_back(rule(R"(\$(\d+(?:\.\d+)?))", money("美元")));
        list.push_back(rule(R"(€(\d+(?:\.\d+)?))", money("欧元")));
        list.push_back(rule(R"(£(\d+(?:\.\d+)?))", money("英镑")));
        // Comes before the decimal and integer rules, which would consume the number and leave the
        // "%" without digits to match.
        list.push_back(rule(R"((\d+(?:\.\d+)?)%)", [](const Groups &g) { return "百分之" + N::decimal(group(g, 1)); }));
        // The denominator is spoken first, so the groups swap places: 3/4 becomes 四分之三.
        list.push_back(rule(R"((\d+)/(\d+))", [](const Groups &g) {
            return intToHanzi(group(g, 2)) + "分之" + intToHanzi(group(g, 1));
        }));
        // Must precede the integer rule, which would turn 3.14 into 三.十四.
        list.push_back(rule(R"(\d+\.\d+)", [](const Groups &g) { return N::decimal(group(g, 0)); }));
        list.push_back(rule(R"(\d+)", [](const Groups &g) { return intToHanzi(group(g, 0)); }));
        return list;
    }();
    return rules;
}

// Every match is found before anything is replaced; a group that took no part reads as "".
std::string applyRule(const Rule &rule, const std::string &text) {
    const std::vector<platform::text::Regex::Match> matches = rule.pattern.matches(text);
    if (matches.empty())
        return text;
    std::string out;
    std::size_t previousEnd = 0;
    for (const auto &match : matches) {
        // Copies the untouched text between two matches. The subtraction relies on matches that
        // come in text order and do not overlap.
        out.append(text, previousEnd, match.begin - previousEnd);
        Groups groups;
        groups.reserve(match.groups.size());
        for (const auto &captured : match.groups)
            groups.push_back(captured.value_or(""));
        out += rule.transform(groups);
        previousEnd = match.end;
    }
    out.append(text, previousEnd, std::string::npos);
    return out;
}

} // namespace

std::string MandarinNumberNormalizer::normalize(std::string_view text) {
    // The pattern engine reads repaired text, so match offsets refer to it.
    std::string result = platform::text::repairedUtf8(text);
    // The order of the table matters here, since each rule works on the output of the one before.
    for (const Rule &rule : pipeline())
        result = applyRule(rule, result);
    return result;
}

std::string MandarinNumberNormalizer::cardinal(std::int64_t value) {
    // The group reading below yields empty text for zero.
    if (value == 0)
        return digitReadings[0];
    if (value < 0) {
        // Negating in unsigned arithmetic also gives the magnitude of the most negative value.
        return "负" + magnitudeReading(0 - static_cast<std::uint64_t>(value));
    }
    return magnitudeReading(static_cast<std::uint64_t>(value));
}

// Reads the two sides of the dot apart: the integer part as a number, the fraction digit by digit.
// 12.50 splits into 12 and 50, the fraction shrinks to 5, and the result is 十二点五.
std::string MandarinNumberNormalizer::decimal(std::string_view text) {
    const std::size_t dot = text.find('.');
    const std::string integerPart(text.substr(0, dot));
    const std::optional<std::int64_t> integer = parseInt64(integerPart);
    // An integer part too large for 64 bits is still read, digit by digit.
    const std::string integerReading = integer ? cardinal(*integer) : digitString(integerPart);
    if (dot == std::string_view::npos)
        return integerReading;
    std::string fraction(text.substr(dot + 1));
    // Keeps at least one digit, so 3.00 ends with the fraction "0", which the next test drops to
    // give plain 三.
    while (fraction.size() >= 2 && fraction.back() == '0')
        fraction.pop_back();
    if (fraction.empty() || fraction == "0")
        return integerReading;
    return integerReading + "点" + digitString(fraction);
}

std::string MandarinNumberNormalizer::digitString(std::string_view text) {
    std::string out;
    for (const std::string &character : platform::text::charactersAsWritten(text)) {
        if (character == "-") {
            out += "负";
        } else if (character == ".") {
            out += "点";
        } else {
            const std::u32string scalars = platform::text::unicodeScalars(character);
            // A character made of several scalars, such as a digit with a combining mark, is
            // skipped.
            if (scalars.size() != 1)
                continue;
            const std::optional<double> value = platform::text::numericValue(scalars.front());
            // The value becomes an array index, so fractions such as 0.5 and values above 9 must
            // be kept out.
            if (value && *value >= 0 && *value <= 9 && std::floor(*value) == *value)
                out += digitReadings[static_cast<std::size_t>(*value)];
        }
    }
    return out;
}

} // namespace sonvale

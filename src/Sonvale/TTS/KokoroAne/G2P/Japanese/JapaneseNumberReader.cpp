/*
 * Builds the Japanese reading of a number by splitting its digits by place and joining entries of
 * one table. hiragana drops commas and then goes by length: more than nine digits are read one by
 * one, otherwise leading zeros are cut and convert picks a helper by digit count. The helpers rest
 * on each other, longNumber on the shorter ones and four on three and two. They put spaces between
 * the parts, which hiragana takes out at the end.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseNumberReader.hpp"

#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace sonvale {

namespace {

using Digits = std::vector<std::string>;

// "01000" is a key of its own, not a number: it lets いっせん stand beside せん, which already holds
// "1000". The keys "300", "600", "800", "3000" and "8000" hold the sound changes.
const std::unordered_map<std::string, std::string> &readings() {
    static const std::unordered_map<std::string, std::string> table = {
        {".", "てん"},         {"0", "ゼロ"},         {"1", "いち"},         {"2", "に"},
        {"3", "さん"},         {"4", "よん"},         {"5", "ご"},           {"6", "ろく"},
        {"7", "なな"},         {"8", "はち"},         {"9", "きゅう"},       {"10", "じゅう"},
        {"100", "ひゃく"},     {"1000", "せん"},      {"10000", "まん"},     {"100000000", "おく"},
        {"300", "さんびゃく"}, {"600", "ろっぴゃく"}, {"800", "はっぴゃく"}, {"3000", "さんぜん"},
        {"8000", "はっせん"},  {"01000", "いっせん"},
    };
    return table;
}

std::string reading(const std::string &key) {
    const auto &table = readings();
    const auto found = table.find(key);
    return found == table.end() ? std::string() : found->second;
}

// Skips empty parts, so callers can pass the reading of an all-zero group or a unit left out
// without getting a doubled space.
std::string joined(std::initializer_list<std::string> parts) {
    std::string text;
    for (const auto &part : parts) {
        if (part.empty())
            continue;
        if (!text.empty())
            text += ' ';
        text += part;
    }
    return text;
}

std::string two(const Digits &d) {
    const std::string &a = d[0];
    const std::string &b = d[1];
    // A leading zero comes from a larger number, as in 1005, where four passes "0" and "5" and
    // just ご is wanted.
    if (a == "0")
        return reading(b);
    if (a == "1")
        return b == "0" ? reading("10") : joined({reading("10"), reading(b)});
    if (b == "0")
        return joined({reading(a), reading("10")});
    return joined({reading(a), reading("10"), reading(b)});
}

std::string three(const Digits &d) {
    const std::string &a = d[0];
    std::string head;
    if (a == "1")
        head = reading("100");
    else if (a == "3" || a == "6" || a == "8")
        head = reading(a + "00");
    else
        head = joined({reading(a), reading("100")});
    if (d[1] == "0" && d[2] == "0")
        return head;
    if (d[1] == "0")
        return joined({head, reading(d[2])});
    return joined({head, two({d[1], d[2]})});
}

// Expects exactly four digits. Leading zeros send the rest to a shorter helper, so 0056 reads as
// 56, and 0000 gives an empty string, not ゼロ. `standalone` matters just for a leading 1: 1000
// alone is せん, but inside a longer number it is いっせん, as in 11000, いちまんいっせん.
std::string four(const Digits &d, bool standalone) {
    const auto firstNonZero = std::find_if(d.begin(), d.end(), [](const std::string &digit) { return digit != "0"; });
    const Digits rest(firstNonZero, d.end());
    switch (rest.size()) {
    case 0:
        return {};
    case 1:
        return reading(rest[0]);
    case 2:
        return two(rest);
    case 3:
        return three(rest);
    default:
        break;
    }
    const std::string &a = d[0];
    std::string head;
    if (a == "1")
        head = standalone ? reading("1000") : reading("01000");
    else if (a == "3" || a == "8")
        head = reading(a + "000");
    else
        head = joined({reading(a), reading("1000")});
    if (d[1] == "0" && d[2] == "0" && d[3] == "0")
        return head;
    if (d[1] == "0")
        return joined({head, two({d[2], d[3]})});
    return joined({head, three({d[1], d[2], d[3]})});
}

bool allZero(const Digits &d) {
    return std::all_of(d.begin(), d.end(), [](const std::string &digit) { return digit == "0"; });
}

// Needs five to nine digits. The last four are the tail and what stands before them counts the まん:
// 12345678 splits into 1234 and 5678.
std::string longNumber(const Digits &d) {
    const Digits head(d.begin(), d.end() - 4);
    const Digits tail(d.end() - 4, d.end());
    std::string text;
    switch (head.size()) {
    case 1:
        text = joined({reading(head[0]), reading("10000")});
        break;
    case 2:
        text = joined({two(head), reading("10000")});
        break;
    case 3:
        text = joined({three(head), reading("10000")});
        break;
    case 4:
        text = joined({four(head, false), reading("10000")});
        break;
    // Nine digits leave a head of five: the first counts おく, the other four まん. With 100005000
    // those four are all zero, so まん is left out and the result is いちおくごせん.
    default: {
        const Digits lower(head.begin() + 1, head.end());
        text = joined({reading(head[0]), reading("100000000"), four(lower, false),
                       allZero(lower) ? std::string() : reading("10000")});
        break;
    }
    }
    return joined({text, four(tail, false)});
}

std::string convert(const Digits &d) {
    switch (d.size()) {
    case 1:
        return reading(d[0]);
    case 2:
        return two(d);
    case 3:
        return three(d);
    case 4:
        return four(d, true);
    default:
        return longNumber(d);
    }
}

} // namespace

std::string JapaneseNumberReader::hiragana(std::string_view text) {
    Digits digits;
    for (auto &character : platform::text::charactersAsWritten(text))
        if (character != ",")
            digits.push_back(std::move(character));
    if (digits.empty())
        return {};
    // The length is tested before leading zeros are cut, so they count towards the nine and are
    // read aloud in a longer string.
    if (digits.size() > 9) {
        std::string spelled;
        for (const auto &digit : digits)
            spelled += reading(digit);
        return spelled;
    }
    // Keeps the last digit even when it is zero, so "000" becomes "0" and reads ゼロ.
    while (digits.size() > 1 && digits.front() == "0")
        digits.erase(digits.begin());
    std::string result = convert(digits);
    std::erase(result, ' ');
    return result;
}

} // namespace sonvale

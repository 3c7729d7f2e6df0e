/*
 * Rewrites English text so that punctuation, abbreviations and numbers take a form that can be
 * spoken. `normalizeNumbers` runs its patterns in a fixed order, each on the result of the one
 * before, from special forms such as money and fractions down to bare digit runs. Several passes
 * add only the words around a number and leave its digits for the last pass to spell. `replace`
 * applies each pass through a callback, and `cardinalWords` and `ordinalize` supply the words. The
 * compiled patterns are shared and built once, on first use.
 */
#include "Sonvale/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.hpp"

#include "platform/text/Regex.hpp"
#include "platform/text/Unicode.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <utility>

namespace sonvale {
namespace {

using platform::text::Regex;

// Indexed by the number itself, so the order is fixed and 0...19 are covered.
constexpr std::array<const char *, 20> ones = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit; the first two stay blank because numbers below 20 come from `ones`.
constexpr std::array<const char *, 10> tens = {"",      "",      "twenty",  "thirty", "forty",
                                               "fifty", "sixty", "seventy", "eighty", "ninety"};

struct Scale {
    std::int64_t value;
    const char *name;
};
// Must run from largest to smallest: `cardinalWords` takes off one scale at a time and carries the
// remainder down.
constexpr std::array<Scale, 4> scales = {
    Scale{1000000000000, "trillion"}, {1000000000, "billion"}, {1000000, "million"}, {1000, "thousand"}};

// Compared with the last word of a number only, so "twenty-one" also finds its ending here.
constexpr std::array<std::pair<const char *, const char *>, 7> irregularOrdinals = {
    std::pair{"one", "first"}, {"two", "second"}, {"three", "third"},   {"five", "fifth"},
    {"eight", "eighth"},       {"nine", "ninth"}, {"twelve", "twelfth"}};

// Applied in this order, each entry on the result of the earlier ones. Three ideographic full
// stops first become "..." and then, through the last entry, a single ellipsis.
constexpr std::array<std::pair<const char *, const char *>, 15> punctuationMap = {std::pair{"\uFF0C", ","},
                                                                                  {"\u3002", "."},
                                                                                  {"\uFF01", "!"},
                                                                                  {"\uFF1F", "?"},
                                                                                  {"\uFF1B", ";"},
                                                                                  {"\uFF1A", ":"},
                                                                                  {"\u3001", ","},
                                                                                  {"\u2018", "'"},
                                                                                  {"\u201C", "\""},
                                                                                  {"\u201D", "\""},
                                                                                  {"\u2019", "'"},
                                                                                  {"\u22EF", "\u2026"},
                                                                                  {"\u00B7\u00B7\u00B7", "\u2026"},
                                                                                  {"\u30FB\u30FB\u30FB", "\u2026"},
                                                                                  {"...", "\u2026"}};

constexpr std::array<std::pair<const char *, const char *>, 20> abbreviationTable = {
    std::pair{"mrs", "misess"}, {"mr", "mister"},     {"dr", "doctor"},    {"st", "saint"},      {"co", "company"},
    {"jr", "junior"},           {"maj", "major"},     {"gen", "general"},  {"drs", "doctors"},   {"rev", "reverend"},
    {"lt", "lieutenant"},       {"hon", "honorable"}, {"sgt", "sergeant"}, {"capt", "captain"},  {"esq", "esquire"},
    {"ltd", "limited"},         {"col", "colonel"},   {"ft", "fort"},      {"etc", "et cetera"}, {"btw", "by the way"}};

struct NumberPatterns {
    // Must start and end with a digit, so the comma after "1,000," stays as punctuation.
    Regex commaNumber{R"(([0-9][0-9\,]+[0-9]))"};
    Regex pounds{R"(£([0-9\,]*[0-9]+))"};
    // The match ends on a digit, so in "$5." the full stop still closes the sentence.
    Regex dollars{R"(\$([0-9\.\,]*[0-9]+))"};
    Regex fraction{R"(([0-9]+)/([0-9]+))"};
    Regex decimal{R"(([0-9]+\.[0-9]+))"};
    Regex percent{R"(([0-9\.\,]*[0-9]+%))"};
    Regex ordinal{R"([0-9]+(st|nd|rd|th))"};
    Regex number{R"([0-9]+)"};
};

// A function-local static is initialised once, even when several threads arrive together.
const NumberPatterns &numberPatterns() {
    static const NumberPatterns patterns;
    return patterns;
}

const std::vector<std::pair<Regex, std::string>> &abbreviationPatterns() {
    static const std::vector<std::pair<Regex, std::string>> patterns = [] {
        std::vector<std::pair<Regex, std::string>> compiled;
        // The word boundaries keep "dr" from matching inside "drs" and "st" inside "1st", so the
        // table order does not matter. A full stop after the abbreviation is not part of the match
        // and stays.
        for (const auto &[abbreviation, expansion] : abbreviationTable)
            compiled.emplace_back(Regex(std::string(R"(\b)") + abbreviation + R"(\b)", true), expansion);
        return compiled;
    }();
    return patterns;
}

std::string replacingEvery(std::string text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement is not scanned again. `from`
    // must not be empty, or it would match at every position and the loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool allDigits(std::string_view text) {
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A run of ASCII digits as a signed 64-bit integer; none when empty, not digits, or too large.
std::optional<std::int64_t> parsedInteger(std::string_view text) {
    // Checked first because `from_chars` would also accept a leading minus sign.
    if (!allDigits(text))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A digit run that does not fit 64 bits: saying it as some other number would be wrong.
bool tooLong(std::string_view text) {
    // 9223372036854775807 still fits; a run one higher does not and counts as too long.
    return allDigits(text) && !parsedInteger(text);
}

// One side of a dollar amount, as the number pass will read it.
struct AmountPart {
    std::string digits = "0";
    bool zero = true;
    bool one = false;
};

AmountPart amountPart(std::string_view piece) {
    // An over-long run keeps its own text and counts as neither zero nor one, so it takes the
    // plural.
    if (tooLong(piece))
        return {std::string(piece), false, false};
    // Going through the integer drops leading zeros, so "05" becomes "5". An empty piece, as when
    // there are no cents, counts as zero.
    const std::int64_t value = parsedInteger(piece).value_or(0);
    return {std::to_string(value), value == 0, value == 1};
}

} // namespace

std::string LuxTtsEnglishNormalizer::mapPunctuations(std::string_view text) {
    std::string mapped(text);
    for (const auto &[from, to] : punctuationMap)
        mapped = replacingEvery(std::move(mapped), from, to);
    return mapped;
}

std::string LuxTtsEnglishNormalizer::expandAbbreviations(std::string_view text) {
    std::string expanded(text);
    for (const auto &[pattern, expansion] : abbreviationPatterns())
        expanded = pattern.replacingAll(expanded, expansion);
    return expanded;
}

// Calls `transform` with the groups of each match, group 0 being the whole match, and puts its
// result in place of the match.
std::string LuxTtsEnglishNormalizer::replace(const Regex &pattern, std::string_view text, const Transform &transform) {
    // Match offsets refer to the repaired text, so replace in that one.
    std::string result = platform::text::repairedUtf8(text);
    const std::vector<Regex::Match> matches = pattern.matches(result);
    // Works from the last match to the first, since a replacement of another length would shift
    // the offsets of the matches behind it.
    for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
        std::vector<std::string> groups;
        groups.reserve(match->groups.size());
        // A group that took no part in the match is handed over as empty text, so the indexes stay
        // in place.
        for (const auto &group : match->groups)
            groups.push_back(group.value_or(""));
        result.replace(match->begin, match->end - match->begin, transform(groups));
    }
    return result;
}

std::string LuxTtsEnglishNormalizer::normalizeNumbers(std::string_view text) {
    const NumberPatterns &patterns = numberPatterns();
    // Commas go first, so that "$1,000" reaches the dollar pass as "$1000".
    std::string result = replace(patterns.commaNumber, text, [](const std::vector<std::string> &groups) {
        return replacingEvery(groups[1], ",", "");
    });
    // "£5" becomes "5 pounds"; the digit waits for the last pass.
    result =
        replace(patterns.pounds, result, [](const std::vector<std::string> &groups) { return groups[1] + " pounds"; });
    // Has to run before the decimal pass, which would turn "$1.5" into "$1 point 5" and hide the
    // cents.
    result = replace(patterns.dollars, result,
                     [](const std::vector<std::string> &groups) { return expandDollars(groups[1]); });
    result = replace(patterns.fraction, result, [](const std::vector<std::string> &groups) {
        // Over-long runs stay as written; the number pass reads them digit by digit.
        if (tooLong(groups[1]) || tooLong(groups[2]))
            return groups[0];
        return expandFraction(parsedInteger(groups[1]).value_or(0), parsedInteger(groups[2]).value_or(1));
    });
    // "3.5" becomes "3 point 5", and both numbers are spelled at the end.
    result = replace(patterns.decimal, result,
                     [](const std::vector<std::string> &groups) { return replacingEvery(groups[1], ".", " point "); });
    // Runs on the output of the decimal pass: "2.5%" is "2 point 5%" by now, so only "5%" matches
    // and becomes "5 percent".
    result = replace(patterns.percent, result,
                     [](const std::vector<std::string> &groups) { return replacingEvery(groups[1], "%", " percent"); });
    // Must come before the plain number pass, which would take the 2 out of "2nd" and leave the
    // suffix behind.
    result = replace(patterns.ordinal, result,
                     [](const std::vector<std::string> &groups) { return " " + ordinalWords(groups[0]) + " "; });
    // Spells whatever digits the earlier passes left or kept. Runs that do not fit 64 bits are
    // read digit by digit.
    return replace(patterns.number, result, [](const std::vector<std::string> &groups) {
        const auto value = parsedInteger(groups[0]);
        return value ? expandNumber(*value) : digitByDigit(groups[0]);
    });
}

std::string LuxTtsEnglishNormalizer::cardinalWords(std::int64_t n) {
    if (n < 0)
        return "minus " + cardinalWords(-n);
    if (n <= 19)
        return ones[n];
    // 42 gives "forty-two" and 40 gives "forty", without a hyphen.
    if (n <= 99)
        return std::string(tens[n / 10]) + (n % 10 != 0 ? std::string("-") + ones[n % 10] : "");
    if (n <= 999)
        return std::string(ones[n / 100]) + " hundred" + (n % 100 != 0 ? " " + cardinalWords(n % 100) : "");
    std::string words;
    const auto addPart = [&words](const std::string &part) { words += (words.empty() ? "" : ", ") + part; };
    // 1234567 gives "one million, two hundred thirty-four thousand, five hundred sixty-seven". The
    // count in front of a scale is spelled by recursion, so 1000 trillion reads "one thousand
    // trillion".
    for (const Scale &scale : scales) {
        if (n >= scale.value) {
            addPart(cardinalWords(n / scale.value) + " " + scale.name);
            n %= scale.value;
        }
    }
    // A remainder of zero adds nothing, so 5000 is just "five thousand".
    if (n > 0)
        addPart(cardinalWords(n));
    return words;
}

// Changes only the word after the last space or hyphen: 21 gives "twenty-first", 20 gives
// "twentieth" and 100 gives "one hundredth".
std::string LuxTtsEnglishNormalizer::ordinalize(std::string_view words) {
    const std::size_t separator = words.find_last_of(" -");
    const std::size_t wordStart = separator == std::string_view::npos ? 0 : separator + 1;
    const std::string_view head = words.substr(0, wordStart);
    const std::string_view last = words.substr(wordStart);
    for (const auto &[cardinal, ordinal] : irregularOrdinals)
        if (last == cardinal)
            return std::string(head) + ordinal;
    // Covers the tens, whose final "y" turns into "ieth"; it is tested before the plain "th"
    // ending.
    if (!last.empty() && last.back() == 'y')
        return std::string(head) + std::string(last.substr(0, last.size() - 1)) + "ieth";
    return std::string(words) + "th";
}

// Only the digits count, not the suffix: "3rd" becomes "third". A run too long for 64 bits is
// returned as written, and the number pass then reads its digits.
std::string LuxTtsEnglishNormalizer::ordinalWords(std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    const auto value = parsedInteger(text.substr(0, digits));
    return value ? ordinalize(cardinalWords(*value)) : std::string(text);
}

std::string LuxTtsEnglishNormalizer::expandNumber(std::int64_t n) {
    // 2000...2009 are handled first because they also lie in the range below, where 2005 would
    // come out as "twenty oh five".
    if (n == 2000)
        return " two thousand ";
    if (n >= 2001 && n <= 2009)
        return " two thousand " + cardinalWords(n % 100) + " ";
    // Read in pairs, like years: 1900 is "nineteen hundred", 1905 "nineteen oh five" and 1999
    // "nineteen ninety-nine". 1000 and 3000 fall outside and are read as plain cardinals.
    if (n >= 1001 && n <= 2999) {
        const std::int64_t hundreds = n / 100;
        const std::int64_t rest = n % 100;
        if (rest == 0)
            return " " + cardinalWords(hundreds) + " hundred ";
        if (rest <= 9)
            return " " + cardinalWords(hundreds) + " oh " + cardinalWords(rest) + " ";
        return " " + cardinalWords(hundreds) + " " + cardinalWords(rest) + " ";
    }
    return " " + cardinalWords(n) + " ";
}

std::string LuxTtsEnglishNormalizer::expandFraction(std::int64_t numerator, std::int64_t denominator) {
    // The singular cases must precede the general tests on 4 and 2, which use the plural: 1/4 is
    // "one quarter", 3/4 "three quarters".
    if (numerator == 1 && denominator == 2)
        return " one half ";
    if (numerator == 1 && denominator == 4)
        return " one quarter ";
    if (denominator == 4)
        return " " + cardinalWords(numerator) + " quarters ";
    if (denominator == 2)
        return " " + cardinalWords(numerator) + " halves ";
    // Other denominators are read as ordinals, so 1/8 becomes "one eighth".
    return " " + cardinalWords(numerator) + " " + ordinalize(cardinalWords(denominator)) + " ";
}

std::string LuxTtsEnglishNormalizer::expandDollars(std::string_view amount) {
    std::vector<std::string_view> pieces;
    // Splits at the dots and adds a piece before testing for the end, so `pieces[0]` exists even
    // for empty text.
    for (std::size_t start = 0;;) {
        const std::size_t dot = amount.find('.', start);
        pieces.push_back(amount.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    // Two or more dots cannot mean dollars and cents, so the text is kept and the later passes
    // read its numbers.
    if (pieces.size() > 2)
        return " " + std::string(amount) + " dollars ";
    const AmountPart dollars = amountPart(pieces[0]);
    // "$1.5" is a dollar fifty: a single cents digit counts tens of cents.
    std::string centsPiece = pieces.size() > 1 ? std::string(pieces[1]) : "";
    // So "$1.5" gives " 1 dollar, 50 cents ", while "$1.05" keeps both digits and gives 5 cents.
    if (centsPiece.size() == 1 && allDigits(centsPiece))
        centsPiece += '0';
    const AmountPart cents = amountPart(centsPiece);
    const std::string dollarWord = dollars.one ? "dollar" : "dollars";
    const std::string centWord = cents.one ? "cent" : "cents";
    // A part that is zero is left out: "$3.00" has no cents and "$0.50" is just " 50 cents ".
    if (!dollars.zero && !cents.zero)
        return " " + dollars.digits + " " + dollarWord + ", " + cents.digits + " " + centWord + " ";
    if (!dollars.zero)
        return " " + dollars.digits + " " + dollarWord + " ";
    if (!cents.zero)
        return " " + cents.digits + " " + centWord + " ";
    // Both parts are zero, as in "$0.00". This case is written in words at once and leaves nothing
    // for the number pass.
    return " zero dollars ";
}

// `digits` must hold ASCII digits only, as each one indexes `ones` directly. Leading zeros are
// spoken here, unlike in runs that pass through an integer.
std::string LuxTtsEnglishNormalizer::digitByDigit(std::string_view digits) {
    std::string words;
    for (const char digit : digits)
        words += std::string(" ") + ones[digit - '0'];
    return words + " ";
}

} // namespace sonvale

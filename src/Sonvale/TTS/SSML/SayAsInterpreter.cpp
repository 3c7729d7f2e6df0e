/*
 * Turns the content of a say-as element into English words. The entry point normalizes the kind
 * and the content, then hands the trimmed content to one handler, which pulls integers out of the
 * text and builds words from them through the shared cardinal, ordinal and year builders. Failure
 * travels upward as an empty optional or an empty string, and the handler that receives it answers
 * with the written content instead. The only state is a few constant tables and three patterns
 * built on first use.
 */
#include "Sonvale/TTS/SSML/SayAsInterpreter.hpp"

#include "platform/text/CharacterProperties.hpp"
#include "platform/text/NumberSpellOut.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace sonvale {

namespace text = platform::text;

namespace {

// Indexed by the number itself, so slot 0 is a placeholder that ordinalWord keeps out of reach by
// testing for 1 to 19 first.
constexpr std::array<std::string_view, 20> ordinalWords = {
    "",           "first",     "second",    "third",       "fourth",     "fifth",      "sixth",
    "seventh",    "eighth",    "ninth",     "tenth",       "eleventh",   "twelfth",    "thirteenth",
    "fourteenth", "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth",
};

// Indexed by the month number; formatDate refuses anything outside 1 to 12 before it looks here,
// so the empty slot 0 is not spoken.
constexpr std::array<std::string_view, 13> monthNames = {
    "",     "January", "February",  "March",   "April",    "May",      "June",
    "July", "August",  "September", "October", "November", "December",
};

constexpr std::array<std::string_view, 10> digitWords = {"zero", "one", "two",   "three", "four",
                                                         "five", "six", "seven", "eight", "nine"};

// The pattern is a function-local static: it is built on the first call, and the language makes
// that initialization safe when several threads arrive together. The two patterns below work the
// same way.
const text::Regex &digitPattern() {
    static const text::Regex pattern("\\d+");
    return pattern;
}

// The digits must stand directly before the mark, and group 1 leaves the mark out: in 5'30" this
// pattern yields 5 and the next one 30.
const text::Regex &minutePattern() {
    static const text::Regex pattern("(\\d+)'");
    return pattern;
}

const text::Regex &secondPattern() {
    static const text::Regex pattern("(\\d+)\\\"");
    return pattern;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test has to come first, because the subtraction would wrap around for a text
    // shorter than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The characters of the text for which `keep` is true, as written.
template <typename Keep> std::string keptCharacters(std::string_view content, Keep keep) {
    std::string kept;
    for (std::string_view character : text::characterViews(content))
        if (keep(character))
            kept += character;
    return kept;
}

// Signs, commas, blanks and letters fall away, so "1,234" becomes "1234" and "21st" becomes "21".
// Non-ASCII numerics such as "½" are kept, which makes readInteger refuse the result, and the
// caller then falls back to the written text.
std::string numberCharacters(std::string_view content) {
    return keptCharacters(content, [](std::string_view c) { return SayAsInterpreter::isNumberCharacter(c); });
}

// Pieces of the text between separators, without empty pieces.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
    // The pieces are views into the argument, so the string behind it must outlive them.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        // A failed search gives npos; clamping it to the size makes the last piece end at the
        // text's end and keeps end + 1 below from wrapping to 0, which would loop forever.
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string joinedWithBlanks(const std::vector<std::string> &words) {
    std::string joined;
    for (const std::string &word : words) {
        // The address comparison covers an empty first word: joined is still empty then, but the
        // second word must get its blank all the same.
        if (!joined.empty() || &word != &words.front())
            joined += ' ';
        joined += word;
    }
    return joined;
}

// Looks at the first match only. A missing mark and a number too large for 64 bits both give 0,
// which interpretDuration treats as a part that is not there.
std::int64_t durationPart(const text::Regex &pattern, std::string_view content) {
    const auto match = pattern.firstMatch(content);
    if (!match || !match->groups[1])
        return 0;
    return SayAsInterpreter::readInteger(*match->groups[1]).value_or(0);
}

std::string countedUnit(std::int64_t count, std::string_view unit) {
    std::string words = SayAsInterpreter::cardinalWords(count) + " " + std::string(unit);
    if (count != 1)
        words += 's';
    return words;
}

} // namespace

std::optional<std::int64_t> SayAsInterpreter::readInteger(std::string_view text) {
    std::string_view digits = text;
    // The sign is split off because from_chars accepts a minus but not a plus; only a minus is put
    // back below. A lone sign leaves no digits and is refused.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    // This also refuses a second sign, as in "+-5", which would otherwise reach from_chars as a
    // valid "-5".
    for (char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    // Read with the sign so that the most negative value does not overflow.
    std::string signedDigits = text.front() == '-' ? "-" : "";
    signedDigits += digits;
    std::int64_t value = 0;
    // Out-of-range input is reported through the error code: 9223372036854775807 reads, one more
    // gives none.
    const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size())
        return std::nullopt;
    return value;
}

std::string SayAsInterpreter::cardinalWords(std::int64_t number) {
    return text::englishSpelledOut(number).value_or(std::to_string(number));
}

std::string SayAsInterpreter::trimmed(std::string_view content) {
    return text::trimmedBlanks(content);
}

bool SayAsInterpreter::isNumberCharacter(std::string_view character) {
    return text::isNumber(character);
}

std::string SayAsInterpreter::interpret(std::string_view content, std::string_view interpretAs,
                                        const std::optional<std::string> &format) {
    const std::string kind = text::lowercased(trimmed(interpretAs));
    const std::string body = trimmed(content);
    if (kind == "characters" || kind == "spell-out")
        return interpretCharacters(body);
    if (kind == "cardinal" || kind == "number")
        return interpretCardinal(body);
    if (kind == "ordinal")
        return interpretOrdinal(body);
    if (kind == "year") {
        // The minus sign is dropped with the other non-numeric characters, so the year passed on
        // is not negative; "1999 AD" is read as 1999.
        const std::string digits = numberCharacters(body);
        if (const auto year = readInteger(digits))
            return interpretYear(*year);
        return std::string(content);
    }
    if (kind == "digits")
        return interpretDigits(body);
    if (kind == "date")
        return interpretDate(body, format);
    if (kind == "time")
        return interpretTime(body);
    if (kind == "telephone")
        return interpretTelephone(body);
    if (kind == "fraction")
        return interpretFraction(body);
    return std::string(content);
}

std::string SayAsInterpreter::interpretCharacters(std::string_view content) {
    std::vector<std::string> pieces;
    for (std::string_view character : text::characterViews(content))
        pieces.emplace_back(character);
    return joinedWithBlanks(pieces);
}

std::string SayAsInterpreter::interpretCardinal(std::string_view content) {
    // Hyphens are kept so that "-5" stays negative. A hyphen between digits also survives, so
    // "10-20" does not read as an integer and comes back as written instead of being run together
    // as 1020.
    const std::string kept =
        keptCharacters(content, [](std::string_view c) { return c == "-" || isNumberCharacter(c); });
    const auto number = readInteger(kept);
    if (!number)
        return std::string(content);
    // Falls back to the written content here, not to plain digits as cardinalWords does.
    return text::englishSpelledOut(*number).value_or(std::string(content));
}

std::string SayAsInterpreter::interpretOrdinal(std::string_view content) {
    const auto number = readInteger(numberCharacters(content));
    return number ? ordinalWord(*number) : std::string(content);
}

std::string SayAsInterpreter::ordinalWord(std::int64_t number) {
    // Small numbers come straight from the table; larger ones and zero are spelled as cardinals
    // first and then get their ending changed, as in 42, "forty-two", "forty-second".
    if (number >= 1 && number <= 19)
        return std::string(ordinalWords[static_cast<std::size_t>(number)]);
    if (const auto words = text::englishSpelledOut(number))
        return addOrdinalSuffix(*words, number);
    return std::to_string(number) + "th";
}

std::string SayAsInterpreter::addOrdinalSuffix(std::string_view words, std::int64_t number) {
    const std::string_view base = words;
    // Cuts by length alone, so it may be called only after endsWith has confirmed the ending.
    const auto replacingEnd = [&](std::string_view ending, std::string_view replacement) {
        return std::string(base.substr(0, base.size() - ending.size())) + std::string(replacement);
    };
    // The teens do not end in the word of their last digit: 112 ends in "twelve", not "two", so
    // the table below would miss it and give "twelveth".
    const std::int64_t lastTwo = number % 100;
    if (lastTwo >= 11 && lastTwo <= 13) {
        if (endsWith(words, "eleven"))
            return replacingEnd("eleven", "eleventh");
        if (endsWith(words, "twelve"))
            return replacingEnd("twelve", "twelfth");
        if (endsWith(words, "thirteen"))
            return replacingEnd("thirteen", "thirteenth");
    }
    struct Ending {
        std::int64_t lastDigit;
        std::string_view cardinal;
        std::string_view ordinal;
    };
    // Endings that change when they become ordinal; 4, 6 and 7 are absent because they simply take
    // "th". The row for 0 serves the tens, as in "twenty" to "twentieth".
    static constexpr std::array<Ending, 7> endings = {{
        {1, "one", "first"},
        {2, "two", "second"},
        {3, "three", "third"},
        {5, "five", "fifth"},
        {8, "eight", "eighth"},
        {9, "nine", "ninth"},
        {0, "y", "ieth"},
    }};
    // Both the digit and the word must agree. 100 has last digit 0 but ends in "hundred", so it
    // passes the "y" row by and becomes "one hundredth" below.
    for (const Ending &ending : endings)
        if (number % 10 == ending.lastDigit && endsWith(words, ending.cardinal))
            return replacingEnd(ending.cardinal, ending.ordinal);
    return std::string(words) + "th";
}

std::string SayAsInterpreter::interpretYear(std::int64_t year) {
    if (year < 1000 || year > 9999)
        return interpretCardinal(std::to_string(year));
    const auto words = [](std::int64_t n) { return interpretCardinal(std::to_string(n)); };
    const std::int64_t hundreds = year / 100;
    const std::int64_t rest = year % 100;
    // 1900 gives "nineteen hundred"; 2000 is the one exception.
    if (rest == 0)
        return year == 2000 ? "two thousand" : words(hundreds) + " hundred";
    // Must stand before the "oh" case, which would otherwise turn 2005 into "twenty oh five".
    if (year >= 2001 && year <= 2009)
        return "two thousand " + words(rest);
    if (rest >= 10)
        return words(hundreds) + " " + words(rest);
    return words(hundreds) + " oh " + words(rest);
}

std::string SayAsInterpreter::interpretDigits(std::string_view content) {
    std::vector<std::string> words;
    // The size test limits matches to a single byte, and a lone sign is already refused by
    // readInteger, so the table index stays from 0 to 9.
    for (std::string_view character : text::characterViews(content))
        if (const auto digit = readInteger(character); digit && character.size() == 1 && *digit >= 0 && *digit <= 9)
            words.emplace_back(digitWords[static_cast<std::size_t>(*digit)]);
    return joinedWithBlanks(words);
}

std::string SayAsInterpreter::interpretTelephone(std::string_view content) {
    return interpretDigits(numberCharacters(content));
}

// Hyphens act as separators, not signs: "2024-01-15" gives 2024, 1, 15. A run that does not read
// is skipped, so later numbers move up one position.
std::vector<std::int64_t> SayAsInterpreter::extractDateComponents(std::string_view content) {
    std::vector<std::int64_t> components;
    for (const auto &match : digitPattern().matches(content))
        if (const auto value = readInteger(match.text()))
            components.push_back(*value);
    return components;
}

std::string SayAsInterpreter::formatDate(const std::vector<std::int64_t> &components, std::string_view format) {
    // Which component is the month, day and year; -1 where the format has none.
    struct Layout {
        std::string_view name;
        int month, day, year;
        std::size_t needed;
    };
    // The numbers are positions in the written text, and they also decide the spoken order.
    static constexpr std::array<Layout, 8> layouts = {{
        {"mdy", 0, 1, 2, 3},
        {"dmy", 1, 0, 2, 3},
        {"ymd", 1, 2, 0, 3},
        {"md", 0, 1, -1, 2},
        {"dm", 1, 0, -1, 2},
        {"y", -1, -1, 0, 1},
        {"m", 0, -1, -1, 1},
        {"d", -1, 0, -1, 1},
    }};
    // An unknown format keeps this first layout, month-day-year.
    const Layout *layout = &layouts.front();
    for (const Layout &candidate : layouts)
        if (candidate.name == format)
            layout = &candidate;
    if (components.size() < layout->needed)
        return "";
    std::vector<std::pair<int, std::string>> words;
    if (layout->month >= 0) {
        const std::int64_t month = components[static_cast<std::size_t>(layout->month)];
        if (month < 1 || month > 12)
            return "";
        words.emplace_back(layout->month, monthNames[static_cast<std::size_t>(month)]);
    }
    if (layout->day >= 0)
        words.emplace_back(layout->day, ordinalWord(components[static_cast<std::size_t>(layout->day)]));
    if (layout->year >= 0)
        words.emplace_back(layout->year, interpretYear(components[static_cast<std::size_t>(layout->year)]));
    // Restores the written order, since the words were added as month, day, year. Positions within
    // a layout differ, so the words themselves are not compared. 2024-01-15 with "ymd" becomes
    // "twenty twenty-four January fifteenth".
    std::sort(words.begin(), words.end());
    std::vector<std::string> ordered;
    for (auto &[position, word] : words)
        ordered.push_back(std::move(word));
    return joinedWithBlanks(ordered);
}

std::string SayAsInterpreter::interpretDate(std::string_view content, const std::optional<std::string> &format) {
    const std::vector<std::int64_t> components = extractDateComponents(content);
    if (components.empty())
        return std::string(content);
    const std::string spoken = formatDate(components, format ? text::lowercased(*format) : "mdy");
    // An empty string is formatDate's sign of failure; "3/5" without a format has two components
    // where three are needed and so stays as written.
    return spoken.empty() ? std::string(content) : spoken;
}

std::string SayAsInterpreter::interpretTime(std::string_view content) {
    // Quote marks are tested before the colon, so a text holding both is read as a duration.
    if (content.find('\'') != std::string_view::npos || content.find('"') != std::string_view::npos)
        return interpretDuration(content);
    if (content.find(':') != std::string_view::npos)
        return interpretClockTime(content);
    return std::string(content);
}

std::string SayAsInterpreter::interpretDuration(std::string_view content) {
    const std::int64_t minutes = durationPart(minutePattern(), content);
    const std::int64_t seconds = durationPart(secondPattern(), content);
    std::vector<std::string> pieces;
    if (minutes >= 1)
        pieces.push_back(countedUnit(minutes, "minute"));
    if (seconds >= 1)
        pieces.push_back(countedUnit(seconds, "second"));
    // Parts of zero are left out: 0'45" gives "forty-five seconds", while 0'0" leaves no piece and
    // returns the content.
    return pieces.empty() ? std::string(content) : joinedWithBlanks(pieces);
}

std::string SayAsInterpreter::interpretClockTime(std::string_view content) {
    std::vector<std::int64_t> numbers;
    // A piece that is not a plain integer is skipped. In "7:30 pm" the second piece fails, one
    // number remains, and the text comes back unchanged.
    for (std::string_view piece : splitDroppingEmpty(content, ':'))
        if (const auto value = readInteger(trimmed(piece)))
            numbers.push_back(*value);
    if (numbers.size() < 2)
        return std::string(content);
    const std::string hour = cardinalWords(numbers[0]);
    const std::int64_t minute = numbers[1];
    if (minute == 0)
        return hour + " o'clock";
    // 7:05 is read as "seven oh five"; the leading zero is already lost in the integer, so the
    // range decides.
    if (minute >= 1 && minute <= 9)
        return hour + " oh " + cardinalWords(minute);
    return hour + " " + cardinalWords(minute);
}

std::string SayAsInterpreter::interpretFraction(std::string_view content) {
    // A plus sign counts as a blank, so "1+1/2" and "1 1/2" both split into a whole and a fraction
    // and give "one and one half". The pieces below view this copy.
    std::string spaced(content);
    for (char &c : spaced)
        if (c == '+')
            c = ' ';
    const auto pieces = splitDroppingEmpty(spaced, ' ');
    if (pieces.size() == 2)
        if (const auto whole = readInteger(pieces[0]))
            if (const auto fraction = parseFractionPart(pieces[1]))
                return cardinalWords(*whole) + " and " + *fraction;
    // Uses the original content, so blanks around the slash still work: "1 / 2" splits into three
    // pieces above and is read here as "one half".
    return parseFractionPart(trimmed(content)).value_or(std::string(content));
}

std::optional<std::string> SayAsInterpreter::parseFractionPart(std::string_view fraction) {
    const auto pieces = splitDroppingEmpty(fraction, '/');
    // Empty pieces were dropped, so "/2" has one piece and is refused, as is "1/2/3" with three.
    if (pieces.size() != 2)
        return std::nullopt;
    const auto numerator = readInteger(trimmed(pieces[0]));
    const auto denominator = readInteger(trimmed(pieces[1]));
    if (!numerator || !denominator || *denominator <= 0)
        return std::nullopt;
    return spellFraction(*numerator, *denominator);
}

std::string SayAsInterpreter::spellFraction(std::int64_t numerator, std::int64_t denominator) {
    // Quarters and halves are handled first because the general rule below would say "fourth" and
    // "second". That rule turns 2/3 into "two thirds", with the plural for any numerator but 1.
    if (denominator == 4)
        return numerator == 1 ? "one quarter" : cardinalWords(numerator) + " quarters";
    if (denominator == 2)
        return numerator == 1 ? "one half" : cardinalWords(numerator) + " halves";
    std::string words = cardinalWords(numerator) + " " + ordinalWord(denominator);
    if (numerator != 1)
        words += 's';
    return words;
}

} // namespace sonvale

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

// English words for a short written text, read the way an SSML say-as element's interpret-as value asks:
// characters one by one, cardinal and ordinal numbers, years, digit strings, dates, clock times and
// durations, telephone numbers and fractions. Plain US English: no "and" inside numbers, years as two
// pairs of digits. Cardinal words keep their hyphens ("twenty-one"). Nothing fails: a content that cannot
// be read comes back as it is. No state; every member may be used from any thread.
class SayAsInterpreter {
public:
    SayAsInterpreter() = delete;

    // The kind is matched after lower-casing and trimming; the content is trimmed before it reaches its
    // handler. "year" and an unknown kind give back the content exactly as passed in when they cannot
    // read it; the other handlers give back the trimmed content. `format` is read by "date" only.
    static std::string interpret(std::string_view content, std::string_view interpretAs,
                                 const std::optional<std::string> &format);

    // ---- Handlers, each taking the trimmed content.
    static std::string interpretCharacters(std::string_view content);
    static std::string interpretCardinal(std::string_view content);
    static std::string interpretOrdinal(std::string_view content);
    // One word per ASCII digit; every other character is skipped, so text without digits gives "".
    static std::string interpretDigits(std::string_view content);
    static std::string interpretDate(std::string_view content, const std::optional<std::string> &format);
    static std::string interpretTime(std::string_view content);
    static std::string interpretDuration(std::string_view content);
    static std::string interpretClockTime(std::string_view content);
    static std::string interpretTelephone(std::string_view content);
    static std::string interpretFraction(std::string_view content);

    // ---- Word builders.
    // Two pairs of digits from 1000 to 9999 ("nineteen oh five", "twenty ten", "two thousand five"),
    // cardinal words outside that range.
    static std::string interpretYear(std::int64_t year);
    static std::string ordinalWord(std::int64_t number);
    // Turns the cardinal words of a non-negative number into its ordinal words.
    static std::string addOrdinalSuffix(std::string_view words, std::int64_t number);
    static std::string spellFraction(std::int64_t numerator, std::int64_t denominator);
    // "n/d" as fraction words, or none when it is not two whole numbers with a positive denominator.
    static std::optional<std::string> parseFractionPart(std::string_view text);
    // The runs of decimal digits of the text that read as 64-bit integers, in order.
    static std::vector<std::int64_t> extractDateComponents(std::string_view text);
    // Empty when the month is not from 1 to 12 or there are fewer components than the format needs.
    static std::string formatDate(const std::vector<std::int64_t> &components, std::string_view format);

    // ---- Reading helpers shared with the other front-end passes.
    // An optional sign followed by ASCII digits only, without overflow.
    static std::optional<std::int64_t> readInteger(std::string_view text);
    // The spell-out words of a number, or its decimal digits when there are none.
    static std::string cardinalWords(std::int64_t number);
    // The text without leading and trailing tabs and space separators (line breaks stay).
    static std::string trimmed(std::string_view text);
    // True when the character (the first scalar of a grapheme cluster) has a Unicode numeric type.
    static bool isNumberCharacter(std::string_view character);
};

} // namespace sonvale

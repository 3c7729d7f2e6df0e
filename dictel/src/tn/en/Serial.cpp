/*
 * Reads codes that mix letters, digits and symbols aloud by cutting them at "-" and "/" and
 * speaking the stretches between. parse first turns away texts with a foreign character or without
 * a digit, then capitals before a low last digit, then takes a rate such as "5/h" whole; what is
 * left goes segment by segment through render_segment. The segments append to one shared output
 * string, whose last character decides whether the next token needs a blank. A digit run becomes a
 * number or single digits by its length, its zeros and the letters in its own segment.
 */
#include "tn/en/Serial.hpp"

#include "tn/en/Integers.hpp"
#include "tn/en/NumberWords.hpp"
#include "tn/en/Text.hpp"

#include "lib/Unicode.hpp"

#include <algorithm>
#include <array>

namespace dictel::tn::en::serial {

namespace {

struct Symbol {
    char32_t character;
    std::string_view word;
};

// "-" and "/" are absent because parse keeps them as written; render_segment fails on a segment
// that holds one.
constexpr std::array<Symbol, 12> symbols = {{{U'#', "hash"},
                                             {U'$', "dollar"},
                                             {U'%', "percent"},
                                             {U'&', "and"},
                                             {U'*', "asterisk"},
                                             {U'+', "plus"},
                                             {U'=', "equals"},
                                             {U'@', "at"},
                                             {U'\u00a3', "pound"},
                                             {U'\u00a5', "yen"},
                                             {U'\u20a9', "won"},
                                             {U'\u20ac', "euro"}}};

bool is_letter(char32_t c) {
    // The range check has to come before the cast: U+0141 cut to one byte would be 0x41, the
    // letter "A".
    return c < 0x80 && text::is_letter(static_cast<char>(c));
}
bool is_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}
bool is_separator(char32_t c) {
    return c == U'-' || c == U'/';
}

// An empty view means "no symbol"; is_serial_character and render_segment both test for it, so no
// entry may have an empty word.
std::string_view symbol_word(char32_t c) {
    for (const Symbol &symbol : symbols)
        if (symbol.character == c)
            return symbol.word;
    return {};
}

bool is_serial_character(char32_t c) {
    return is_letter(c) || is_digit(c) || is_separator(c) || !symbol_word(c).empty();
}

void append_token(std::string &output, std::string_view token) {
    // After a kept separator the next token joins directly: "R two-" and "D" give "R two-D".
    if (!output.empty() && output.back() != '-' && output.back() != '/')
        output += ' ';
    output += token;
}

// "CO2", "A1": capitals ending in 0, 1 or 2 are left to other readers.
bool is_capitals_with_low_digit(std::string_view t) {
    // Without the length check a lone "2" would pass, since all_of is true for the empty rest
    // before it.
    if (t.size() < 2 || (t.back() != '0' && t.back() != '1' && t.back() != '2'))
        return false;
    return std::all_of(t.begin(), t.end() - 1, text::is_upper);
}

// "5/h" -> "five per H".
std::optional<std::string> rate(std::string_view t, bool &matched) {
    // Tells "not a rate" from "a rate whose number cannot be read"; on the second, parse gives
    // nothing instead of going on to the segments.
    matched = false;
    const std::size_t slash = t.find('/');
    if (slash == std::string_view::npos || slash == 0)
        return std::nullopt;
    const std::string_view digits = t.substr(0, slash);
    const std::string_view unit = t.substr(slash + 1);
    if (!text::all_digits(digits) || unit.size() != 1 || !text::is_letter(unit.front()))
        return std::nullopt;
    matched = true;
    const auto value = read_int64(digits);
    if (!value)
        return std::nullopt;
    const char letter = text::is_lower(unit.front()) ? static_cast<char>(unit.front() - 'a' + 'A') : unit.front();
    return number_to_words(*value) + " per " + letter;
}

// The words of a digit run: numbers when short or round, else digit by digit.
std::optional<std::string> digit_run_words(std::string_view run, bool segment_has_letter) {
    const bool leading_zero = run.front() == '0';
    bool as_number = false;
    // Without letters, up to four digits are a number: "747" is one, while "12345" and "007" go
    // digit by digit. Beside letters, only one or two digits or a digit followed by zeros are:
    // "B52" and "X100" are numbers, but "A320" is not, as "20" is not all zeros.
    if (!segment_has_letter)
        as_number = run.size() <= 4 && !leading_zero;
    else if (!leading_zero)
        as_number = run.size() <= 2 || std::all_of(run.begin() + 1, run.end(), [](char c) { return c == '0'; });
    if (!as_number)
        return spell_digits(run);
    const auto value = read_int64(run);
    if (!value)
        return std::nullopt;
    return number_to_words(*value);
}

} // namespace

// On false, output may already hold words of this segment, so the caller has to drop it, as parse
// does.
bool render_segment(std::u32string_view segment, std::string &output) {
    // Letters count wherever they stand in the segment, so "1234A" is read digit by digit and the
    // "1234" of "1234-A" as a number.
    const bool has_letter = std::any_of(segment.begin(), segment.end(), is_letter);
    for (std::size_t at = 0; at < segment.size();) {
        const char32_t c = segment[at];
        if (is_letter(c) || is_digit(c)) {
            const bool letters = is_letter(c);
            std::string run;
            for (; at < segment.size() && (letters ? is_letter(segment[at]) : is_digit(segment[at])); ++at)
                run += static_cast<char>(segment[at]);
            if (letters) {
                append_token(output, run);
                continue;
            }
            const auto words = digit_run_words(run, has_letter);
            if (!words)
                return false;
            append_token(output, *words);
            continue;
        }
        const std::string_view word = symbol_word(c);
        if (word.empty())
            return false;
        append_token(output, word);
        ++at;
    }
    return true;
}

std::optional<std::string> parse(std::string_view input) {
    const std::string t = text::trim(input);
    if (t.empty())
        return std::nullopt;
    const std::u32string characters = unicode::decode_lossy(t);
    if (!std::all_of(characters.begin(), characters.end(), is_serial_character) ||
        std::none_of(characters.begin(), characters.end(), is_digit))
        return std::nullopt;
    if (is_capitals_with_low_digit(t))
        return std::nullopt;
    bool is_rate = false;
    if (auto spoken = rate(t, is_rate); is_rate)
        return spoken;
    std::string output;
    const std::u32string_view text_view(characters);
    std::size_t start = 0;
    for (std::size_t at = 0; at < text_view.size(); ++at) {
        if (!is_separator(text_view[at]))
            continue;
        if (!render_segment(text_view.substr(start, at - start), output))
            return std::nullopt;
        output += static_cast<char>(text_view[at]);
        start = at + 1;
    }
    // The last segment has no separator after it. If the text ends in one, start equals the size
    // and the empty segment adds nothing.
    if (!render_segment(text_view.substr(start), output) || output == t)
        return std::nullopt;
    return output;
}

} // namespace dictel::tn::en::serial

/*
 * Reads one token aloud by cutting it into runs of ASCII letters, runs of ASCII digits and single
 * symbols, and joining the words for each. A character outside these groups ends the attempt with
 * no result. The kinds of parts met on the way then decide whether the joined words are given or
 * withheld.
 */
#include "tn/en/Word.hpp"

#include "tn/en/NumberWords.hpp"
#include "tn/en/Text.hpp"

#include "lib/Unicode.hpp"

#include <algorithm>
#include <array>

namespace dictel::tn::en::word {

namespace {

struct Symbol {
    char32_t character;
    std::string_view word;
};

// The size must match the rows: a larger one would add entries with character 0 and an empty word,
// which parse takes for "no such symbol".
constexpr std::array<Symbol, 23> symbols = {
    {{U'#', "hash"},         {U'$', "dollar"},         {U'%', "percent"},
     {U'&', "and"},          {U'*', "asterisk"},       {U'+', "plus"},
     {U'/', "slash"},        {U'=', "equal sign"},     {U'@', "at"},
     {U'^', "circumflex"},   {U'_', "underscore"},     {U'|', "vertical bar"},
     {U'~', "tilde"},        {U'\u00A3', "pound"},     {U'\u00A5', "yen"},
     {U'\u00A7', "section"}, {U'\u00A9', "copyright"}, {U'\u00AE', "registered trademark"},
     {U'\u00B0', "degree"},  {U'\u00BA', "degree"},    {U'\u20A9', "won"},
     {U'\u20AC', "euro"},    {U'\u2122', "trademark"}}};

std::string_view symbol_word(char32_t character) {
    for (const Symbol &symbol : symbols)
        if (symbol.character == character)
            return symbol.word;
    return {};
}

bool is_ascii_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}
bool is_ascii_letter(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

// Without this exception parse would turn "and/or" into "and slash or"; capitals are folded, so
// "AND/OR" is left alone too.
bool is_and_or(std::string_view text) {
    if (text.size() != 6)
        return false;
    std::string lower(text);
    for (char &c : lower)
        if (text::is_upper(c))
            c = static_cast<char>(c - 'A' + 'a');
    return lower == "and/or";
}

} // namespace

std::optional<std::string> parse(std::string_view input) {
    const std::string trimmed = text::trim(input);
    if (trimmed.empty() || text::contains_white_space(trimmed) || is_and_or(trimmed))
        return std::nullopt;
    // Signs such as the euro take several bytes in UTF-8, while the table is searched by whole
    // character.
    const std::u32string characters = unicode::decode_lossy(trimmed);
    std::string out;
    bool has_symbol = false;
    bool has_letter = false;
    bool has_digit = false;
    bool has_lower = false;
    for (std::size_t at = 0; at < characters.size();) {
        const char32_t c = characters[at];
        if (is_ascii_letter(c) || is_ascii_digit(c)) {
            const bool letters = is_ascii_letter(c);
            std::string run;
            for (;
                 at < characters.size() && (letters ? is_ascii_letter(characters[at]) : is_ascii_digit(characters[at]));
                 ++at)
                run += static_cast<char>(characters[at]);
            has_letter |= letters;
            has_digit |= !letters;
            has_lower |= letters && std::any_of(run.begin(), run.end(), text::is_lower);
            text::append_word(out, letters ? run : spell_digits(run));
            // The run loop has already moved past the run, so the position must not advance again.
            continue;
        }
        const std::string_view word = symbol_word(c);
        if (word.empty())
            return std::nullopt;
        has_symbol = true;
        text::append_word(out, word);
        ++at;
    }
    // With no symbol, all three are needed: "mp3" passes, "A4" lacks a small letter and "word"
    // lacks a digit.
    if (!has_symbol && !(has_letter && has_digit && has_lower))
        return std::nullopt;
    if (out == trimmed)
        return std::nullopt;
    return out;
}

} // namespace dictel::tn::en::word

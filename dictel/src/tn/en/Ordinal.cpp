/*
 * Reads numbers with an ordinal suffix and turns cardinal words into ordinal ones. parse cuts off
 * the last two characters, reads the rest as a whole number and compares the written suffix with
 * the one the value calls for. When they agree, the value goes through number_to_ordinal_words,
 * which spells it as a cardinal and lets cardinal_to_ordinal replace the last word. When they
 * differ, the number stays cardinal and the suffix is spoken after it.
 */
#include "tn/en/Ordinal.hpp"

#include "tn/en/Integers.hpp"
#include "tn/en/NumberWords.hpp"
#include "tn/en/Text.hpp"

#include <unordered_map>

namespace dictel::tn::en::ordinal {

namespace {

// Ordinal words by the last cardinal word. "zero", "quadrillion" and "quintillion" take the plain
// "th" ending.
const std::unordered_map<std::string_view, std::string_view> &ordinal_words() {
    // Built on the first call and shared by later ones. Keys and values are views of string
    // literals, which live as long as the program, so the views handed out stay valid.
    static const std::unordered_map<std::string_view, std::string_view> table = {{"one", "first"},
                                                                                 {"two", "second"},
                                                                                 {"three", "third"},
                                                                                 {"four", "fourth"},
                                                                                 {"five", "fifth"},
                                                                                 {"six", "sixth"},
                                                                                 {"seven", "seventh"},
                                                                                 {"eight", "eighth"},
                                                                                 {"nine", "ninth"},
                                                                                 {"ten", "tenth"},
                                                                                 {"eleven", "eleventh"},
                                                                                 {"twelve", "twelfth"},
                                                                                 {"thirteen", "thirteenth"},
                                                                                 {"fourteen", "fourteenth"},
                                                                                 {"fifteen", "fifteenth"},
                                                                                 {"sixteen", "sixteenth"},
                                                                                 {"seventeen", "seventeenth"},
                                                                                 {"eighteen", "eighteenth"},
                                                                                 {"nineteen", "nineteenth"},
                                                                                 {"twenty", "twentieth"},
                                                                                 {"thirty", "thirtieth"},
                                                                                 {"forty", "fortieth"},
                                                                                 {"fifty", "fiftieth"},
                                                                                 {"sixty", "sixtieth"},
                                                                                 {"seventy", "seventieth"},
                                                                                 {"eighty", "eightieth"},
                                                                                 {"ninety", "ninetieth"},
                                                                                 {"hundred", "hundredth"},
                                                                                 {"thousand", "thousandth"},
                                                                                 {"million", "millionth"},
                                                                                 {"billion", "billionth"},
                                                                                 {"trillion", "trillionth"}};
    return table;
}

// The suffix a value takes: "th" for 11 to 13 and for last digits other than 1 to 3.
std::string_view expected_suffix(int64_t n) {
    // The last two digits are tested before the last one, since 11, 12 and 13 would otherwise take
    // "st", "nd" and "rd". So 113 gives "th", while 123 has 23 here and goes on to the switch,
    // where 3 gives "rd".
    const int64_t last_two = n % 100;
    if (last_two >= 11 && last_two <= 13)
        return "th";
    switch (n % 10) {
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

// Compares small letters only, so parse gives nothing for "1ST".
bool is_suffix(std::string_view text) {
    return text == "st" || text == "nd" || text == "rd" || text == "th";
}

} // namespace

// Only the last word changes, because English marks the ordinal there: "one hundred five" becomes
// "one hundred fifth". The words are joined again with single blanks. Text without words comes
// back unchanged.
std::string cardinal_to_ordinal(std::string_view words) {
    const std::vector<std::string> split = text::split_white_space(words);
    if (split.empty())
        return std::string(words);
    const auto found = ordinal_words().find(split.back());
    // The ending goes on the text as passed in, not on the split words: "two quadrillion" becomes
    // "two quadrillionth".
    if (found == ordinal_words().end())
        return std::string(words) + "th";
    std::string out;
    for (std::size_t i = 0; i + 1 < split.size(); ++i)
        text::append_word(out, split[i]);
    text::append_word(out, found->second);
    return out;
}

// Works for zero and negative values as well, since the sign is a word in front and the last word
// is still a number word: 0 gives "zeroth".
std::string number_to_ordinal_words(int64_t n) {
    return cardinal_to_ordinal(number_to_words(n));
}

std::optional<std::string> parse(std::string_view input) {
    const std::string trimmed = text::trim(input);
    // Two characters are needed for the suffix; with fewer, the subtraction in the next statement
    // would wrap around.
    if (trimmed.size() <= 1)
        return std::nullopt;
    const std::string_view written_suffix = std::string_view(trimmed).substr(trimmed.size() - 2);
    if (!is_suffix(written_suffix))
        return std::nullopt;
    // Commas are dropped before reading, so "1,000th" is read as 1000. The same comma-free text is
    // spelled digit by digit further down.
    const std::string number = text::without(std::string_view(trimmed).substr(0, trimmed.size() - 2), ',');
    const auto value = read_int64(number);
    if (!value)
        return std::nullopt;
    if (written_suffix == expected_suffix(*value))
        return number_to_ordinal_words(*value);
    // With a suffix that does not fit, values up to 99 are read as numbers and larger ones digit
    // by digit: "11st" is "eleven st", but "101th" is "one zero one th".
    const std::string words = *value > 99 ? spell_digits(number) : number_to_words(*value);
    return words + " " + std::string(written_suffix);
}

} // namespace dictel::tn::en::ordinal

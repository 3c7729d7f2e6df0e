/*
 * Turns a written fraction or mixed number into words. parse closes up a blank on either side of
 * the slash, then takes the first blank still left as the end of the whole number and hands the
 * rest to parse_simple with `mixed` set; with no blank left, the entire text goes there.
 * parse_simple reads both numbers as signed 64-bit integers and lets the denominator choose the
 * wording. A number that cannot be read yields nothing.
 */
#include "tn/en/Fraction.hpp"

#include "tn/en/Integers.hpp"
#include "tn/en/NumberWords.hpp"
#include "tn/en/Ordinal.hpp"
#include "tn/en/Text.hpp"

#include <array>

namespace dictel::tn::en::fraction {

namespace {

struct FractionWord {
    std::string_view singular;
    std::string_view plural;
};

// Denominators 2 to 4 have words of their own.
constexpr std::array<FractionWord, 3> small_denominators = {
    {{"half", "halves"}, {"third", "thirds"}, {"quarter", "quarters"}}};

// "st", "nd", "rd" or "th" in any ASCII letter case.
bool is_ordinal_suffix(std::string_view two_bytes) {
    std::string lower(two_bytes);
    for (char &c : lower)
        if (text::is_upper(c))
            c = static_cast<char>(c - 'A' + 'a');
    return lower == "st" || lower == "nd" || lower == "rd" || lower == "th";
}

// "8th" -> "8": a suffix after digits only.
std::string_view without_ordinal_suffix(std::string_view denominator) {
    // Keeps size() - 2 below from wrapping on shorter text; a bare "th" comes back unchanged and
    // then fails to read as a number.
    if (denominator.size() <= 2)
        return denominator;
    const std::string_view head = denominator.substr(0, denominator.size() - 2);
    if (is_ordinal_suffix(denominator.substr(denominator.size() - 2)) && text::all_digits(head))
        return head;
    return denominator;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

} // namespace

std::optional<std::string> parse_simple(std::string_view input, bool mixed) {
    const std::size_t slash = input.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const auto numerator = read_signed_int64(text::trim(input.substr(0, slash)));
    if (!numerator)
        return std::nullopt;
    const std::string denominator_text = text::trim(input.substr(slash + 1));
    const auto denominator = read_signed_int64(without_ordinal_suffix(denominator_text));
    if (!denominator)
        return std::nullopt;
    const int64_t n = *numerator;
    const int64_t d = *denominator;
    if (d == 1)
        return number_to_words(n) + " over one";
    // Has to come before the table lookup, which would say "one half".
    if (n == 1 && mixed && d == 2)
        return "a half";
    // The range keeps d - 2 inside the table: 4 gives index 2, "quarter".
    if (d >= 2 && d <= 4) {
        const FractionWord &word = small_denominators[static_cast<std::size_t>(d - 2)];
        return number_to_words(n) + " " + std::string(n == 1 ? word.singular : word.plural);
    }
    return number_to_words(n) + " " + ordinal::number_to_ordinal_words(d) + (n == 1 ? "" : "s");
}

std::optional<std::string> parse(std::string_view input) {
    const std::string trimmed = text::trim(input);
    if (trimmed.find('/') == std::string::npos)
        return std::nullopt;
    const std::string joined = replace_all(replace_all(trimmed, " /", "/"), "/ ", "/");
    const std::size_t blank = joined.find(' ');
    if (blank == std::string::npos)
        return parse_simple(joined, false);
    const auto whole = read_signed_int64(text::trim(std::string_view(joined).substr(0, blank)));
    if (!whole)
        return std::nullopt;
    // A further blank makes this fail: "1 2 3/4" leaves "2 3" as the numerator, which is not all
    // digits.
    const auto fraction = parse_simple(text::trim(std::string_view(joined).substr(blank + 1)), true);
    if (!fraction)
        return std::nullopt;
    // The measure parser's fraction_quantity searches for this " and " to choose the plural unit,
    // so the wording must stay in step with it.
    return number_to_words(*whole) + " and " + *fraction;
}

} // namespace dictel::tn::en::fraction

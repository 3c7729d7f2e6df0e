/*
 * Turns written dates, decades, quarters and years into spoken words. parse trims its input and
 * offers it to one reader per written form in a fixed order; the first reader that returns words
 * wins, and an empty result passes the text on to the next. The readers share small field parsers
 * for months, days and years, and years are worded by verbalize_year or, for the year field of
 * numeric dates, by parse_year_field. Nothing is kept between calls: the tables are constants, and
 * the string views passed around point into strings that the calling function still holds.
 */
#include "tn/en/Date.hpp"

#include "tn/en/NumberWords.hpp"
#include "tn/en/Ordinal.hpp"
#include "tn/en/Text.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace dictel::tn::en::date {

namespace {

// Indexed by month minus one, so the order matters. The names must stay lower case, because
// parse_month compares them with lower-cased text and also returns them as the spoken form.
constexpr std::array<std::string_view, 12> month_names = {"january",   "february", "march",    "april",
                                                          "may",       "june",     "july",     "august",
                                                          "september", "october",  "november", "december"};

struct Spelling {
    std::string_view written;
    uint32_t month;
};

// Written without the dot, which parse_month strips before it compares. The month counts from 1,
// so "sept" with 9 leads to month_names[8], "september".
constexpr std::array<Spelling, 13> month_abbreviations = {{{"jan", 1},
                                                           {"feb", 2},
                                                           {"mar", 3},
                                                           {"apr", 4},
                                                           {"may", 5},
                                                           {"jun", 6},
                                                           {"jul", 7},
                                                           {"aug", 8},
                                                           {"sep", 9},
                                                           {"sept", 9},
                                                           {"oct", 10},
                                                           {"nov", 11},
                                                           {"dec", 12}}};

// Indexed by day minus one. The size of this table is also the limit up to which ordinal_word
// answers from it.
constexpr std::array<std::string_view, 31> day_ordinals = {
    "first",         "second",       "third",         "fourth",       "fifth",        "sixth",          "seventh",
    "eighth",        "ninth",        "tenth",         "eleventh",     "twelfth",      "thirteenth",     "fourteenth",
    "fifteenth",     "sixteenth",    "seventeenth",   "eighteenth",   "nineteenth",   "twentieth",      "twenty first",
    "twenty second", "twenty third", "twenty fourth", "twenty fifth", "twenty sixth", "twenty seventh", "twenty eighth",
    "twenty ninth",  "thirtieth",    "thirty first"};

struct Plural {
    std::string_view word;
    std::string_view plural;
};

// Looked up with the last word of a spoken decade: "1910s" ends in "ten", "1900s" in "hundred" and
// "2000s" in "thousand". There is no entry for zero, so "00s" gets no decade reading.
constexpr std::array<Plural, 11> decade_plurals = {{{"ten", "tens"},
                                                    {"twenty", "twenties"},
                                                    {"thirty", "thirties"},
                                                    {"forty", "forties"},
                                                    {"fifty", "fifties"},
                                                    {"sixty", "sixties"},
                                                    {"seventy", "seventies"},
                                                    {"eighty", "eighties"},
                                                    {"ninety", "nineties"},
                                                    {"hundred", "hundreds"},
                                                    {"thousand", "thousands"}}};

std::string words(uint32_t n) {
    return number_to_words(static_cast<int64_t>(n));
}

// An optional "+" and one or more digits below 2^32.
std::optional<uint32_t> read_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (!text::all_digits(text))
        return std::nullopt;
    // The sum is wider than the result, and the limit is tested after each digit, so it cannot
    // wrap however long the text is: "4294967295" is read, "4294967296" gives nothing.
    uint64_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > std::numeric_limits<uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// Takes off every copy of the suffix at the end, so "jan.." becomes "jan". The suffix must not be
// empty, since every text ends with an empty one and the loop would not stop. The result points
// into the text passed in.
std::string_view without_repeated_suffix(std::string_view text, std::string_view suffix) {
    while (text.ends_with(suffix))
        text.remove_suffix(suffix.size());
    return text;
}

// The second argument is a set of characters, not a substring: with ",-" each comma and each
// hyphen is replaced on its own.
std::string replaced(std::string_view text, std::string_view from, char to) {
    std::string out(text);
    std::replace_if(
        out.begin(), out.end(), [&](char c) { return from.find(c) != std::string_view::npos; }, to);
    return out;
}

// "1990" -> "nineteen nineties", "90" -> "nineties": four digits from 1000 or two digits, a multiple of ten.
std::optional<std::string> decade_of_digits(std::string_view digits) {
    if ((digits.size() != 2 && digits.size() != 4) || !text::all_digits(digits))
        return std::nullopt;
    // The length test above leaves at most four digits, so read_unsigned cannot run over its limit
    // and the result can be dereferenced.
    const uint32_t value = *read_unsigned(digits);
    if (value % 10 != 0)
        return std::nullopt;
    if (digits.size() == 2)
        return pluralize_decade_word(words(value));
    if (value < 1000)
        return std::nullopt;
    // Only the last word takes the plural: 1990 is spoken "nineteen ninety", its last word becomes
    // "nineties", and the words are then put together again.
    std::vector<std::string> spoken = text::split_white_space(verbalize_year(value));
    const auto plural = pluralize_decade_word(spoken.back());
    if (!plural)
        return std::nullopt;
    spoken.back() = *plural;
    std::string out;
    for (const std::string &word : spoken)
        text::append_word(out, word);
    return out;
}

std::optional<std::string> decade(std::string_view t) {
    std::string text(t);
    // "1990 s" loses its blank and becomes "1990s", so both spellings take the same path below.
    if (text.size() >= 2 && text.ends_with(" s"))
        text.erase(text.size() - 2, 1);
    if (text.size() <= 1 || text.back() != 's')
        return std::nullopt;
    std::string_view digits = std::string_view(text).substr(0, text.size() - 1);
    if (!digits.starts_with('\''))
        return decade_of_digits(digits);
    // The apostrophe of "'90s" stands for the century left out and goes; before a whole year ("'1990s'")
    // it is a quote mark, which stays before the decade's words.
    digits.remove_prefix(1);
    // With two digits the apostrophe has already gone and the words are returned as they are; with
    // four it is put back, so "'1990s" gives "'nineteen nineties".
    const auto spoken = decade_of_digits(digits);
    if (!spoken || digits.size() == 2)
        return spoken;
    return "'" + *spoken;
}

// "the fifth January": the day-first reading after a lower-case "the ".
std::optional<std::string> after_the(std::string_view t) {
    if (!t.starts_with("the "))
        return std::nullopt;
    // parse_word_date starts its result with "the " only when the day comes first. "the 5 January"
    // therefore gives "the fifth of january", while "the January 5" is refused here because its
    // reading starts with the month.
    auto spoken = parse_word_date(t.substr(4));
    if (!spoken || !spoken->starts_with("the "))
        return std::nullopt;
    return spoken;
}

// "1Q2020", "3q 21".
std::optional<std::string> quarter(std::string_view t) {
    const std::size_t q = t.find_first_of("Qq");
    if (q == std::string_view::npos)
        return std::nullopt;
    // What stands before the Q must be a number from 1 to 4 and what follows it two or four
    // digits, so other words with a q in them fall through. "1Q2020" gives "the first quarter of
    // twenty twenty". A two-digit year is worded as a plain number, so "3q 21" ends in "twenty
    // one".
    const auto number = read_unsigned(text::trim(t.substr(0, q)));
    const std::string year = text::trim(t.substr(q + 1));
    if (!number || *number < 1 || *number > 4 || (year.size() != 2 && year.size() != 4) || !text::all_digits(year))
        return std::nullopt;
    return "the " + ordinal_word(*number) + " quarter of " + verbalize_year(*read_unsigned(year));
}

// "500 BC", "1066 a.d.".
std::optional<std::string> era(std::string_view t) {
    const std::size_t blank = t.rfind(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    // No other character upper-cases to the letters of an era, so ASCII upper-casing is enough.
    std::string marker = text::without(text::trim(t.substr(blank + 1)), '.');
    for (char &c : marker)
        if (text::is_lower(c))
            c = static_cast<char>(c - 'a' + 'A');
    if (marker != "AD" && marker != "BC")
        return std::nullopt;
    const std::string year = text::trim(t.substr(0, blank));
    // The digit test comes first because read_unsigned alone would also accept a leading "+". A
    // year above the 32-bit range gives nothing.
    const auto value = text::all_digits(year) ? read_unsigned(year) : std::nullopt;
    if (!value)
        return std::nullopt;
    return verbalize_year(*value) + " " + marker;
}

// "2024": four digits from 1000 to 2099 that are not a whole number of centuries.
std::optional<std::string> bare_year(std::string_view t) {
    if (t.size() != 4 || !text::all_digits(t))
        return std::nullopt;
    const uint32_t value = *read_unsigned(t);
    // Whole centuries such as "1900" and "2000" are refused here only as bare numbers; in a full
    // date or before an era they are still read as years.
    if (value < 1000 || value > 2099 || value % 100 == 0)
        return std::nullopt;
    return verbalize_year(value);
}

} // namespace

// Splits the year into its century and the last two digits. 1905 is 19 and 5, "nineteen oh five";
// 1066 is 10 and 66, "ten sixty six"; 905 is 9 and 5, "nine oh five". Years below 100 have no
// century part and are plain numbers.
std::string verbalize_year(uint32_t year) {
    const uint32_t century = year / 100;
    const uint32_t rest = year % 100;
    if (year == 0)
        return "zero";
    if (year < 100)
        return words(year);
    if (year < 1000) {
        if (rest == 0)
            return words(century) + " hundred";
        return words(century) + (rest < 10 ? " oh " : " ") + words(rest);
    }
    if (rest != 0) {
        // 2001 to 2009 are the exception to the "oh" reading: 2005 is "two thousand five", while
        // 2010 goes on to the general rule and is "twenty ten".
        if (year >= 2001 && year <= 2009)
            return "two thousand " + words(rest);
        return words(century) + (rest < 10 ? " oh " : " ") + words(rest);
    }
    // Only whole centuries are left. 1900 is not a multiple of 1000 and becomes "nineteen
    // hundred"; 2000 is, and becomes "two thousand".
    if (year % 1000 != 0)
        return words(century) + " hundred";
    return words(year / 1000) + " thousand";
}

std::optional<std::string> month_num_name(uint32_t month) {
    if (month < 1 || month > 12)
        return std::nullopt;
    return std::string(month_names[month - 1]);
}

std::string ordinal_word(uint32_t day) {
    // Zero and numbers past the table go to the general ordinal wording, so the index below stays
    // in range. The callers in this namespace pass quarters from 1 to 4 or days from 1 to 31.
    if (day < 1 || day > day_ordinals.size())
        return ordinal::number_to_ordinal_words(static_cast<int64_t>(day));
    return std::string(day_ordinals[day - 1]);
}

std::optional<std::string> pluralize_decade_word(std::string_view word) {
    const auto found =
        std::find_if(decade_plurals.begin(), decade_plurals.end(), [&](const Plural &p) { return p.word == word; });
    if (found == decade_plurals.end())
        return std::nullopt;
    return std::string(found->plural);
}

std::optional<std::string> parse_month(std::string_view text) {
    const std::string trimmed = text::trim(text);
    // Dots go before the comparison, so "Sept." and "sept" both match the table entry "sept". The
    // whole field has to match; a longer word that merely starts with an abbreviation is not a
    // month.
    const std::string lower = text::to_lower(without_repeated_suffix(trimmed, "."));
    for (std::size_t i = 0; i < month_names.size(); ++i)
        if (lower == month_names[i])
            return std::string(month_names[i]);
    for (const Spelling &spelling : month_abbreviations)
        if (lower == spelling.written)
            return std::string(month_names[spelling.month - 1]);
    return std::nullopt;
}

std::optional<uint32_t> parse_day(std::string_view text) {
    const std::string trimmed = text::trim(text);
    // A view into the trimmed copy, which has to live as long as the view is used.
    std::string_view number = trimmed;
    // Each ending is tried on what the one before left. The ending is not compared with the
    // number, and it must be lower case: "5th" and "05" both give 5, while "5TH" fails the digit
    // test.
    for (std::string_view suffix : {"st", "nd", "rd", "th"})
        number = without_repeated_suffix(number, suffix);
    if (!text::all_digits(number))
        return std::nullopt;
    const auto day = read_unsigned(number);
    if (!day || *day < 1 || *day > 31)
        return std::nullopt;
    return day;
}

std::optional<std::string> parse_year_field(std::string_view text) {
    if (!text::all_digits(text))
        return std::nullopt;
    // A two-digit year keeps its leading zero in speech, so it is spelled digit by digit; any
    // other goes through the plain number wording. Lengths other than two and four give nothing.
    if (text.size() == 2)
        return text.front() == '0' ? spell_digits(text) : words(*read_unsigned(text));
    if (text.size() == 4)
        return verbalize_year(*read_unsigned(text));
    return std::nullopt;
}

std::string with_year(std::string_view date, const std::optional<std::string> &year, bool comma) {
    if (!year)
        return std::string(date);
    return std::string(date) + (comma ? ", " : " ") + *year;
}

std::optional<std::string> parse_word_date(std::string_view text) {
    // With commas and hyphens turned into blanks, "January 5, 2020" and "5-Jan-2020" both split
    // into three fields. Dates written only in digits also get this far, but fail below for want
    // of a month name, which leaves them to parse_numeric_date.
    const std::vector<std::string> fields = text::split_white_space(replaced(text, ",-", ' '));
    if (fields.size() != 2 && fields.size() != 3)
        return std::nullopt;
    std::optional<std::string> year;
    if (fields.size() == 3) {
        // The year may carry the full stop of a sentence ("January 5, 2020."), but must have four
        // digits. "Jan-5-20" is therefore refused here and read by parse_numeric_date as "january
        // fifth twenty".
        const std::string written = text::trim(fields[2]);
        const std::string_view digits = without_repeated_suffix(written, ".");
        if (digits.size() != 4 || !text::all_digits(digits))
            return std::nullopt;
        year = verbalize_year(*read_unsigned(digits));
    }
    // Looked for in the original text, as the split fields no longer hold any comma.
    const bool comma = text.find(',') != std::string_view::npos;
    // A month name is never a valid day, so once the first field is a month the other order need
    // not be tried. Month first gives "january fifth", day first "the fifth of january".
    if (const auto month = parse_month(fields[0])) {
        const auto day = parse_day(fields[1]);
        if (!day)
            return std::nullopt;
        return with_year(*month + " " + ordinal_word(*day), year, comma);
    }
    const auto day = parse_day(fields[0]);
    const auto month = parse_month(fields[1]);
    if (!day || !month)
        return std::nullopt;
    return with_year("the " + ordinal_word(*day) + " of " + *month, year, comma);
}

std::optional<std::string> parse_numeric_date(std::string_view text) {
    char separator = 0;
    // The separator must occur exactly twice, which makes three fields. The candidates are tried
    // in this order, so in "Jan./5/20" the slash is chosen and the single dot stays with the
    // month.
    for (char candidate : {'/', '-', '.'}) {
        if (std::count(text.begin(), text.end(), candidate) == 2) {
            separator = candidate;
            break;
        }
    }
    if (separator == 0)
        return std::nullopt;
    const std::size_t first = text.find(separator);
    const std::size_t second = text.find(separator, first + 1);
    const std::string a = text::trim(text.substr(0, first));
    const std::string b = text::trim(text.substr(first + 1, second - first - 1));
    const std::string c = text::trim(text.substr(second + 1));
    // Has to come before the test for four characters below, because "June", "July" and "Sept"
    // have four characters too and would be taken for a year.
    if (const auto month = parse_month(a)) {
        const auto day = parse_day(b);
        const auto year = parse_year_field(c);
        if (!day || !year)
            return std::nullopt;
        return *month + " " + ordinal_word(*day) + " " + *year;
    }
    // Year first, as in "2020-01-05": the second field is the month and the third the day, giving
    // "january fifth twenty twenty". month_num_name doubles as the check that the month lies
    // between 1 and 12.
    if (a.size() == 4) {
        const auto year = read_unsigned(a);
        const auto month = read_unsigned(b);
        const auto day = parse_day(c);
        if (!year || !month || !day || !month_num_name(*month))
            return std::nullopt;
        return *month_num_name(*month) + " " + ordinal_word(*day) + " " + verbalize_year(*year);
    }
    const auto year = parse_year_field(c);
    const auto first_number = read_unsigned(a);
    const auto second_number = read_unsigned(b);
    if (!year || !first_number || !second_number)
        return std::nullopt;
    // Month first wins wherever it is possible, so "01/05/2020" is "january fifth twenty twenty".
    // The range checks also guarantee that month_num_name has a value to dereference.
    if (*first_number >= 1 && *first_number <= 12 && *second_number >= 1 && *second_number <= 31)
        return *month_num_name(*first_number) + " " + ordinal_word(*second_number) + " " + *year;
    // A first number from 13 to 31 cannot be a month, so it is taken as the day: "13/05/2020"
    // becomes "the thirteenth of may twenty twenty".
    if (*first_number >= 13 && *first_number <= 31 && *second_number >= 1 && *second_number <= 12)
        return "the " + ordinal_word(*first_number) + " of " + *month_num_name(*second_number) + " " + *year;
    return std::nullopt;
}

std::optional<std::string> parse(std::string_view input) {
    // The readers get views into this copy, which lives until the last of them has returned. Empty
    // or blank input matches none of them and gives nothing.
    const std::string t = text::trim(input);
    if (auto spoken = decade(t))
        return spoken;
    if (auto spoken = after_the(t))
        return spoken;
    if (auto spoken = parse_word_date(t))
        return spoken;
    if (auto spoken = parse_numeric_date(t))
        return spoken;
    if (auto spoken = quarter(t))
        return spoken;
    if (auto spoken = era(t))
        return spoken;
    return bare_year(t);
}

} // namespace dictel::tn::en::date

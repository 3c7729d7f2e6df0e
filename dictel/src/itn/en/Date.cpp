/*
 * Writes a spoken date, year, decade or quarter in figures and gives nothing for other text.
 * `parse` puts the trimmed and the lower-case text into a `Text`, turns ASCII text away early when
 * its ends fit no form, and then runs the stages in a fixed order until one gives a result.
 * Several stages share `parse_year_number`, which expects lower-case words and leaves it to the
 * caller to decide whether a year can stand there. Month names keep their typed letters. Years and
 * cardinal days are mainly read in the strict way that refuses two numbers side by side.
 */
#include "itn/en/Date.hpp"

#include "itn/en/Cardinal.hpp"
#include "itn/en/Ordinal.hpp"
#include "itn/en/Words.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

namespace dictel::itn::en::date {

namespace {

using cardinal::words_to_number;

struct Entry {
    std::string_view word;
    int64_t value;
};

constexpr std::array<std::string_view, 12> months = {"january",   "february", "march",    "april",
                                                     "may",       "june",     "july",     "august",
                                                     "september", "october",  "november", "december"};

// Each prefix ends in a space, so it matches only when something follows "of"; that remainder is
// read as the year.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> quarters = {{
    {"first quarter of ", "Q1"},
    {"second quarter of ", "Q2"},
    {"third quarter of ", "Q3"},
    {"fourth quarter of ", "Q4"},
}};

// The leading space makes the suffix a word of its own, so an era with nothing before it does not
// match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> eras = {{
    {" b c", "BC"},
    {" bc", "BC"},
    {" a d", "AD"},
    {" ad", "AD"},
}};

// The value is written straight in front of the "s", after the century if there is one: 19 and 80
// make "1980s".
constexpr std::array<Entry, 8> decades = {{
    {"twenties", 20},
    {"thirties", 30},
    {"forties", 40},
    {"fifties", 50},
    {"sixties", 60},
    {"seventies", 70},
    {"eighties", 80},
    {"nineties", 90},
}};

// Century numbers as they are written, unlike the full years in `year_centuries`. The key is
// compared with all the text before the decade, so it may hold two words, as "twenty one" does.
constexpr std::array<Entry, 12> decade_centuries = {{
    {"ten", 10},
    {"eleven", 11},
    {"twelve", 12},
    {"thirteen", 13},
    {"fourteen", 14},
    {"fifteen", 15},
    {"sixteen", 16},
    {"seventeen", 17},
    {"eighteen", 18},
    {"nineteen", 19},
    {"twenty", 20},
    {"twenty one", 21},
}};

// The first year of each century, to which the last two digits are added. "ten" is absent, so "ten
// thirty" is not read as a year of this form.
constexpr std::array<Entry, 10> year_centuries = {{
    {"eleven", 1100},
    {"twelve", 1200},
    {"thirteen", 1300},
    {"fourteen", 1400},
    {"fifteen", 1500},
    {"sixteen", 1600},
    {"seventeen", 1700},
    {"eighteen", 1800},
    {"nineteen", 1900},
    {"twenty", 2000},
}};

// "ten" belongs here as the second half of a year ("nineteen ten"); `looks_like_year` rules it out
// as the first half.
constexpr std::array<std::string_view, 10> teens = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                                    "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<std::string_view, 8> tens_words = {"twenty", "thirty",  "forty",  "fifty",
                                                        "sixty",  "seventy", "eighty", "ninety"};

template <std::size_t N> std::optional<int64_t> look_up(const std::array<Entry, N> &table, std::string_view word) {
    for (const Entry &entry : table)
        if (entry.word == word)
            return entry.value;
    return std::nullopt;
}

template <std::size_t N> bool is_one_of(const std::array<std::string_view, N> &words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The range is compared in 128 bits, before the cast could change a value that does not fit.
std::optional<int64_t> fitting_int64(std::optional<Int128> value) {
    if (!value || *value < std::numeric_limits<int64_t>::min() || *value > std::numeric_limits<int64_t>::max())
        return std::nullopt;
    return static_cast<int64_t>(*value);
}

// A cardinal value that fits a signed 64-bit integer.
std::optional<int64_t> number_of(std::string_view words) {
    // This is the loose reading: "nineteen ninety" comes out as 19 + 90 = 109. Where that must not
    // happen, use `whole_number_of`.
    return fitting_int64(words_to_number(words));
}

// The same of words that name one number ("nineteen ninety" names two, and "ninety nine a" holds a
// word of the sentence): no year or day is read from words that would have to be added up.
std::optional<int64_t> whole_number_of(std::string_view words) {
    return fitting_int64(cardinal::one_number_value(words));
}

// Both bounds are included.
std::optional<int64_t> number_in(std::string_view words, int64_t low, int64_t high) {
    const auto value = number_of(words);
    if (!value || *value < low || *value > high)
        return std::nullopt;
    return value;
}

// A missing `b` comes out as nothing, so callers can pass the result of a reading straight in.
std::optional<int64_t> sum(int64_t a, std::optional<int64_t> b) {
    int64_t total = 0;
    if (!b || __builtin_add_overflow(a, *b, &total))
        return std::nullopt;
    return total;
}

// The words of the text with their typed letters, for writing month names as typed.
struct Text {
    // Trimmed, with the letters as typed; `typed_month` takes month names from here.
    std::string typed;
    std::string lower;
    std::vector<std::string> words; // lower-case
};

// The month as typed: the first typed word that lower-cases to the month name.
std::string typed_month(const Text &text, std::string_view month) {
    // Goes word by word instead of by position, so the typed and the lower-case text need not have
    // the same length.
    for (const std::string &word : split_words(text.typed))
        if (lower_case(word) == month)
            return word;
    return std::string(month);
}

// "first quarter of twenty nineteen" gives "Q1 2019". If the words after the prefix are no year,
// the quarter is not written either.
std::optional<std::string> quarter(const Text &text) {
    for (const auto &[prefix, written] : quarters)
        if (starts_with(text.lower, prefix))
            if (const auto year = parse_year_number(std::string_view(text.lower).substr(prefix.size())))
                return std::string(written) + " " + std::to_string(*year);
    return std::nullopt;
}

// A spoken pair is tried first: "seven fifty b c" gives 7 * 100 + 50 and is written "750BC". In
// "three hundred bc" the second part is 100, outside 0 to 99, so the whole phrase is read as one
// value and becomes "300BC".
std::optional<std::string> with_era(const Text &text) {
    for (const auto &[suffix, written] : eras) {
        if (!ends_with(text.lower, suffix))
            continue;
        const std::string_view year_part = std::string_view(text.lower).substr(0, text.lower.size() - suffix.size());
        const std::vector<std::string> words = split_words(year_part);
        if (words.size() >= 2) {
            const auto century = number_in(words.front(), 1, 99);
            const auto rest = number_in(join_words(words, 1, words.size()), 0, 99);
            if (century && rest)
                return std::to_string(*century * 100 + *rest) + std::string(written);
        }
        const auto year = words_to_number(year_part);
        if (!year)
            return std::nullopt;
        // `year` is an Int128, for which std::to_string has no overload.
        return to_decimal(*year) + std::string(written);
    }
    return std::nullopt;
}

// "eighties" alone gives "80s" and "nineteen eighties" gives "1980s". All the text before the
// decade has to be a century, so "the eighties" gives nothing.
std::optional<std::string> decade(const Text &text) {
    for (const Entry &entry : decades) {
        if (!ends_with(text.lower, entry.word))
            continue;
        const std::string before = trim(std::string_view(text.lower).substr(0, text.lower.size() - entry.word.size()));
        if (before.empty())
            return std::to_string(entry.value) + "s";
        if (const auto century = look_up(decade_centuries, before))
            return std::to_string(*century) + std::to_string(entry.value) + "s";
        return std::nullopt;
    }
    return std::nullopt;
}

// "the fifth of march" with an optional year.
std::optional<std::string> day_of_month_first(const Text &text) {
    if (!starts_with(text.lower, "the "))
        return std::nullopt;
    const std::string_view rest = std::string_view(text.lower).substr(4);
    // The first " of " parts the day from the month, and everything before it has to read as an
    // ordinal.
    const std::size_t of = rest.find(" of ");
    if (of == std::string_view::npos)
        return std::nullopt;
    const auto ordinal = ordinal::parse(rest.substr(0, of));
    const auto day = ordinal ? parse_day_of_month(*ordinal) : std::nullopt;
    const std::vector<std::string> month_words = split_words(rest.substr(of + 4));
    if (!day || month_words.empty() || !find_month(month_words.front()))
        return std::nullopt;
    // The day stays in front, as spoken: "the fifth of March twenty nineteen" becomes "5 March
    // 2019".
    const std::string day_and_month = std::to_string(*day) + " " + typed_month(text, month_words.front());
    if (month_words.size() == 1)
        return day_and_month;
    // If the words after the month are no year, the whole phrase is refused, so that none of them
    // gets lost.
    const auto year = parse_year_number(join_words(month_words, 1, month_words.size()));
    if (!year)
        return std::nullopt;
    return day_and_month + " " + std::to_string(*year);
}

// All the words after the month have to form the year: "march nineteen eighty four" gives "march
// 1984". "march nineteen" fails here, as 19 is too small for a year, and goes on to
// `month_and_day`.
std::optional<std::string> month_and_year(const Text &text) {
    if (text.words.size() < 2 || !find_month(text.words.front()))
        return std::nullopt;
    const auto year = parse_year_number(join_words(text.words, 1, text.words.size()));
    if (!year)
        return std::nullopt;
    return typed_month(text, text.words.front()) + " " + std::to_string(*year);
}

std::optional<std::string> month_and_day(const Text &text) {
    const std::vector<std::string> &words = text.words;
    if (words.size() < 2 || !find_month(words.front()))
        return std::nullopt;
    const std::string month = typed_month(text, words.front());
    // Ordinal days of one to three words, shortest first. A day whose following words are no year
    // is passed over and a longer one is tried.
    for (std::size_t span = 1; span <= 3 && span < words.size(); ++span) {
        const auto ordinal = ordinal::parse(join_words(words, 1, 1 + span));
        const auto day = ordinal ? parse_day_of_month(*ordinal) : std::nullopt;
        if (!day)
            continue;
        if (1 + span == words.size())
            return month + " " + std::to_string(*day);
        if (const auto year = parse_year_number(join_words(words, 1 + span, words.size())))
            return month + " " + std::to_string(*day) + " " + std::to_string(*year);
    }
    // A cardinal day of two words ("thirty one") or one, then an optional year.
    for (std::size_t day_words = std::min<std::size_t>(2, words.size() - 1); day_words >= 1; --day_words) {
        // Two words come first, so "march thirty one" is day 31 and not day 30 with a word left
        // over. In "june five twenty nineteen" the words "five twenty" are not one number, so the
        // day is 5 and the rest gives 2019.
        const auto day = whole_number_of(join_words(words, 1, 1 + day_words));
        if (!day || *day < 1 || *day > 31)
            continue;
        if (1 + day_words == words.size())
            return month + " " + std::to_string(*day);
        if (const auto year = parse_year_number(join_words(words, 1 + day_words, words.size())))
            return month + " " + std::to_string(*day) + " " + std::to_string(*year);
    }
    return std::nullopt;
}

// Guards `year_alone`, because `parse_year_number` by itself would take "twenty one" as 2001. With
// no month beside it, a year has to show by its shape, such as "two thousand ...", "nineteen
// ninety" or "twenty nineteen".
bool looks_like_year(const Text &text) {
    const std::vector<std::string> &words = text.words;
    if (text.lower.size() >= 12 && (starts_with(text.lower, "two thousand") || starts_with(text.lower, "one thousand")))
        return true;
    if (words.size() == 2 && is_one_of(teens, words[0]) && words[0] != "ten" &&
        (is_one_of(teens, words[1]) || is_one_of(tens_words, words[1])))
        return true;
    // After "twenty" only ten to nineteen will do. "twenty twenty" may be two numbers and is not
    // taken as a year on its own.
    if (words.size() == 2 && words[0] == "twenty" && is_one_of(teens, words[1]))
        return true;
    // Covers "nineteen eighty four" and "twenty oh five". This is only the shape;
    // `parse_year_number` still has to accept the words.
    return words.size() >= 3 && look_up(year_centuries, words[0]).has_value();
}

std::optional<std::string> year_alone(const Text &text) {
    if (!looks_like_year(text))
        return std::nullopt;
    const auto year = parse_year_number(text.lower);
    if (!year)
        return std::nullopt;
    return std::to_string(*year);
}

// A quick test of plain ASCII text: what every stage needs at the ends of the text.
bool may_be_date(std::string_view lower) {
    // Must let through whatever a stage can read. A new form of date needs its first or last words
    // here too, or ASCII text never reaches its stage; letting through too much only costs time.
    for (const auto &[prefix, written] : quarters)
        if (starts_with(lower, prefix))
            return true;
    for (const auto &[suffix, written] : eras)
        if (ends_with(lower, suffix))
            return true;
    for (const Entry &entry : decades)
        if (ends_with(lower, entry.word))
            return true;
    const std::string_view first = first_ascii_word(lower);
    return first == "the" || first == "one" || first == "two" || find_month(first) || look_up(year_centuries, first) ||
           is_one_of(teens, first);
}

} // namespace

// The view returned points into `months` and not at the argument, so it stays valid after the word
// is gone.
std::optional<std::string_view> find_month(std::string_view word) {
    for (std::string_view month : months)
        if (month == word)
            return month;
    return std::nullopt;
}

// Keeps the digits and skips everything else, so "21st" gives 21.
std::optional<int64_t> parse_day_of_month(std::string_view ordinal) {
    std::string digits;
    for (char c : ordinal)
        if (c >= '0' && c <= '9')
            digits.push_back(c);
    const auto value = read_digits(digits);
    if (!value || *value > std::numeric_limits<int64_t>::max())
        return std::nullopt;
    return static_cast<int64_t>(*value);
}

// Tries three forms in turn: a start of "two thousand" or "one thousand", a century word with the
// years after it, and last a plain number.
std::optional<int64_t> parse_year_number(std::string_view text) {
    const std::vector<std::string> words = split_words(text);
    if (words.empty())
        return std::nullopt;
    for (const auto &[thousand, value] : {std::pair<std::string_view, int64_t>{"two thousand", 2000},
                                          std::pair<std::string_view, int64_t>{"one thousand", 1000}})
        if (starts_with(text, thousand)) {
            // "two thousand and nineteen" leaves "nineteen", and 2000 + 19 is 2019. With nothing
            // left, the thousand itself is the year.
            const std::string rest = trim(strip_prefixes(trim(text.substr(thousand.size())), "and "));
            if (rest.empty())
                return value;
            // "one thousand two thousand" is two numbers, not a year of 3000.
            const auto years = whole_number_of(rest);
            return years && *years < 1000 ? sum(value, years) : std::nullopt;
        }
    if (words.size() >= 2)
        if (const auto century = look_up(year_centuries, words.front())) {
            const std::string rest = join_words(words, 1, words.size());
            // "nineteen oh five": one digit after the zero.
            if (words[1] == "oh" || words[1] == "o")
                return words.size() == 3 ? sum(*century, whole_number_of(words[2])) : std::nullopt;
            // "nineteen ninety nine" gives 1900 + 99 = 1999. In "nineteen hundred" the rest,
            // "hundred", is not a number by itself, so the words fall through to the plain reading
            // and give 1900.
            if (const auto years = whole_number_of(rest); years && *years >= 0 && *years <= 99)
                return *century + *years;
        }
    // At least three digits are needed: "nine hundred" is the year 900, while "nineteen" stays
    // free to be a day.
    const auto year = whole_number_of(text);
    if (!year || *year < 100 || *year > 9999)
        return std::nullopt;
    return year;
}

// Stricter than `parse_year_number` about what follows the century: "nineteen eighty" gives 1980,
// but "twenty five" gives nothing, because years below ten need an "oh" in front. The text is
// lower-cased first, since the tables hold lower-case words.
std::optional<std::string> parse_year_after_cue(std::string_view text) {
    const std::vector<std::string> words = split_words(lower_case(text));
    if (words.size() < 2 || words.size() > 3 || !look_up(year_centuries, words[0]))
        return std::nullopt;
    const bool oh_form = words[1] == "oh" || words[1] == "o";
    const auto years = whole_number_of(join_words(words, 1, words.size()));
    if (!oh_form && !(years && *years >= 10 && *years <= 99))
        return std::nullopt;
    // "nineteen oh" gets past the test above and is refused here, where the "oh" form needs
    // exactly three words.
    const auto year = parse_year_number(join_words(words));
    if (!year)
        return std::nullopt;
    return std::to_string(*year);
}

std::optional<std::string> parse(std::string_view text) {
    Text spoken;
    spoken.typed = trim(text);
    spoken.lower = lower_case(spoken.typed);
    // The quick test looks for an ASCII first word, so text with other characters skips it and
    // goes through the stages.
    if (is_ascii(spoken.lower) && !may_be_date(spoken.lower))
        return std::nullopt;
    spoken.words = split_words(spoken.lower);
    // The first result wins, so the order matters: with `month_and_year` ahead of `month_and_day`,
    // all the words after a month are tried as a year before a day is split off. Every stage needs
    // the same signature to stand in this list.
    for (auto stage : {quarter, with_era, decade, day_of_month_first, month_and_year, month_and_day, year_alone})
        if (auto written = stage(spoken))
            return written;
    return std::nullopt;
}

} // namespace dictel::itn::en::date

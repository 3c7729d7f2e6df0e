#include "lib/AbbreviationPoint.hpp"

#include "lib/Unicode.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace dictel::abbreviation_point {

namespace {

// Titles, "No." before a number, and words read into the phrase after them, in the languages with
// grammars; several parts are written without their blanks ("u.a" for "u. a."). Entries in small
// letters also match with a capital first letter, as at the start of a sentence ("Ca. 20 Leute").
constexpr std::array<std::string_view, 83> kGoWithNextWord = {
    // Titles and names' companions.
    "Mr", "Mrs", "Ms", "Dr", "Prof", "St", "Mt", "Sr", "Sra", "Srta", "Dra", "Jr", "Gen", "Col", "Capt", "Lt", "Sgt",
    "Rev", "Hon", "Gov", "Sen", "Rep", "Pres", "Mme", "Mlle", "Hr", "Fr", "Hrn", "Fa", "Dña", "Sres", "Sras", "Ing",
    "Lic", "Profa", "Pr", "EE",
    // Before a number or a street name.
    "No", "Nr", "Avda", "Av", "av", "bd", "Tel", "pág", "núm",
    // Words that open the phrase after them.
    "vs", "e.g", "i.e", "approx", "incl", "excl", "cf", "viz", "ca", "inkl", "exkl", "zzgl", "bzw", "bzgl", "ggf",
    "evtl", "bspw", "sog", "insb", "vgl", "gem", "lt", "u.a", "z.B", "z.b", "d.h", "u.U", "i.d.R", "m.E", "z.T", "env",
    "p.ex", "c.-à-d", "aprox", "p.ej", "e.d", "o.g"};

constexpr std::array<std::string_view, 40> kClockTimeGoesOn = {
    "Eastern",  "Central",  "Mountain",  "Pacific",     "Atlantic",  "Alaska",   "Alaskan", "Hawaii",
    "Hawaiian", "Arizona",  "Greenwich", "Coordinated", "Universal", "British",  "Western", "Newfoundland",
    "Monday",   "Tuesday",  "Wednesday", "Thursday",    "Friday",    "Saturday", "Sunday",  "January",
    "February", "March",    "April",     "May",         "June",      "July",     "August",  "September",
    "October",  "November", "December",  "Jan",         "Feb",       "Aug",      "Sept",    "Oct"};

constexpr std::array<std::string_view, 45> kOpenSentences = {
    "The",  "A",   "An",  "This", "That",  "These", "Those", "It",     "Its",  "He",    "She",    "We",
    "They", "I",   "You", "His",  "Her",   "Our",   "Their", "My",     "Your", "There", "Then",   "But",
    "And",  "So",  "Or",  "If",   "When",  "While", "After", "Before", "Now",  "Here",  "Please", "Yes",
    "What", "Who", "How", "Why",  "Where", "Each",  "Every", "All",    "Some"};

template <std::size_t N> bool listed(const std::array<std::string_view, N> &list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// "u. a" -> "u.a": the parts of an abbreviation without the blanks between them.
std::string without_blanks(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ')
            out += c;
    return out;
}

// The same word with its first letter in small letters ("Inkl" -> "inkl"); ASCII first letters only,
// as the listed words that start a sentence in capitals all do.
std::string first_letter_lowered(std::string word) {
    if (!word.empty() && word.front() >= 'A' && word.front() <= 'Z')
        word.front() = static_cast<char>(word.front() - 'A' + 'a');
    return word;
}

bool is_listed_abbreviation(const std::string &key) {
    if (listed(kGoWithNextWord, key))
        return true;
    const std::string lowered = first_letter_lowered(key);
    return lowered != key && listed(kGoWithNextWord, lowered);
}

// A part of an abbreviation of several: a few letters and a point ("u.", "ex.", "Chr.").
bool is_abbreviation_part(std::string_view word) {
    if (word.size() < 2 || word.size() > 5 || word.back() != '.')
        return false;
    const std::u32string letters = unicode::decode_lossy(word.substr(0, word.size() - 1));
    return !letters.empty() && letters.size() <= 3 &&
           std::none_of(letters.begin(), letters.end(), [](char32_t c) { return c == U' ' || c == U'.'; });
}

// The word with the marks that may open or close it removed: "(The" -> "The", "He," -> "He".
std::string_view bare(std::string_view word) {
    constexpr std::string_view marks = "([{\"'.,;:!?)]}";
    while (!word.empty() && marks.find(word.front()) != std::string_view::npos)
        word.remove_prefix(1);
    while (!word.empty() && marks.find(word.back()) != std::string_view::npos)
        word.remove_suffix(1);
    return word;
}

} // namespace

bool goes_with_next_word(std::string_view abbreviation) {
    // The text may hold the words before the abbreviation; its own parts are the last word and the short
    // "x." words right before it ("Kosten u. a" -> "u.a", then "a").
    std::size_t start = abbreviation.find_last_of(' ');
    start = start == std::string_view::npos ? 0 : start + 1;
    if (is_listed_abbreviation(std::string(abbreviation.substr(start))))
        return true;
    for (int parts = 1; parts < 4 && start > 1; ++parts) {
        const std::size_t previous_end = start - 1;
        const std::size_t previous_start = abbreviation.find_last_of(' ', previous_end - 1);
        const std::size_t from = previous_start == std::string_view::npos ? 0 : previous_start + 1;
        if (!is_abbreviation_part(abbreviation.substr(from, previous_end - from)))
            return false;
        start = from;
        if (is_listed_abbreviation(without_blanks(abbreviation.substr(start))))
            return true;
    }
    return false;
}

bool clock_time_goes_on(std::string_view abbreviation, std::string_view next_word) {
    const std::size_t start = abbreviation.find_last_of(' ');
    const std::string lower = unicode::to_lower(abbreviation.substr(start == std::string_view::npos ? 0 : start + 1));
    // "am" without points is a verb as often ("I am. Monday suits me").
    const bool clock = lower == "a.m" || lower == "p.m" || abbreviation.ends_with("AM") || abbreviation.ends_with("PM");
    return clock && listed(kClockTimeGoesOn, bare(next_word));
}

bool may_name_a_street(std::string_view abbreviation) {
    return abbreviation == "St";
}

bool follows_a_name(std::string_view abbreviation) {
    return abbreviation == "Jr" || abbreviation == "Sr";
}

bool opens_a_sentence(std::string_view word) {
    return listed(kOpenSentences, bare(word));
}

} // namespace dictel::abbreviation_point

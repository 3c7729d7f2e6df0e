#include "tn/SentencePoint.hpp"

#include "lib/AbbreviationPoint.hpp"
#include "tn/en/Date.hpp"
#include "tn/en/Text.hpp"
#include "tn/en/Whitelist.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace dictel::tn::sentence_point {

namespace {

constexpr std::array<std::string_view, 7> weekdays = {"monday", "tuesday",  "wednesday", "thursday",
                                                      "friday", "saturday", "sunday"};

// Marks that may open a new sentence before its first word.
bool is_opening_mark(std::string_view piece) {
    return piece == "(" || piece == "[" || piece == "{" || piece == "\"" || piece == "'" || piece == "\u201c" ||
           piece == "\u2018";
}

bool is_day_or_month(std::string_view word) {
    const std::string lower = en::text::to_lower(word);
    return std::find(weekdays.begin(), weekdays.end(), lower) != weekdays.end() ||
           (en::date::parse_month(word).has_value() && word.find('.') == std::string_view::npos);
}

// The first word at or after `at`, past the marks that may open a sentence; empty at the end.
std::string_view first_word(const std::vector<Pretoken> &pretokens, std::size_t at) {
    while (at < pretokens.size() && is_opening_mark(pretokens[at].text))
        ++at;
    return at == pretokens.size() ? std::string_view() : std::string_view(pretokens[at].text);
}

bool starts_sentence(std::string_view word) {
    return !word.empty() && en::text::is_upper(word.front()) && !is_day_or_month(word);
}

bool is_sentence_mark(std::string_view piece) {
    return piece == "." || piece == "!" || piece == "?" || piece == "\u2026";
}

// Marks that may close a sentence after its mark ("Go.)", "he said.\"").
bool is_closing_mark(std::string_view piece) {
    return piece == ")" || piece == "]" || piece == "}" || piece == "\"" || piece == "'";
}

// Abbreviations that stand before a number they label ("fig. 3", "vol. 2"), in small letters.
constexpr std::array<std::string_view, 22> kNumberLabels = {
    "approx", "fig", "figs", "vol",  "vols", "chap", "sect", "para", "art", "ref", "ext",
    "tel",    "apt", "ste",  "bldg", "eq",   "nos",  "op",   "ver",  "est", "min", "max"};

// Whether a number after "`word`." starts a new sentence: `word` is a word of three letters or more
// and no label of a number.
bool number_starts_sentence_after(std::string_view word) {
    const std::string lower = en::text::to_lower(word);
    return lower.size() >= 3 && std::all_of(lower.begin(), lower.end(), en::text::is_lower) &&
           std::find(kNumberLabels.begin(), kNumberLabels.end(), lower) == kNumberLabels.end() &&
           !abbreviation_point::goes_with_next_word(word);
}

// Whether `word` is a month written short with its capital ("Jan", "Sept", not "May" nor the verb "mar")
// that the date reader reads with `day` after it ("Jan. 9", "Dec. 22"): a shortened word's point goes
// with the day, where a month written in full ends its sentence ("in May. 5 people came").
bool month_goes_with_day(std::string_view word, std::string_view day) {
    const auto month = en::date::parse_month(word);
    return month && en::text::is_upper(word.front()) && *month != en::text::to_lower(word) &&
           en::date::parse(std::string(word) + ". " + std::string(day)).has_value();
}

// Whether the piece at `at` is an initial of its own: one capital with its point right after it ("J.").
bool is_initial_at(const std::vector<Pretoken> &pretokens, std::size_t at) {
    const std::string_view piece = pretokens[at].text;
    return piece.size() == 1 && en::text::is_upper(piece.front()) && at + 1 < pretokens.size() &&
           pretokens[at + 1].text == "." && pretokens[at + 1].separator.empty();
}

bool is_capitalized(std::string_view word) {
    return word.size() >= 2 && en::text::is_upper(word.front()) &&
           std::all_of(word.begin() + 1, word.end(), en::text::is_lower);
}

// Whether the point after `word` (with `before` the word before it) ends a sentence before `next`, a
// word that starts with a capital; `next_is_initial` when `next` is an initial with its own point.
bool point_ends_sentence(std::string_view before, std::string_view word, std::string_view next, bool next_is_initial) {
    if (abbreviation_point::may_name_a_street(word) && is_capitalized(before))
        return abbreviation_point::opens_a_sentence(next);
    if (abbreviation_point::follows_a_name(word))
        return abbreviation_point::opens_a_sentence(next);
    // Initials go on with the name after them ("J. Smith", "U.S. Army"), but before a word that opens a
    // sentence and is no initial itself ("Plan B. I like it", not "J. I. Packer") the point ends one.
    const bool initial = word.size() == 1 && en::text::is_upper(word.front());
    if (initial || en::whitelist::merge_initials(std::string(word) + "."))
        return !next_is_initial && abbreviation_point::opens_a_sentence(next);
    return !abbreviation_point::goes_with_next_word(word) && !abbreviation_point::clock_time_goes_on(word, next) &&
           starts_sentence(next);
}

} // namespace

bool starts_sentence_at(const std::vector<Pretoken> &pretokens, std::size_t at) {
    if (at == 0 || at >= pretokens.size() || pretokens[at].separator.empty())
        return false;
    std::size_t mark = at - 1;
    while (mark > 0 && is_closing_mark(pretokens[mark].text) && pretokens[mark].separator.empty())
        --mark;
    if (mark == 0 || !is_sentence_mark(pretokens[mark].text) || !pretokens[mark].separator.empty())
        return false;
    const std::string_view word = pretokens[mark - 1].text;
    const std::string_view next = first_word(pretokens, at);
    if (next.empty() || is_sentence_mark(word) || pretokens[mark].text != ".")
        return !next.empty() && (en::text::is_upper(next.front()) || en::text::is_digit(next.front()));
    if (en::text::is_digit(next.front()))
        return number_starts_sentence_after(word) && !month_goes_with_day(word, next);
    const std::string_view before = mark >= 2 ? std::string_view(pretokens[mark - 2].text) : std::string_view();
    std::size_t next_at = at;
    while (is_opening_mark(pretokens[next_at].text))
        ++next_at;
    return point_ends_sentence(before, word, next, is_initial_at(pretokens, next_at));
}

bool also_ends_sentence(std::string_view span, std::string_view spoken, const std::vector<Pretoken> &pretokens,
                        std::size_t next) {
    // The point is written right after the abbreviation: "a.m.", not a point of its own.
    if (span.size() < 2 || span.back() != '.' || span[span.size() - 2] == ' ' || span[span.size() - 2] == '.')
        return false;
    const std::string_view abbreviation = span.substr(0, span.size() - 1);
    const std::string_view word = first_word(pretokens, next);
    // "Baker St." read as a street ends its sentence before a new one, where "St. Louis" does not.
    const std::size_t word_start = abbreviation.find_last_of(' ') + 1; // npos + 1 is the span's start
    if (abbreviation_point::may_name_a_street(abbreviation.substr(word_start)) &&
        en::text::trim_end(spoken).ends_with("street"))
        return abbreviation_point::opens_a_sentence(word);
    if (abbreviation_point::goes_with_next_word(abbreviation) ||
        abbreviation_point::clock_time_goes_on(abbreviation, word) || en::whitelist::merge_initials(span))
        return false;
    return starts_sentence(word);
}

} // namespace dictel::tn::sentence_point

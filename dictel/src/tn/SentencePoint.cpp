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

} // namespace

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

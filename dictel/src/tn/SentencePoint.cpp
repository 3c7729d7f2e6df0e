#include "tn/SentencePoint.hpp"

#include "tn/en/Date.hpp"
#include "tn/en/Text.hpp"
#include "tn/en/Whitelist.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace dictel::tn::sentence_point {

namespace {

// Abbreviations that stand before what they name: titles, "No. 5", "vs. Smith", "e.g. Paris".
constexpr std::array<std::string_view, 18> leading_abbreviations = {"Dr",   "Mr",  "Mrs", "Ms",  "St",   "Mt",
                                                                    "Prof", "Gen", "Gov", "Sgt", "Capt", "Lt",
                                                                    "Rev",  "No",  "vs",  "e.g", "i.e",  "approx"};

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

bool starts_sentence(const std::vector<Pretoken> &pretokens, std::size_t at) {
    while (at < pretokens.size() && is_opening_mark(pretokens[at].text))
        ++at;
    if (at == pretokens.size())
        return false;
    const std::string &word = pretokens[at].text;
    return en::text::is_upper(word.front()) && !is_day_or_month(word);
}

} // namespace

bool also_ends_sentence(std::string_view span, const std::vector<Pretoken> &pretokens, std::size_t next) {
    // The point is written right after the abbreviation: "a.m.", not a point of its own.
    if (span.size() < 2 || span.back() != '.' || span[span.size() - 2] == ' ' || span[span.size() - 2] == '.')
        return false;
    const std::size_t word_start = span.find_last_of(' ') + 1; // npos + 1 is the span's start
    const std::string_view abbreviation = span.substr(word_start, span.size() - 1 - word_start);
    if (std::find(leading_abbreviations.begin(), leading_abbreviations.end(), abbreviation) !=
            leading_abbreviations.end() ||
        en::whitelist::merge_initials(span))
        return false;
    return starts_sentence(pretokens, next);
}

} // namespace dictel::tn::sentence_point

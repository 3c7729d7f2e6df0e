/*
 * Reads a span written as a US street address and returns it in spoken words, or nothing when its
 * shape does not fit. The parser splits the text into words with commas standing alone, then reads
 * left to right: a house number, an optional direction, the street's name up to the first suffix
 * word, and after a comma the place, state and ZIP code. Spoken pieces gather in one list that is
 * joined at the end. The lookup tables are built on first use and are not changed afterwards.
 */
#include "tn/en/Address.hpp"

#include "tn/en/Date.hpp"
#include "tn/en/NumberWords.hpp"
#include "tn/en/Ordinal.hpp"
#include "tn/en/Text.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <vector>

namespace dictel::tn::en::address {

namespace {

using WordTable = std::unordered_map<std::string_view, std::string_view>;

// Keys are in small letters and without a point, so callers lower the word first; "St." with its
// point is not found.
const WordTable &suffixes() {
    static const WordTable table = {
        {"st", "Street"},   {"ave", "Avenue"},      {"blvd", "Boulevard"}, {"rd", "Road"},
        {"dr", "Drive"},    {"ln", "Lane"},         {"ct", "Court"},       {"pl", "Place"},
        {"ter", "Terrace"}, {"cir", "Circle"},      {"way", "Way"},        {"pkwy", "Parkway"},
        {"hwy", "Highway"}, {"expy", "Expressway"}, {"sq", "Square"},      {"trl", "Trail"}};
    return table;
}

// Matched in capitals only, and only right after the house number. "NE" is Northeast there, but
// Nebraska after the suffix.
const WordTable &directionals() {
    static const WordTable table = {{"N", "North"},      {"S", "South"},      {"E", "East"},       {"W", "West"},
                                    {"NE", "Northeast"}, {"NW", "Northwest"}, {"SE", "Southeast"}, {"SW", "Southwest"}};
    return table;
}

// Matched in capitals only, so the plain words "in", "or" and "me" after the suffix stay as they
// are.
const WordTable &states() {
    static const WordTable table = {
        {"AL", "Alabama"},        {"AK", "Alaska"},       {"AZ", "Arizona"},      {"AR", "Arkansas"},
        {"CA", "California"},     {"CO", "Colorado"},     {"CT", "Connecticut"},  {"DE", "Delaware"},
        {"FL", "Florida"},        {"GA", "Georgia"},      {"HI", "Hawaii"},       {"ID", "Idaho"},
        {"IL", "Illinois"},       {"IN", "Indiana"},      {"IA", "Iowa"},         {"KS", "Kansas"},
        {"KY", "Kentucky"},       {"LA", "Louisiana"},    {"ME", "Maine"},        {"MD", "Maryland"},
        {"MA", "Massachusetts"},  {"MI", "Michigan"},     {"MN", "Minnesota"},    {"MS", "Mississippi"},
        {"MO", "Missouri"},       {"MT", "Montana"},      {"NE", "Nebraska"},     {"NV", "Nevada"},
        {"NH", "New Hampshire"},  {"NJ", "New Jersey"},   {"NM", "New Mexico"},   {"NY", "New York"},
        {"NC", "North Carolina"}, {"ND", "North Dakota"}, {"OH", "Ohio"},         {"OK", "Oklahoma"},
        {"OR", "Oregon"},         {"PA", "Pennsylvania"}, {"RI", "Rhode Island"}, {"SC", "South Carolina"},
        {"SD", "South Dakota"},   {"TN", "Tennessee"},    {"TX", "Texas"},        {"UT", "Utah"},
        {"VT", "Vermont"},        {"VA", "Virginia"},     {"WA", "Washington"},   {"WV", "West Virginia"},
        {"WI", "Wisconsin"},      {"WY", "Wyoming"}};
    return table;
}

std::string ascii_lower(std::string_view word) {
    std::string lower(word);
    for (char &c : lower)
        if (text::is_upper(c))
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// The view returned points at a literal in the table, not at `key`, so `key` may be a temporary.
std::optional<std::string_view> lookup(const WordTable &table, std::string_view key) {
    const auto found = table.find(key);
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

// Lets the white space split yield each comma as a word of its own: "St,Boston" becomes "St ,
// Boston".
std::string with_spaced_commas(std::string_view text) {
    std::string out;
    for (char c : text)
        out += c == ',' ? std::string(" , ") : std::string(1, c);
    return out;
}

// The words after the street suffix: a comma, then names, states and ZIP codes.
bool append_after_suffix(const std::vector<std::string> &words, std::size_t at, std::vector<std::string> &pieces) {
    if (at == words.size())
        return true;
    // Without a comma the span is refused, so "12 Main St CA" is no address.
    if (words[at] != ",")
        return false;
    // Starts at the comma itself, which goes into the pieces unchanged for the join to place.
    for (; at < words.size(); ++at) {
        const std::string &word = words[at];
        if (const auto state = lookup(states(), word))
            pieces.emplace_back(*state);
        else if (word.size() == 5 && text::all_digits(word))
            pieces.push_back(spell_digits(word));
        else
            pieces.push_back(word);
    }
    return true;
}

// A comma attaches to the piece before it: "Street", ",", "Boston" gives "Street, Boston".
std::string joined(const std::vector<std::string> &pieces) {
    std::string out;
    for (const std::string &piece : pieces) {
        if (piece != "," && !out.empty())
            out += ' ';
        out += piece;
    }
    return out;
}

// Whether `word` may stand in a street name that ends with `suffix`: a street's name is written as its
// suffix is, in capitals ("Main St", "MAIN ST") or in small letters ("main st"); a single letter may
// stand in any case. So "5 people met Dr" holds no street: its words are not written as a name.
bool may_name_street(std::string_view word, std::string_view suffix) {
    const bool letters = !word.empty() && text::is_letter(word.front()) &&
                         std::all_of(word.begin(), word.end(),
                                     [](char c) { return text::is_letter(c) || c == '\'' || c == '-'; });
    if (!letters)
        return false;
    if (word.size() == 1)
        return true;
    if (text::is_lower(suffix.front()))
        return std::none_of(word.begin(), word.end(), text::is_upper);
    if (std::all_of(suffix.begin(), suffix.end(), text::is_upper))
        return std::none_of(word.begin(), word.end(), text::is_lower);
    return text::is_upper(word.front());
}

// The first word from `at` that is a street suffix, or the end.
std::size_t suffix_at(const std::vector<std::string> &words, std::size_t at) {
    while (at < words.size() && !lookup(suffixes(), ascii_lower(words[at])))
        ++at;
    return at;
}

} // namespace

std::optional<std::string> read_house_number(std::string_view word) {
    // Ten digits at most keep `stoull` from overflowing; ten digits can still exceed 4294967295,
    // hence the second check below.
    if (!text::all_digits(word) || word.size() > 10)
        return std::nullopt;
    const uint64_t value = std::stoull(std::string(word));
    if (value > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    std::string out;
    // The number is worded as a year is, except that a spoken "oh" becomes "zero". Leading zeros
    // are already gone with the conversion.
    for (const std::string &spoken : text::split_white_space(date::verbalize_year(static_cast<uint32_t>(value))))
        text::append_word(out, spoken == "oh" ? "zero" : spoken);
    return out;
}

std::optional<std::string> parse(std::string_view input) {
    const std::string t = text::trim(input);
    // A house number first: most spans are turned away here, before any splitting.
    if (t.empty() || !text::is_digit(t.front()) || !(text::is_letter(t.back()) || text::is_digit(t.back())))
        return std::nullopt;
    const std::vector<std::string> words = text::split_white_space(with_spaced_commas(t));
    if (words.size() < 2)
        return std::nullopt;
    const auto house = read_house_number(words[0]);
    if (!house)
        return std::nullopt;
    std::vector<std::string> pieces{*house};
    std::size_t at = 1;
    // A direction with nothing after it, as in "5 N", leaves `at` at the end, so no suffix is
    // found and the span is refused.
    if (const auto direction = lookup(directionals(), words[1])) {
        pieces.emplace_back(*direction);
        at = 2;
    }
    // The first suffix word ends the name, even if another follows: "5 St James Ave" stops at "St"
    // and is refused, since "James" is no comma.
    const std::size_t suffix = suffix_at(words, at);
    if (suffix == words.size())
        return std::nullopt;
    for (; at < suffix; ++at) {
        const std::string &word = words[at];
        // Ordinals go first, because a word such as "5th" starts with a digit and would fail the
        // name check. In "12 Oak, CT" the suffix found is "CT", and the comma before it refuses
        // the span.
        if (const auto ordinal = ordinal::parse(word))
            pieces.push_back(*ordinal);
        else if (may_name_street(word, words[suffix]))
            pieces.push_back(word);
        else
            return std::nullopt; // a comma too
    }
    // The lookup cannot miss: `suffix_at` stopped at this word by the same lookup.
    pieces.emplace_back(*lookup(suffixes(), ascii_lower(words[suffix])));
    if (!append_after_suffix(words, suffix + 1, pieces))
        return std::nullopt;
    return joined(pieces);
}

} // namespace dictel::tn::en::address

/*
 * Expands fixed short forms and joins initials, always judging the trimmed text as a whole. parse
 * tries a street name, then "No." with a number, then the table of abbreviations, and last
 * merge_initials; the first reader with a result wins, and one that declines passes the text on.
 * Matching is by exact case, and a text that fits none of them gives nothing.
 */
#include "tn/en/Whitelist.hpp"

#include "tn/en/Cardinal.hpp"
#include "tn/en/Text.hpp"

#include <algorithm>
#include <unordered_map>

namespace dictel::tn::en::whitelist {

namespace {

// Only short forms that are no word of their own: "in." is the word "in" ending a sentence ("Please come
// in.") unless a number stands before it, which the measure reader sees ("12 in.").
const std::unordered_map<std::string_view, std::string_view> &abbreviations() {
    // Built once, on the first call. Keys and values are views of string literals, which live as
    // long as the program; an entry made from a temporary string would dangle. A form is found
    // only as spelled here: "Dr" and "Dr." both have entries, "Prof" without its dot has none.
    static const std::unordered_map<std::string_view, std::string_view> table = {{"Dr.", "doctor"},
                                                                                 {"Dr", "doctor"},
                                                                                 {"Mrs.", "misses"},
                                                                                 {"Mrs", "misses"},
                                                                                 {"Mr.", "mister"},
                                                                                 {"Mr", "mister"},
                                                                                 {"Ms.", "miss"},
                                                                                 {"Ms", "miss"},
                                                                                 {"St.", "saint"},
                                                                                 {"St", "saint"},
                                                                                 {"Mt.", "mount"},
                                                                                 {"Mt", "mount"},
                                                                                 {"Prof.", "professor"},
                                                                                 {"Jr.", "junior"},
                                                                                 {"Sr.", "senior"},
                                                                                 {"Gen.", "general"},
                                                                                 {"Gov.", "governor"},
                                                                                 {"Sgt.", "sergeant"},
                                                                                 {"Capt.", "captain"},
                                                                                 {"Lt.", "lieutenant"},
                                                                                 {"Rev.", "reverend"},
                                                                                 {"e.g.", "for example"},
                                                                                 {"i.e.", "that is"},
                                                                                 {"etc.", "et cetera"},
                                                                                 {"vs.", "versus"},
                                                                                 {"vs", "versus"},
                                                                                 {"ft.", "feet"},
                                                                                 {"oz.", "ounces"},
                                                                                 {"lb.", "pounds"},
                                                                                 {"lbs.", "pounds"},
                                                                                 {"Ave.", "avenue"},
                                                                                 {"Blvd.", "boulevard"},
                                                                                 {"Dept.", "department"},
                                                                                 {"Inc.", "incorporated"},
                                                                                 {"Corp.", "corporation"},
                                                                                 {"Ltd.", "limited"},
                                                                                 {"Co.", "company"},
                                                                                 {"approx.", "approximately"},
                                                                                 {"tv", "TV"},
                                                                                 {"ssn", "SSN"},
                                                                                 {"401(k)", "four oh one k"}};
    return table;
}

} // namespace

// Joins single capitals set apart by dots or blanks: "U.S.A." and "U. S. A" both give "USA". A
// longer piece, a small letter or a digit refuses the whole text, so "J. Smith" gives nothing.
std::optional<std::string> merge_initials(std::string_view text) {
    std::string letters;
    std::size_t pieces = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        // find_first_of gives npos when no separator is left, and min turns that into the end of
        // the text, so the last piece needs no case of its own.
        const std::size_t end = std::min(text.find_first_of(". ", start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        // Moves on before the checks below, so that the continue for an empty piece cannot loop
        // forever. In "U.S.A.", of size 6, the last dot sets start to 6; that yields one empty
        // piece, start becomes 7 and the loop ends.
        start = end + 1;
        // Two separators in a row, as in "U. S.", leave an empty piece between them, which is no
        // fault in the text.
        if (piece.empty())
            continue;
        if (piece.size() != 1 || !text::is_upper(piece.front()))
            return std::nullopt;
        letters += piece.front();
        ++pieces;
    }
    // One capital with a dot, such as "A.", may just be the end of a sentence, so at least two are
    // needed.
    if (pieces < 2)
        return std::nullopt;
    return letters;
}

namespace {

// "Baker St." names a street; "St." before a name ("St. Louis") is the saint the whole table reads.
std::optional<std::string> street_after_name(std::string_view text) {
    // The text is cut at its first blank and the rest must be exactly "St." or "St". "Old Baker
    // St." leaves "Baker St." and is refused.
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    const std::string_view name = text.substr(0, blank);
    const std::string_view abbreviation = text.substr(blank + 1);
    // The name needs a capital followed by one or more small ASCII letters, and nothing else. This
    // keeps out "A St." and names with a dot or an apostrophe. The length check also matters
    // because all_of would be true for the empty rest of a single capital.
    const bool capitalized =
        name.size() >= 2 && text::is_upper(name.front()) && std::all_of(name.begin() + 1, name.end(), text::is_lower);
    if (!capitalized || (abbreviation != "St." && abbreviation != "St"))
        return std::nullopt;
    return std::string(name) + " street";
}

// "No. 5" is number five; "No." before anything else is the word no ("Is it ready? No. The box").
std::optional<std::string> numbered(std::string_view text) {
    // The blank is part of the label, so "No.5" is not read here.
    constexpr std::string_view label = "No. ";
    if (!text.starts_with(label))
        return std::nullopt;
    const std::string_view number = text.substr(label.size());
    // The first character has to be a digit, so a signed number such as "No. -5" is refused as
    // well as a word.
    if (number.empty() || !text::is_digit(number.front()))
        return std::nullopt;
    const auto words = cardinal::parse(number);
    // When cardinal::parse cannot read the rest, nothing is returned. parse then goes on, but the
    // label keeps the text from being merged as initials, since "No" is a piece of two letters.
    return words ? std::optional<std::string>("number " + *words) : std::nullopt;
}

} // namespace

std::optional<std::string> parse(std::string_view input) {
    const std::string trimmed = text::trim(input);
    // Comes before the table, which would know "St." only as "saint" and only when it stands
    // alone: "Baker St." becomes "Baker street", "St." becomes "saint".
    if (auto street = street_after_name(trimmed))
        return street;
    if (auto number = numbered(trimmed))
        return number;
    const auto found = abbreviations().find(trimmed);
    if (found != abbreviations().end())
        return std::string(found->second);
    // merge_initials also accepts blanks alone as separators, so without this check "A B" would
    // come out as "AB". At least one dot has to mark the letters as initials.
    if (trimmed.find('.') == std::string::npos)
        return std::nullopt;
    return merge_initials(trimmed);
}

} // namespace dictel::tn::en::whitelist

#include "tn/en/Roman.hpp"

#include "tn/en/NumberWords.hpp"
#include "tn/en/Ordinal.hpp"
#include "tn/en/Text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace dictel::tn::en::roman {

namespace {

constexpr std::array<std::string_view, 6> section_words = {"part",    "class",   "chapter",
                                                           "article", "section", "paragraph"};

// Rulers' names, after which a numeral ranks ("Henry VIII" is Henry the eighth); after any other
// capitalized word it counts ("Apollo XIII" is Apollo thirteen, "Level XIV" level fourteen). The English
// grammars rank the same names (grammars/en/data/rulers.tsv).
constexpr std::array<std::string_view, 48> rulers = {
    "Henry",     "Charles",   "George",    "Edward",   "William",   "James",     "Richard",  "John",
    "Louis",     "Pius",      "Leo",       "Gregory",  "Benedict",  "Clement",   "Innocent", "Paul",
    "Philip",    "Frederick", "Alexander", "Peter",    "Ivan",      "Elizabeth", "Mary",     "Anne",
    "Catherine", "Nicholas",  "Stephen",   "Urban",    "Boniface",  "Sixtus",    "Ramesses", "Constantine",
    "Ferdinand", "Isabella",  "Alfonso",   "Gustav",   "Otto",      "Napoleon",  "Rama",     "Haakon",
    "Olaf",      "Harald",    "Christian", "Frederik", "Margrethe", "Wilhelm",   "Mehmed",   "Suleiman"};

// The value of one roman digit in either case; 0 for any other character.
int64_t digit_value(char c) {
    switch (c) {
    case 'I':
    case 'i':
        return 1;
    case 'V':
    case 'v':
        return 5;
    case 'X':
    case 'x':
        return 10;
    case 'L':
    case 'l':
        return 50;
    case 'C':
    case 'c':
        return 100;
    case 'D':
    case 'd':
        return 500;
    case 'M':
    case 'm':
        return 1000;
    default:
        return 0;
    }
}

// Right to left: a digit below the largest seen to its right is subtracted. Any order is read
// ("IIII" is 4, "IC" 99).
std::optional<int64_t> numeral_value(std::string_view numeral) {
    int64_t value = 0;
    int64_t largest = 0;
    for (auto at = numeral.rbegin(); at != numeral.rend(); ++at) {
        const int64_t digit = digit_value(*at);
        if (digit == 0)
            return std::nullopt;
        value += digit < largest ? -digit : digit;
        largest = std::max(largest, digit);
    }
    return value;
}

// Capitalized words after which any numeral counts the thing ("Super Bowl LVII" is bowl fifty seven);
// after other names only numerals of "I", "V" and "X" do, as "DC" or "MD" after a name are letters.
constexpr std::array<std::string_view, 17> counted_things = {
    "Volume", "Book", "Act",   "Scene", "Phase",    "Level",  "Episode", "Season",  "Round",
    "Stage",  "Type", "Title", "Bowl",  "Category", "Figure", "Table",   "Appendix"};

bool is_ruler(std::string_view name) {
    return std::find(rulers.begin(), rulers.end(), name) != rulers.end();
}

bool is_section_word(std::string_view word) {
    const std::string lower = text::to_lower(word);
    return std::find(section_words.begin(), section_words.end(), lower) != section_words.end();
}

// One capital followed by one or more lower-case letters.
bool is_capitalized(std::string_view word) {
    return word.size() >= 2 && text::is_upper(word.front()) &&
           std::all_of(word.begin() + 1, word.end(), text::is_lower);
}

} // namespace

std::optional<std::string> parse(std::string_view input) {
    const std::string trimmed = text::trim(input);
    const std::size_t space = trimmed.find(' ');
    if (space == std::string::npos)
        return std::nullopt;
    const std::string_view word = std::string_view(trimmed).substr(0, space);
    const std::string numeral = text::trim(std::string_view(trimmed).substr(space + 1));
    if (numeral.empty())
        return std::nullopt;
    const auto value = numeral_value(numeral);
    if (!value)
        return std::nullopt;
    // "World War II" counts the wars.
    if (is_section_word(word) || text::to_lower(word) == "war")
        return std::string(word) + " " + number_to_words(*value);
    // A word in small letters is a word ("He did"), and so is a numeral in small letters after a name.
    if (!std::all_of(numeral.begin(), numeral.end(), text::is_upper) || !is_capitalized(word))
        return std::nullopt;
    // After a ruler's name the numeral ranks, "V" and "X" too ("Henry V"); after other names a single
    // letter may be an initial ("Malcolm X"), and a longer numeral counts.
    if (is_ruler(word) && (numeral.size() > 1 || numeral == "V" || numeral == "X"))
        return std::string(word) + " the " + ordinal::number_to_ordinal_words(*value);
    const bool counted = std::find(counted_things.begin(), counted_things.end(), word) != counted_things.end();
    if (numeral.size() < 2 || (!counted && numeral.find_first_not_of("IVX") != std::string::npos))
        return std::nullopt;
    return std::string(word) + " " + number_to_words(*value);
}

} // namespace dictel::tn::en::roman

// Abbreviations and roman numerals read by the word beside them: a title before a name ("Dr. Smith"),
// a street word after one ("Baker St."), a heading word or a name before a numeral ("Chapter IV",
// "Henry VIII"), and a few abbreviations that read alike anywhere ("approx."). The spoken words are plain
// tokens; without its context a word stays as written.
#include "ClassifyParts.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/Tags.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace dictel::grammars::en::classify {

namespace {

using Reading = std::pair<const char *, const char *>;

const std::vector<Reading> kTitles = {{"Dr.", "doctor"},      {"Mr.", "mister"}, {"Mrs.", "misses"}, {"Ms.", "miss"},
                                      {"Prof.", "professor"}, {"St.", "saint"},  {"Mt.", "mount"}};
const std::vector<Reading> kStreetWords = {
    {"St.", "street"}, {"Ave.", "avenue"}, {"Rd.", "road"}, {"Blvd.", "boulevard"}};
const std::vector<Reading> kAlone = {{"approx.", "approximately"}, {"vs.", "versus"}, {"vs", "versus"}};
// Words after which a numeral counts ("Chapter IV" is chapter four, "World War II" war two).
constexpr std::array<const char *, 12> kHeadingWords = {"Chapter", "Part",  "Section", "Article", "Volume", "Book",
                                                        "Act",     "Scene", "Class",   "Phase",   "War",    "Level"};

// Spoken words as plain tokens, one per word: a plain token holds no blank.
Fst as_names(const std::string &words) {
    std::vector<Fst> tokens;
    std::size_t start = 0;
    while (start < words.size()) {
        const std::size_t end = std::min(words.find(' ', start), words.size());
        tokens.push_back(write_name_token(insert(words.substr(start, end - start))));
        start = end + 1;
    }
    return seq(tokens);
}

Fst readings(const std::vector<Reading> &table) {
    std::vector<Fst> all;
    for (const auto &[written, spoken] : table)
        all.push_back(seq({erase(written), as_names(spoken)}));
    return any_of(all);
}

Fst capitalized_name() {
    return write_name_token(seq({chars("[A-Z]"), plus(chars("[a-z]"))}));
}

std::string roman(int value) {
    static constexpr std::array<const char *, 10> units = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
    return std::string(static_cast<std::size_t>(value / 10), 'X') + units[static_cast<std::size_t>(value % 10)];
}

// Roman numerals from `first` to 39, read by `words`.
Fst numerals(int first, const std::function<std::string(int)> &words) {
    std::vector<Fst> all;
    for (int value = first; value < 40; ++value)
        all.push_back(seq({erase(roman(value)), as_names(words(value))}));
    return any_of(all);
}

// The numbers from `first` to `last` written in digits, read as words.
Fst small_numbers(const Numbers &numbers, int first, int last) {
    std::vector<Fst> all;
    for (int value = first; value <= last; ++value)
        all.push_back(seq({erase(std::to_string(value)), as_names(plain_words(numbers.tables, value))}));
    return any_of(all);
}

// "in" is a unit only where a measure says so: "6 ft 2 in", "The screen is 15 in." (with its point).
Fst inches(const Numbers &numbers) {
    const Fst one = seq({erase("1"), as_names("one")});
    const Fst other = small_numbers(numbers, 2, 11);
    const Fst feet = any_of({seq({one, erase(" ft "), as_names("foot")}),
                             seq({small_numbers(numbers, 2, 99), erase(" ft "), as_names("feet")})});
    const Fst spoken_inches =
        any_of({seq({one, erase(" in"), as_names("inch")}), seq({other, erase(" in"), as_names("inches")})});
    const Fst screen = any_of({seq({one, erase(" in."), as_names("inch")}),
                               seq({small_numbers(numbers, 2, 999), erase(" in."), as_names("inches")})});
    return any_of({seq({feet, spoken_inches}), screen});
}

// "No. 5": the number of a thing, where "No." alone may be the answer.
Fst numbered(const Numbers &numbers) {
    return seq({erase("No. "), as_names("number"), small_numbers(numbers, 1, 999)});
}

} // namespace

Fst words_in_context(const Numbers &numbers) {
    const Fst blank = erase(" ");
    const Fst title = seq({readings(kTitles), blank, capitalized_name()});
    const Fst street = seq({capitalized_name(), blank, readings(kStreetWords)});
    std::vector<Fst> heading_words;
    for (const char *word : kHeadingWords)
        heading_words.push_back(write_name_token(accept(word)));
    const Fst counted =
        seq({any_of(heading_words), blank, numerals(1, [&](int value) { return plain_words(numbers.tables, value); })});
    // After a name "I" is too often the pronoun ("Then I went"): ranks start at "II".
    const Fst ranked =
        seq({capitalized_name(), blank,
             numerals(2, [&](int value) { return "the " + numbers.tables.ordinal[static_cast<std::size_t>(value)]; })});
    // Two words for the price of one and a half; a lone abbreviation for less than a plain word; a
    // measure of feet and inches, or a numbered thing, for less than its parts.
    return any_of({weighted(any_of({title, street, counted, ranked}), 1.5f * kNameCost),
                   weighted(readings(kAlone), 0.9f * kNameCost),
                   weighted(any_of({inches(numbers), numbered(numbers)}), 0.3f * kNameCost)});
}

} // namespace dictel::grammars::en::classify

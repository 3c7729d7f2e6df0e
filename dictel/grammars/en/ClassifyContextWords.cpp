// Abbreviations and roman numerals read by the word beside them: a title before a name ("Dr. Smith"),
// a street word after one ("Baker St."), a heading word or a name before a numeral ("Chapter IV",
// "Henry VIII"), and a few abbreviations that read alike anywhere ("approx."). The spoken words are plain
// tokens; without its context a word stays as written.
#include "ClassifyParts.hpp"

#include "lib/TelephoneWords.hpp"
#include "toolkit/Builders.hpp"
#include "toolkit/ContextWords.hpp"
#include "toolkit/Tags.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace dictel::grammars::en::classify {

namespace {

const std::vector<Reading> kTitles = {{"Dr.", "doctor"},      {"Mr.", "mister"}, {"Mrs.", "misses"}, {"Ms.", "miss"},
                                      {"Prof.", "professor"}, {"St.", "saint"},  {"Mt.", "mount"}};
const std::vector<Reading> kStreetWords = {
    {"St.", "street"}, {"Ave.", "avenue"}, {"Rd.", "road"}, {"Blvd.", "boulevard"}};
const std::vector<Reading> kAlone = {{"approx.", "approximately"}, {"vs.", "versus"}, {"vs", "versus"}};
// Words after which a numeral counts ("Chapter IV" is chapter four, "World War II" war two).
const std::vector<std::string> kHeadingWords = {"Chapter", "Part",  "Section", "Article", "Volume", "Book",
                                                "Act",     "Scene", "Class",   "Phase",   "War",    "Level"};

// The numbers from `first` to `last` written in digits, read as words.
Fst small_numbers(const Numbers &numbers, int first, int last) {
    return numbers_as_names(first, last, [&](int value) { return plain_words(numbers.tables, value); });
}

// A measure of feet and inches: "6 ft 2 in", "5 ft. 4 in" (the point of "ft." read away with it).
Fst feet_and_inches(const Numbers &numbers) {
    const Fst one = seq({erase("1"), spoken_as_names("one")});
    const Fst other = small_numbers(numbers, 2, 11);
    const Fst ft = erase(any_of({accept(" ft "), accept(" ft. ")}));
    const Fst feet = any_of(
        {seq({one, ft, spoken_as_names("foot")}), seq({small_numbers(numbers, 2, 99), ft, spoken_as_names("feet")})});
    const Fst spoken_inches = any_of(
        {seq({one, erase(" in"), spoken_as_names("inch")}), seq({other, erase(" in"), spoken_as_names("inches")})});
    return seq({feet, spoken_inches});
}

// "in" is a unit only where a measure says so: "6 ft 2 in", "The screen is 15 in." (with its point).
Fst inches(const Numbers &numbers) {
    const Fst one = seq({erase("1"), spoken_as_names("one")});
    const Fst screen = any_of({seq({one, erase(" in."), spoken_as_names("inch")}),
                               seq({small_numbers(numbers, 2, 999), erase(" in."), spoken_as_names("inches")})});
    return any_of({feet_and_inches(numbers), screen});
}

// Feet and inches whose "in." ends with a point, where the sentence goes on after it with a plain word
// in small letters ("6 ft 2 in. tall"): the point goes with the abbreviation. Before a capital or at the
// end the point is the sentence's and stays; a word with a reading of its own ("approx.") keeps it.
Fst going_on(const Fst &measure) {
    const Fst marks = star(chars("[.,;:!?)\\]\"']"));
    const Fst plain = seq({chars("[a-z]"), star(chars("[a-z'\\-]")), marks});
    // The marks that close such a word may stand apart from it as marks of the whole token ("approx.").
    std::vector<Fst> read_alone;
    for (const auto &[written, spoken] : kAlone)
        read_alone.push_back(accept(written.substr(0, written.find_last_not_of('.') + 1)));
    return seq({measure, erase(". "), write_name_token(without(plain, seq({any_of(read_alone), marks})))});
}

// "No. 5": the number of a thing, where "No." alone may be the answer.
Fst numbered(const Numbers &numbers) {
    return seq({erase("No. "), spoken_as_names("number"), small_numbers(numbers, 1, 999)});
}

// Rulers' names (data/rulers.tsv, the rule engine's too): a numeral after them ranks ("Henry VIII" the
// eighth, "Henry V", "Pius X"); after other names it counts ("Apollo XIII" thirteen), and a lone "V" or
// "X" is a letter ("Malcolm X").
std::vector<std::string> rulers(const std::filesystem::path &source_folder) {
    std::vector<std::string> names;
    for (const auto &row : read_rows(data(source_folder, "rulers.tsv")))
        names.push_back(row.at(0));
    return names;
}

} // namespace

Fst words_in_context(const Numbers &numbers, const std::filesystem::path &source_folder) {
    const std::vector<std::string> ruler_names = rulers(source_folder);
    const Fst blank = erase(" ");
    const Fst title = seq({readings(kTitles), blank, capitalized_name()});
    const Fst street = seq({capitalized_name(), blank, readings(kStreetWords)});
    const Fst counted = seq({kept_words(kHeadingWords), blank,
                             roman_numerals(1, 39, [&](int value) { return plain_words(numbers.tables, value); })});
    // After a name "I" is too often the pronoun ("Then I went"): ranks and numbers start at "II".
    const Fst ranked = ranked_name(ruler_names, 2, 39, [&](int value) {
        return "the " + numbers.tables.ordinal[static_cast<std::size_t>(value)];
    });
    std::vector<std::string> not_numbered = ruler_names;
    not_numbered.insert(not_numbered.end(), kHeadingWords.begin(), kHeadingWords.end());
    const Fst counted_name =
        numbered_name(not_numbered, 2, 39, [&](int value) { return plain_words(numbers.tables, value); });
    // Two words for the price of one and a half; a lone abbreviation for less than a plain word; a
    // measure of feet and inches, or a numbered thing, for less than its parts; feet and inches, their
    // point read away, and the word after it for the word alone, less than the measure, point and word.
    const telephone_words::SpacedWords &english = telephone_words::spaced("en");
    const Fst labelled_code =
        any_of({seq({labelled(english), code_after_label(numbers)}),
                seq({any_of({labelled(english), names_line_groups(english)}), line_joined_by_a_point(numbers)})});
    return any_of({weighted(any_of({title, street, counted, ranked, counted_name}), 1.5f * kNameCost),
                   weighted(readings(kAlone), 0.9f * kNameCost),
                   weighted(any_of({inches(numbers), numbered(numbers), labelled_code}), 0.3f * kNameCost),
                   weighted(going_on(feet_and_inches(numbers)), kNameCost)});
}

} // namespace dictel::grammars::en::classify

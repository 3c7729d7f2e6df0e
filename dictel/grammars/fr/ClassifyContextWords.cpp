// Abbreviations and roman numerals read by the word beside them: titles before a name ("M. Dupont",
// "Mme Curie"), street words after a number or before a name ("12 av. Foch", "bd Haussmann"), a
// ruler's numeral ("Louis XIV" quatorze, "François Ier" premier), a heading word before a numeral
// ("Chapitre IV"), ordinal numerals ("XIXe siècle") and abbreviations that read alike anywhere
// ("etc.", "n° 5"). The spoken words are plain tokens; without its context a word stays as written.
#include "ClassifyParts.hpp"
#include "en/ClassifyParts.hpp"

#include "lib/TelephoneWords.hpp"
#include "toolkit/Builders.hpp"
#include "toolkit/ContextWords.hpp"
#include "toolkit/NumberGroups.hpp"

#include <string>
#include <vector>

namespace dictel::grammars::fr {

namespace {

using en::classify::any_of;
using en::classify::seq;

constexpr float kFrenchNameCost = 1.0f;

const std::vector<Reading> kFrenchTitles = {{"M.", "Monsieur"},   {"MM.", "Messieurs"},     {"Mme", "Madame"},
                                            {"Mmes", "Mesdames"}, {"Mlle", "Mademoiselle"}, {"Mlles", "Mesdemoiselles"},
                                            {"Dr", "Docteur"},    {"Dr.", "Docteur"},       {"Pr", "Professeur"},
                                            {"Pr.", "Professeur"}};
const std::vector<Reading> kFrenchStreetWords = {{"av.", "avenue"},    {"Av.", "avenue"},   {"bd", "boulevard"},
                                                 {"bd.", "boulevard"}, {"Bd", "boulevard"}, {"pl.", "place"}};
const std::vector<Reading> kFrenchAlone = {{"etc.", "et cetera"},
                                           {"env.", "environ"},
                                           {"p. ex.", "par exemple"},
                                           {"c.-à-d.", "c'est-à-dire"},
                                           {"cf.", "confer"}};
const std::vector<Reading> kFrenchFirst = {{"Ier", "premier"}, {"Ire", "première"}, {"Ière", "première"}};
// Words after which a numeral counts ("Chapitre IV" is chapitre quatre).
const std::vector<std::string> kFrenchHeadingWords = {"Chapitre", "Tome",   "Livre",   "Partie", "Acte",
                                                      "Scène",    "Volume", "Article", "Titre",  "Section",
                                                      "chapitre", "tome",   "acte",    "article"};
// Words before a capital letter that stands for a name, not a ruler's numeral ("Monsieur X").
// Rulers' names a one-letter numeral ranks ("Charles V", "Pie X"); after other names "V" and "X" are letters.
const std::vector<std::string> kFrenchRulers = {
    "Louis",        "Charles",      "Henri",     "Fran\u00e7ois", "Philippe",
    "Jean",         "Pie",          "L\u00e9on", "Gr\u00e9goire", "Beno\u00eet",
    "Cl\u00e9ment", "Innocent",     "Paul",      "Pierre",        "Fr\u00e9d\u00e9ric",
    "Guillaume",    "\u00c9douard", "Georges",   "Alexandre",     "Napol\u00e9on"};
const std::vector<std::string> kFrenchNoRulers = {"Monsieur",   "Madame",     "Mademoiselle", "Maître",  "Docteur",
                                                  "Professeur", "Génération", "Rayons",       "Planète", "Agent",
                                                  "Malcolm",    "Mister",     "Vitamine"};
// Words a street word stands before besides a name: "av. de la République".
const std::vector<std::string> kFrenchStreetLinks = {"de", "du", "des"};

} // namespace

Fst words_in_context(const GroupWords &cardinals, const GroupWords &ordinals, const Fst &code_after_label) {
    const Fst blank = erase(" ");
    const auto cardinal = [&](int value) { return cardinals[static_cast<std::size_t>(value)]; };
    const Fst title = seq({readings(kFrenchTitles), blank, capitalized_name()});
    // "J. M. Coetzee": after an initial "M." is another initial.
    const Fst initials = initials_before_name({"M."});
    const Fst numbered_street = seq({numbers_as_names(1, 999, cardinal), blank, readings(kFrenchStreetWords)});
    const Fst named_street =
        seq({readings(kFrenchStreetWords), blank, any_of({capitalized_name(), kept_words(kFrenchStreetLinks)})});
    const Fst counted = seq({kept_words(kFrenchHeadingWords), blank, roman_numerals(1, 99, cardinal)});
    // Rulers are counted by cardinals but the first: "Louis XIV" quatorze, "François Ier" premier; so are
    // other names before a numeral of two letters or more ("Apollo XIII" treize).
    std::vector<std::string> not_numbered = kFrenchNoRulers;
    not_numbered.insert(not_numbered.end(), kFrenchRulers.begin(), kFrenchRulers.end());
    const Fst ranked =
        any_of({ranked_name(kFrenchRulers, 2, 39, cardinal), numbered_name(not_numbered, 2, 39, cardinal)});
    // "XIXe", "XXIème": an ordinal anywhere ("XIXe siècle"); not past 39, where "Le" would be one.
    const Fst ordinal =
        seq({roman_numerals(2, 39, [&](int value) { return ordinals[static_cast<std::size_t>(value)]; }),
             any_of({erase("e"), erase("ème"), erase("è")})});
    const Fst number = seq({any_of({erase("n°"), erase("nº"), erase("N°")}), optional(blank), spoken_as_names("numéro"),
                            numbers_as_names(1, 999, cardinal)});
    // Two words for the price of one and a half, a heading for less than a ruler, two initials and a
    // name kept for less than a title after an initial; a lone abbreviation or ordinal for less than a
    // plain word; a numbered thing for less than its parts.
    return any_of({weighted(any_of({title, numbered_street, named_street, counted}), 1.5f * kFrenchNameCost),
                   weighted(ranked, 1.6f * kFrenchNameCost), weighted(initials, 2.4f * kFrenchNameCost),
                   weighted(any_of({readings(kFrenchAlone), readings(kFrenchFirst), ordinal}), 0.9f * kFrenchNameCost),
                   weighted(any_of({number, seq({labelled(telephone_words::spaced("fr")), code_after_label}),
                                    seq({names_line_groups(telephone_words::spaced("fr")),
                                         compose(three_three_and_four_digits(), code_after_label)})}),
                            0.3f * kFrenchNameCost)});
}

} // namespace dictel::grammars::fr

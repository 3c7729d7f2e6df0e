// Abbreviations and roman numerals read by the word beside them: titles before a name ("Sr. García",
// "Dña. María"), street words before a name ("Avda. de la Constitución", "C/ Mayor"), a ruler's
// numeral ("Felipe VI" sexto, "Alfonso XIII" trece), a heading word before a numeral ("Capítulo IV",
// "siglo XXI") and abbreviations that read alike anywhere ("etc.", "n.º 5"). The spoken words are
// plain tokens; without its context a word stays as written.
#include "ClassifyParts.hpp"
#include "en/ClassifyParts.hpp"

#include "lib/TelephoneWords.hpp"
#include "toolkit/Builders.hpp"
#include "toolkit/ContextWords.hpp"
#include "toolkit/NumberGroups.hpp"

#include <string>
#include <vector>

namespace dictel::grammars::es::classify {

namespace {

using en::classify::any_of;
using en::classify::seq;
using Words = dictel::grammars::GroupWords;

constexpr float kSpanishNameCost = 1.0f;

const std::vector<Reading> kSpanishTitles = {{"Sr.", "señor"},        {"Sra.", "señora"},    {"Srta.", "señorita"},
                                             {"Dr.", "doctor"},       {"Dra.", "doctora"},   {"D.", "don"},
                                             {"Dña.", "doña"},        {"D.ª", "doña"},       {"Prof.", "profesor"},
                                             {"Profa.", "profesora"}, {"Ing.", "ingeniero"}, {"Lic.", "licenciado"},
                                             {"Sres.", "señores"},    {"Sras.", "señoras"}};
const std::vector<Reading> kSpanishStreetWords = {{"Avda.", "avenida"}, {"Av.", "avenida"}, {"C/", "calle"},
                                                  {"c/", "calle"},      {"Pza.", "plaza"},  {"Pº", "paseo"}};
const std::vector<Reading> kSpanishAlone = {{"etc.", "etcétera"},      {"aprox.", "aproximadamente"},
                                            {"p. ej.", "por ejemplo"}, {"EE. UU.", "Estados Unidos"},
                                            {"Ud.", "usted"},          {"Uds.", "ustedes"}};
// Words after which a numeral counts ("Capítulo IV" is capítulo cuatro, "siglo XXI" veintiuno).
const std::vector<std::string> kSpanishHeadingWords = {
    "Capítulo", "Tomo",  "Libro",    "Parte", "Volumen",  "Artículo", "Sección", "Título",    "Acto", "Escena",
    "siglo",    "Siglo", "capítulo", "tomo",  "artículo", "Guerra",   "Juegos",  "Olimpiada", "Fase"};
// Queens and other women who reign take the feminine ordinal ("Isabel II" segunda).
const std::vector<std::string> kSpanishQueens = {"Isabel",   "Juana",    "María",    "Leonor",     "Urraca",
                                                 "Catalina", "Victoria", "Cristina", "Berenguela", "Margarita"};
// Words before a capital letter that stands for a name, not a ruler's numeral ("Señor X").
// Rulers' names a numeral ranks, a one-letter one too ("Carlos V", "Pío X"); after other names "V" and "X"
// are letters. A council is ranked as a ruler is ("Concilio Vaticano II" segundo).
const std::vector<std::string> kSpanishRulers = {
    "Carlos", "Felipe", "Alfonso",  "Fernando",  "Juan",     "Enrique",     "Pedro",    "Sancho",
    "Jaime",  "Luis",   "P\u00edo", "Le\u00f3n", "Gregorio", "Benedicto",   "Clemente", "Inocencio",
    "Pablo",  "Jorge",  "Eduardo",  "Guillermo", "Ramiro",   "Ordo\u00f1o", "Bermudo",  "Vaticano"};
const std::vector<std::string> kSpanishNoRulers = {"Señor",  "Señora",  "Señorita",   "Don",     "Doña",
                                                   "Doctor", "Doctora", "Generación", "Rayos",   "Planeta",
                                                   "Agente", "Malcolm", "Mister",     "Vitamina"};
// Words a street word stands before besides a name: "Avda. de la Constitución".
const std::vector<std::string> kSpanishStreetLinks = {"de", "del"};

} // namespace

Fst words_in_context(const Numbers &numbers, const std::filesystem::path &source_folder) {
    const Fst blank = erase(" ");
    const auto cardinal = [&](int value) { return numbers.groups.alone[static_cast<std::size_t>(value)]; };
    const Words masculine = read_group_words(data(source_folder, "spellout-ordinal-masculine.tsv"));
    const Words feminine = read_group_words(data(source_folder, "spellout-ordinal-feminine.tsv"));
    // "Sr. D. Juan": titles in a row before the name.
    const Fst title = seq({plus(seq({readings(kSpanishTitles), blank})), capitalized_name()});
    // "J. D. Salinger": after an initial "D." is another initial.
    const Fst initials = initials_before_name({"D."});
    const Fst street_name = any_of({capitalized_name(), kept_words(kSpanishStreetLinks)});
    const Fst street = seq({readings(kSpanishStreetWords), blank, street_name});
    // "C/Mayor": the street word joined to its name is one written word.
    const Fst joined_street = seq({readings(kSpanishStreetWords), street_name});
    const Fst counted = seq({kept_words(kSpanishHeadingWords), blank, roman_numerals(1, 99, cardinal)});
    // Rulers are counted by ordinals up to the tenth, then by cardinals: "Felipe VI" sexto,
    // "Alfonso XIII" trece.
    const auto ruler = [&](const Words &ordinals) {
        return any_of({roman_numerals(1, 10, [&](int value) { return ordinals[static_cast<std::size_t>(value)]; }),
                       roman_numerals(11, 39, cardinal)});
    };
    // Other names count by cardinals: "Apolo XIII" trece, "Rocky II" dos.
    std::vector<std::string> not_numbered = kSpanishNoRulers;
    not_numbered.insert(not_numbered.end(), kSpanishRulers.begin(), kSpanishRulers.end());
    not_numbered.insert(not_numbered.end(), kSpanishQueens.begin(), kSpanishQueens.end());
    not_numbered.insert(not_numbered.end(), kSpanishHeadingWords.begin(), kSpanishHeadingWords.end());
    const Fst king =
        any_of({ranked_name(kSpanishRulers, 1, 39,
                            [&](int value) {
                                return value <= 10 ? masculine[static_cast<std::size_t>(value)] : cardinal(value);
                            }),
                numbered_name(not_numbered, 2, 39, cardinal)});
    const Fst queen = seq({kept_words(kSpanishQueens), blank, ruler(feminine)});
    const Fst number = any_of({seq({any_of({erase("n.º"), erase("nº"), erase("núm."), erase("Núm."), erase("N.º")}),
                                    blank, spoken_as_names("número"), numbers_as_names(1, 999, cardinal)}),
                               seq({labelled(telephone_words::spaced("es")), code_after_label(numbers)})});
    // Two words for the price of one and a half, a heading for less than a ruler, a queen for less
    // than a king, two initials and a name kept for less than a title after an initial; a lone
    // abbreviation or a joined street for less than a plain word; a numbered thing for less than its
    // parts.
    return any_of({weighted(any_of({title, street, counted}), 1.5f * kSpanishNameCost),
                   weighted(king, 1.6f * kSpanishNameCost), weighted(queen, 1.55f * kSpanishNameCost),
                   weighted(initials, 2.4f * kSpanishNameCost),
                   weighted(any_of({readings(kSpanishAlone), joined_street}), 0.9f * kSpanishNameCost),
                   weighted(number, 0.3f * kSpanishNameCost)});
}

} // namespace dictel::grammars::es::classify

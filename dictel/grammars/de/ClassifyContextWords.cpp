// Abbreviations and roman numerals read by the word beside them: titles before a name ("Dr. Müller"),
// streets ("Hauptstr. 5", "Berliner Str."), a ruler's numeral with its ordinal point ("Ludwig XIV."),
// a heading word before a numeral ("Kapitel IV") and abbreviations that read alike anywhere ("usw.",
// "z. B.", "Nr. 5"). The spoken words are plain tokens; without its context a word stays as written.
#include "ClassifyParts.hpp"
#include "en/ClassifyParts.hpp"

#include "lib/TelephoneWords.hpp"
#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/ContextWords.hpp"
#include "toolkit/NumberGroups.hpp"
#include "toolkit/Tags.hpp"

#include <cctype>
#include <string>
#include <vector>

namespace dictel::grammars::de::classify {

namespace {

using en::classify::any_of;
using en::classify::seq;

constexpr float kGermanNameCost = 1.0f;

const std::vector<Reading> kGermanTitles = {{"Dr.", "Doktor"}, {"Prof.", "Professor"},
                                            {"Hr.", "Herr"},   {"Hrn.", "Herrn"},
                                            {"Fr.", "Frau"},   {"Dipl.-Ing.", "Diplomingenieur"}};
const std::vector<Reading> kGermanAlone = {
    {"z. B.", "zum Beispiel"}, {"z.B.", "zum Beispiel"}, {"usw.", "und so weiter"},  {"bzw.", "beziehungsweise"},
    {"ca.", "circa"},          {"d. h.", "das heißt"},   {"d.h.", "das heißt"},      {"u. a.", "unter anderem"},
    {"u.a.", "unter anderem"}, {"vgl.", "vergleiche"},   {"ggf.", "gegebenenfalls"}, {"evtl.", "eventuell"},
    {"inkl.", "inklusive"},    {"etc.", "et cetera"},    {"u. Ä.", "und Ähnliches"}, {"o. Ä.", "oder Ähnliches"},
    {"Jh.", "Jahrhundert"},    {"Tel.", "Telefon"}};
// Words after which a numeral counts ("Kapitel IV" is Kapitel vier).
const std::vector<std::string> kGermanHeadingWords = {
    "Kapitel", "Teil",    "Band",   "Akt",   "Szene",    "Abschnitt", "Artikel",   "Buch",
    "Folge",   "Staffel", "Klasse", "Stufe", "Paragraf", "Anhang",    "Weltkrieg", "Tafel"};

// Words before a capital letter that stands for a name, not a ruler's numeral ("Herr X.").
// Rulers' names a numeral ranks, a one-letter one too ("Karl V.", "Pius X."); after other names a numeral
// counts ("Apollo XIII" dreizehn) and "V." and "X." are letters.
const std::vector<std::string> kGermanRulers = {
    "Ludwig", "Karl",     "Heinrich", "Friedrich", "Wilhelm", "Otto",     "Konrad",   "Leopold", "Joseph",
    "Franz",  "Georg",    "Eduard",   "Pius",      "Leo",     "Gregor",   "Benedikt", "Klemens", "Innozenz",
    "Paul",   "Johannes", "Peter",    "Philipp",   "Rudolf",  "Albrecht", "Richard",  "Iwan",    "Nikolaus"};
// Queens take the feminine article: "Elisabeth II." die Zweite.
const std::vector<std::string> kGermanQueens = {"Elisabeth", "Maria",     "Katharina",
                                                "Christina", "Margarete", "Viktoria"};
const std::vector<std::string> kGermanNoRulers = {"Herr",       "Frau",   "Herrn", "Fräulein", "Doktor", "Professor",
                                                  "Generation", "Planet", "Agent", "Malcolm",  "Mister", "Vitamin"};

// Prepositions that govern the dative or the accusative, before which a ruler's rank takes that case
// ("unter Ludwig dem Vierzehnten", "für Karl den Fünften").
const std::vector<std::string> kGermanDativePrepositions = {"mit", "von", "bei", "nach", "zu", "seit", "aus",
                                                            "unter", "Mit", "Von", "Bei", "Nach", "Seit", "Aus",
                                                            "Unter"};
const std::vector<std::string> kGermanAccusativePrepositions = {"für", "gegen", "durch", "ohne", "Für", "Gegen",
                                                                "Durch", "Ohne"};

// The genitive of a name: "Heinrichs", "Ludwigs"; a name ending in an s sound takes an apostrophe
// ("Franz'", "Pius'").
std::vector<std::string> genitives(const std::vector<std::string> &names) {
    std::vector<std::string> declined;
    for (const std::string &name : names) {
        const char last = name.back();
        declined.push_back(name + (last == 's' || last == 'z' || last == 'x' ? "'" : "s"));
    }
    return declined;
}

std::string capitalized(std::string word) {
    word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    return word;
}

// A street name written with "str.": "Hauptstr." is Hauptstraße.
Fst abbreviated_street() {
    const Fst stem = seq({characters("[[:Lu:]]"), star(characters("[[:Ll:]-]"))});
    return write_name_token(seq({stem, cross("str.", "straße")}));
}

} // namespace

Fst words_in_context(const Numbers &numbers, const std::filesystem::path &source_folder) {
    const Fst blank = erase(" ");
    const auto cardinal = [&](int value) { return numbers.alone[static_cast<std::size_t>(value)]; };
    const GroupWords ordinals = read_group_words(data(source_folder, "spellout-ordinal.tsv"));
    // "Prof. Dr. Müller": titles in a row before the name.
    const Fst title = seq({plus(seq({readings(kGermanTitles), blank})), capitalized_name()});
    const Fst street = seq({capitalized_name(), blank, erase("Str."), spoken_as_names("Straße")});
    const Fst counted = seq({kept_words(kGermanHeadingWords), blank, roman_numerals(1, 99, cardinal)});
    // A ruler's numeral takes the ordinal point and the weak declension in the name's case: the nominative
    // "Ludwig der Vierzehnte", "Elisabeth die Zweite"; after the genitive of the name "Heinrichs des
    // Achten", "Elisabeths der Zweiten"; after a preposition its case ("unter Ludwig dem Vierzehnten").
    const auto rank = [&](const std::string &article, const std::string &ending) {
        return [&ordinals, article, ending](int value) {
            return article + " " + capitalized(ordinals[static_cast<std::size_t>(value)]) + ending;
        };
    };
    const std::vector<std::string> ruler_genitives = genitives(kGermanRulers);
    const std::vector<std::string> queen_genitives = genitives(kGermanQueens);
    const Fst after_dative = any_of(
        {ranked_name(kGermanRulers, 1, 39, rank("dem", "n")), ranked_name(kGermanQueens, 1, 39, rank("der", "n"))});
    const Fst after_accusative = any_of(
        {ranked_name(kGermanRulers, 1, 39, rank("den", "n")), ranked_name(kGermanQueens, 1, 39, rank("die", ""))});
    const Fst ranked = seq({any_of({ranked_name(kGermanRulers, 1, 39, rank("der", "")),
                                    ranked_name(kGermanQueens, 1, 39, rank("die", "")),
                                    ranked_name(ruler_genitives, 1, 39, rank("des", "n")),
                                    ranked_name(queen_genitives, 1, 39, rank("der", "n"))}),
                            erase(".")});
    const Fst ranked_after_preposition =
        seq({any_of({seq({kept_words(kGermanDativePrepositions), blank, after_dative}),
                     seq({kept_words(kGermanAccusativePrepositions), blank, after_accusative})}),
             erase(".")});
    std::vector<std::string> not_numbered = kGermanNoRulers;
    for (const auto *names : {&kGermanRulers, &kGermanQueens, &ruler_genitives, &queen_genitives,
                              &kGermanHeadingWords})
        not_numbered.insert(not_numbered.end(), names->begin(), names->end());
    const Fst counted_name = numbered_name(not_numbered, 2, 39, cardinal);
    const Fst numbered = any_of({seq({erase("Nr. "), spoken_as_names("Nummer"), numbers_as_names(1, 999, cardinal)}),
                                 seq({labelled(telephone_words::spaced("de")), code_after_label(numbers)}),
                                 seq({names_line_groups(telephone_words::spaced("de")),
                                      compose(three_three_and_four_digits(), code_after_label(numbers))})});
    // Two words for the price of one and a half; a ruler for a little less than two words, but more
    // than a heading with a full stop after it ("Kapitel IV."), as every noun is capitalised, and with its
    // preposition for a little more (less than the preposition as a plain word and the ruler); a lone
    // abbreviation for less than a plain word; a numbered thing for less than its parts.
    return any_of({weighted(any_of({title, street, counted}), 1.5f * kGermanNameCost),
                   weighted(any_of({ranked, counted_name}), 1.9f * kGermanNameCost),
                   weighted(ranked_after_preposition, 2.0f * kGermanNameCost),
                   weighted(any_of({readings(kGermanAlone), abbreviated_street()}), 0.9f * kGermanNameCost),
                   weighted(numbered, 0.3f * kGermanNameCost)});
}

} // namespace dictel::grammars::de::classify

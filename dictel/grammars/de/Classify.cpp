// The German classifier. A token is a whitespace-separated word; "1" with the noun after it, and an
// ordinal with the article or preposition before it, are read together so the words can agree. Class
// records hold spoken words; every other word is a `name` token, so every text is accepted. The README
// next to this file lists the reading conventions with one case each.
#include "GermanGrammars.hpp"

#include "ClassifyParts.hpp"
#include "en/ClassifyParts.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/ContextWords.hpp"
#include "toolkit/NumberGroups.hpp"
#include "toolkit/StringMap.hpp"
#include "toolkit/Tags.hpp"
#include "toolkit/TextEnds.hpp"
#include "toolkit/TokenSentence.hpp"

#include <array>
#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

namespace dictel::grammars::de {

namespace classify {

namespace {

using en::classify::any_of;
using en::classify::chars;
using en::classify::digits;
using en::classify::nonzero_digit;
using en::classify::one_of;
using en::classify::read_rows;
using en::classify::seq;

constexpr std::u32string_view kOpening = U"([{\"'`\u201e\u201a\u00bb\u2039";
constexpr std::u32string_view kClosing = U".,;:!?)]}\"'`\u2026\u201c\u2018\u00ab\u203a";

} // namespace

std::filesystem::path data(const std::filesystem::path &source_folder, const char *name) {
    return source_folder / "de" / "data" / name;
}

namespace {

// A number spoken alone ends in "eins", inside a compound and before a noun in "ein".
std::string standalone(const std::string &words) {
    return ends_with(words, "ein") ? words + "s" : words;
}

// 1..999999, the last group spoken as `last`: "zweitausenddreihundert", "eintausendeins".
Fst below_million(const GroupWords &compound, const GroupWords &last, bool padded) {
    const Fst last_group = group_map([&](int v) { return last[static_cast<std::size_t>(v)]; }, true);
    const Fst thousands = group_map([&](int v) { return compound[static_cast<std::size_t>(v)] + "tausend"; }, padded);
    const Fst with_thousands = seq({thousands, any_of({erase("000"), last_group})});
    if (padded)
        return any_of({seq({erase("000"), last_group}), with_thousands});
    return any_of({group_map([&](int v) { return last[static_cast<std::size_t>(v)]; }, false), with_thousands});
}

// `feminine` counts the feminine "Million" and "Milliarde": "eine Million", "siebenhunderteine Millionen".
Fst positive_number(const GroupWords &compound, const GroupWords &feminine, const GroupWords &last) {
    const auto millions = [&](int v) {
        return feminine[static_cast<std::size_t>(v)] + (v == 1 ? " Million" : " Millionen");
    };
    const auto milliards = [&](int v) {
        return feminine[static_cast<std::size_t>(v)] + (v == 1 ? " Milliarde" : " Milliarden");
    };
    return scaled_number(below_million(compound, last, false), below_million(compound, last, true), millions,
                         milliards);
}

Fst digit_words(const GroupWords &alone) {
    std::vector<StringMapRow> rows;
    for (int d = 0; d < 10; ++d)
        rows.push_back({std::to_string(d), alone[static_cast<std::size_t>(d)], 0.0f});
    const Fst one = string_map(rows);
    return optimize(seq({one, star(seq({insert(" "), one}))}));
}

} // namespace

Numbers build_numbers(const std::filesystem::path &source_folder) {
    Numbers n;
    n.compound = read_group_words(data(source_folder, "spellout-cardinal-masculine.tsv"));
    for (std::size_t i = 0; i < n.alone.size(); ++i)
        n.alone[i] = standalone(n.compound[i]);
    const GroupWords feminine = read_group_words(data(source_folder, "spellout-cardinal-feminine.tsv"));
    n.positive = positive_number(n.compound, feminine, n.alone);
    n.positive_compound = positive_number(n.compound, feminine, n.compound);
    n.spelled = digit_words(n.alone);
    return n;
}

Fst number_digits() {
    return any_of({seq({nonzero_digit(), star(digit())}), digits_grouped_by("."), digits_grouped_by_blanks()});
}

Fst digit_name() {
    std::vector<StringMapRow> rows;
    const std::array<const char *, 10> names = {"null",      "eins",  "zwei",   "drei", "vier",
                                                "f\u00fcnf", "sechs", "sieben", "acht", "neun"};
    for (int d = 0; d < 10; ++d)
        rows.push_back({std::to_string(d), names[static_cast<std::size_t>(d)], 0.0f});
    return string_map(rows);
}

Fst negative_field() {
    return write_field("negative", cross(accept("-"), accept("true")));
}

Fst features(std::string_view value) {
    return write_field("morphosyntactic_features", insert(value));
}

Fst oblique_context() {
    std::vector<Fst> words;
    for (std::string word :
         {"am", "im", "vom", "zum", "beim", "dem", "den", "des", "zur", "einem", "einen", "eines", "einer"}) {
        words.push_back(accept(word));
        word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        words.push_back(accept(word));
    }
    return seq({write_name_token(any_of(words)), erase(plus(blank()))});
}

namespace {

// The words of a cardinal: "0" is "null"; a leading zero or more than twelve digits is read digit by
// digit (a code, not an amount).
Fst cardinal_words(const Numbers &n) {
    const Fst code =
        compose(any_of({seq({accept("0"), digits()}), seq({repeat(digit(), 13), star(digit())})}), n.spelled);
    return any_of({compose(number_digits(), n.positive), cross("0", "null"), code});
}

Fst cardinal(const Numbers &n) {
    return write_record("cardinal", seq({optional(negative_field()), write_field("integer", cardinal_words(n))}));
}

// A capitalized word, which in German is a noun: its gender guessed from its ending where nouns.tsv
// does not list it. Most nouns in "-e", "-ung", "-heit", "-keit", "-schaft", "-ion", "-tät", "-ei",
// "-ie", "-ik" and "-ur" are feminine ("Birne", "Zeitung"), the others masculine or neuter.
struct GuessedNouns {
    Fst feminine, other;
};

GuessedNouns guessed_nouns(const std::filesystem::path &source_folder) {
    const Fst lower = chars("[a-z\u00e4\u00f6\u00fc\u00df]");
    const Fst capital = chars("[A-Z\u00c4\u00d6\u00dc]");
    // Unit and currency keys ("Hz", "Fr") are read by the measure and money classes.
    std::vector<Fst> keys;
    for (const char *table : {"measure_units.tsv", "currencies.tsv"})
        for (const auto &row : read_rows(data(source_folder, table)))
            keys.push_back(accept(row.at(0)));
    const Fst word = without(seq({capital, plus(lower)}), any_of(keys));
    std::vector<Fst> endings;
    for (const char *ending : {"e", "ung", "heit", "keit", "schaft", "ion", "t\u00e4t", "ei", "ie", "ik", "ur"})
        endings.push_back(accept(ending));
    const Fst feminine = compose(word, seq({capital, star(lower), any_of(endings)}));
    return {feminine, without(word, feminine)};
}

// "1" before a noun: "ein Apfel", "ein Jahr", "eine Stunde" by nouns.tsv, else by the noun's ending
// ("eine Birne"); never "eins". The noun stays a name.
Fst one_before_noun(const std::filesystem::path &source_folder) {
    std::vector<Fst> ein, eine;
    for (const auto &row : read_rows(data(source_folder, "nouns.tsv"))) {
        if (row.size() != 2 || (row[1] != "m" && row[1] != "n" && row[1] != "f"))
            throw std::runtime_error("nouns.tsv: expected a noun and m, n or f");
        (row[1] == "f" ? eine : ein).push_back(accept(row[0]));
    }
    const Fst closing = star(one_of(kClosing));
    auto agreeing = [&](std::string_view article, const Fst &nouns, std::string_view feature) {
        const Fst number =
            write_record("cardinal", seq({write_field("integer", cross("1", article)), features(feature)}));
        return seq({number, erase(plus(blank())), write_name_token(seq({nouns, closing}))});
    };
    const GuessedNouns guessed = guessed_nouns(source_folder);
    // A listed noun is cheaper than its guess.
    return any_of({agreeing("ein", any_of(ein), "masculine"), agreeing("eine", any_of(eine), "feminine"),
                   weighted(agreeing("ein", guessed.other, "masculine"), 0.01f),
                   weighted(agreeing("eine", guessed.feminine, "feminine"), 0.01f)});
}

// A four-digit year after a word that marks it ("im Jahr 1999", "seit 1990", "Sommer 1989"), read
// as a year: "neunzehnhundertneunundneunzig".
Fst year_after_marker(const Numbers &n) {
    std::vector<Fst> words;
    for (std::string word : {"Jahr", "Jahre", "Jahres", "anno", "seit", "um", "von", "bis", "ab", "Sommer", "Winter",
                             "Herbst", "Fr\u00fchjahr", "Fr\u00fchling", "Anfang", "Mitte", "Ende"}) {
        words.push_back(accept(word));
        if (std::islower(static_cast<unsigned char>(word[0]))) {
            word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
            words.push_back(accept(word));
        }
    }
    const Fst marker = seq({write_name_token(any_of(words)), erase(plus(blank()))});
    return seq({marker, write_record("cardinal", write_field("integer", year_words(n)))});
}

// The ordinal words of 1..999 with one ending, from one of ICU's ordinal tables.
Fst ordinal_words(const std::filesystem::path &source_folder, const char *table) {
    const GroupWords words = read_group_words(data(source_folder, table));
    return group_map([&](int v) { return words[static_cast<std::size_t>(v)]; }, false);
}

// "3." as an ordinal: "dritte", or "dritten" after a word that asks for the oblique form ("am 3.").
Fst ordinal_record(const Fst &words, std::string_view feature) {
    const Fst integer = write_field("integer", seq({words, erase(".")}));
    return write_record("ordinal", feature.empty() ? integer : seq({integer, features(feature)}));
}

Fst ordinals(const std::filesystem::path &source_folder) {
    const Fst plain = ordinal_record(ordinal_words(source_folder, "spellout-ordinal.tsv"), "");
    const Fst oblique =
        seq({oblique_context(), ordinal_record(ordinal_words(source_folder, "spellout-ordinal-n.tsv"), "n")});
    return any_of({plain, oblique});
}

// decimal: "3,14" drei Komma eins vier; "1.234,5"; "-0,5". The digits after the comma are read one by one.
Fst decimal(const Numbers &n) {
    const Fst integer = any_of({compose(number_digits(), n.positive), cross("0", "null")});
    const Fst fields = seq({optional(negative_field()), write_field("integer_part", integer), erase(","),
                            write_field("fractional_part", compose(digits(), n.spelled))});
    return write_record("decimal", fields);
}

// The name of a part: "Drittel", "Viertel", "Zwanzigstel", "Hundertstel", from the ordinal's stem.
std::string part_name(std::string ordinal) {
    if (ordinal.rfind("ein", 0) == 0 && (ordinal.rfind("einhundert", 0) == 0 || ordinal.rfind("eintausend", 0) == 0))
        ordinal.erase(0, 3);
    ordinal += "l"; // "dritte" -> "drittel"
    ordinal[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(ordinal[0])));
    return ordinal;
}

// The names of the parts "3" to "100" and "1000": "Drittel" ... "Hundertstel", "Tausendstel".
Fst part_names(const std::filesystem::path &source_folder) {
    const GroupWords ordinal = read_group_words(data(source_folder, "spellout-ordinal.tsv"));
    std::vector<StringMapRow> parts;
    for (int value = 3; value <= 100; ++value)
        parts.push_back({std::to_string(value), part_name(ordinal[static_cast<std::size_t>(value)]), 0.0f});
    parts.push_back({"1000", "Tausendstel", 0.0f});
    return string_map(parts);
}

// A numerator above one.
Fst many_parts(const Numbers &n) {
    return compose(seq({any_of({chars("[2-9]"), seq({nonzero_digit(), digits()})})}), n.positive);
}

// fraction: "1/2" ein halb, "3/2" drei Halbe, "1/3" ein Drittel, "3/4" drei Viertel, "2 1/2"
// zweieinhalb, "2 3/4" zwei und drei Viertel. Denominators 2 to 100 and 1000.
Fst fraction(const Numbers &n, const std::filesystem::path &source_folder) {
    const Fst part = part_names(source_folder);
    const Fst one = write_field("numerator", cross("1", "ein"));
    const Fst many = write_field("numerator", many_parts(n));
    const Fst slash = erase("/");
    const Fst halves = any_of({seq({one, slash, write_field("denominator", cross("2", "halb"))}),
                               seq({many, slash, write_field("denominator", cross("2", "Halbe"))})});
    const Fst parts_of = seq({any_of({one, many}), slash, write_field("denominator", part)});
    const Fst simple = any_of({halves, parts_of});
    const Fst number = seq({nonzero_digit(), star(digit())});
    const Fst half = seq({write_field("integer_part", compose(number, n.positive_compound)), erase(" 1/2"),
                          write_field("denominator", insert("einhalb"))});
    const Fst mixed = seq({write_field("integer_part", compose(number, n.positive)), erase(" "), parts_of});
    return write_record("fraction", seq({optional(negative_field()), any_of({simple, half, mixed})}));
}

} // namespace

FractionWords fraction_words(const Numbers &n, const std::filesystem::path &source_folder) {
    const Fst slash = cross("/", " ");
    const Fst parts_of = seq({any_of({cross("1", "ein"), many_parts(n)}), slash, part_names(source_folder)});
    const Fst number = seq({nonzero_digit(), star(digit())});
    const Fst simple = any_of({parts_of, seq({many_parts(n), cross("/2", " Halbe")})});
    const Fst mixed = any_of({seq({compose(number, n.positive_compound), cross(" 1/2", "einhalb")}),
                              seq({compose(number, n.positive), cross(" ", " und "), parts_of})});
    return {simple, mixed};
}

} // namespace classify

Fst build_classifier(const std::filesystem::path &source_folder) {
    using namespace classify;
    const Numbers numbers = build_numbers(source_folder);
    // Where two classes read the same words, the one listed first is cheaper.
    const Fst records = optimize(any_of(
        {weighted(money(numbers, source_folder), 0.10f), weighted(measure(numbers, source_folder), 0.11f),
         weighted(date(numbers, source_folder), 0.12f), weighted(time(numbers, source_folder), 0.13f),
         weighted(fraction(numbers, source_folder), 0.14f), weighted(electronic(numbers, source_folder), 0.15f),
         weighted(telephone(numbers), 0.16f), weighted(decimal(numbers), 0.18f), weighted(cardinal(numbers), 0.2f)}));
    // The noun after "1" carries its own closing marks; marks around words read in context cost
    // nothing, so "(Dr. Müller)" is read as "Dr. Müller" is.
    const Fst anywhere =
        any_of({with_marks(records, kOpening, kClosing),
                with_marks(weighted(year_after_marker(numbers), 0.12f), kOpening, kClosing),
                with_marks(weighted(one_before_noun(source_folder), 0.2f), kOpening, U""),
                with_marks(words_in_context(numbers, source_folder), kOpening, kClosing, kContextMarkCost)});
    const Fst ordinal = weighted(ordinals(source_folder), 0.17f);
    return token_sentence(anywhere, with_marks(ordinal, kOpening, kClosing));
}

} // namespace dictel::grammars::de

// The Spanish classifier. A token is a whitespace-separated word, or a number together with the noun
// after it when the noun's gender is known ("21 años", "1 casa"): the number then agrees with it.
// Class records hold spoken words; every other word is a `name` token, so every text is accepted.
// The README next to this file lists the reading conventions with one case each.
#include "SpanishGrammars.hpp"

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
#include <stdexcept>
#include <string>
#include <vector>

namespace dictel::grammars::es {

namespace classify {

namespace {

using en::classify::any_of;
using en::classify::chars;
using en::classify::digits;
using en::classify::nonzero_digit;
using en::classify::one_of;
using en::classify::read_rows;
using en::classify::Rows;
using en::classify::seq;

constexpr std::u32string_view kOpening = U"([{\"'`\u00bf\u00a1\u00ab";
constexpr std::u32string_view kClosing = U".,;:!?)]}\"'`\u2026\u00bb";

using Words = dictel::grammars::GroupWords;

} // namespace

std::filesystem::path data(const std::filesystem::path &source_folder, const char *name) {
    return source_folder / "es" / "data" / name;
}

std::string standalone(std::string words) {
    if (ends_with(words, "veintiún"))
        return words.substr(0, words.size() - std::string_view("veintiún").size()) + "veintiuno";
    if (words == "un" || ends_with(words, " un"))
        return words + "o";
    return words;
}

namespace {

Fst group_map(const Words &words, bool padded) {
    std::vector<StringMapRow> rows;
    for (int value = 1; value < 1000; ++value) {
        std::string input = std::to_string(value);
        if (padded)
            input = std::string(3 - input.size(), '0') + input;
        rows.push_back({input, words[static_cast<std::size_t>(value)], 0.0f});
    }
    return string_map(rows);
}

// A group of thousands: "mil" for one, else its words and "mil".
Fst thousands_map(const Words &words, bool padded) {
    std::vector<StringMapRow> rows;
    for (int value = 1; value < 1000; ++value) {
        std::string input = std::to_string(value);
        if (padded)
            input = std::string(3 - input.size(), '0') + input;
        rows.push_back({input, value == 1 ? "mil" : words[static_cast<std::size_t>(value)] + " mil", 0.0f});
    }
    return string_map(rows);
}

// The last three digits after higher groups: nothing for "000", else a blank and the words.
Fst padded_group(const Fst &map) {
    return any_of({erase("000"), seq({insert(" "), map})});
}

// Digits without a leading zero below one million: `last` speaks the last group, `thousands` the
// group before "mil".
Fst below_million(const Words &last, const Words &thousands) {
    return any_of(
        {group_map(last, false), seq({thousands_map(thousands, false), padded_group(group_map(last, true))})});
}

// Six digits after the millions ("000000" says nothing).
Fst below_million_padded(const Words &last, const Words &thousands) {
    return seq({padded_group(thousands_map(thousands, true)), padded_group(group_map(last, true))});
}

// Digits without a leading zero, up to twelve: millions are always masculine and apocopated
// ("veintiún millones"), the rest takes the forms given.
Fst positive_number(const GroupWords &groups, const Words &last, const Words &thousands) {
    const Fst many = compose(any_of({chars("[2-9]"), seq({nonzero_digit(), digits()})}),
                             below_million(groups.apocope, groups.apocope));
    const Fst millions = any_of({cross("1", "un millón"), seq({many, insert(" millones")})});
    return optimize(any_of({below_million(last, thousands), seq({millions, below_million_padded(last, thousands)})}));
}

Fst spelled_digits(const GroupWords &groups) {
    std::vector<StringMapRow> rows;
    for (int d = 0; d < 10; ++d)
        rows.push_back({std::to_string(d), groups.alone[static_cast<std::size_t>(d)], 0.0f});
    const Fst one = string_map(rows);
    return optimize(seq({one, star(seq({insert(" "), one}))}));
}

} // namespace

Fst grouped_thousands() {
    return any_of({digits_grouped_by("."), digits_grouped_by(","), grouped_by_blanks()});
}

Fst grouped_by_blanks() {
    return any_of({digits_grouped_by(" "), digits_grouped_by("\u00a0"), digits_grouped_by("\u202f")});
}

Fst negative_field() {
    return write_field("negative", cross(accept("-"), accept("true")));
}

Fst features(std::string_view value) {
    return write_field("morphosyntactic_features", insert(value));
}

Numbers build_numbers(const std::filesystem::path &source_folder) {
    Numbers n;
    GroupWords &g = n.groups;
    g.apocope = read_group_words(data(source_folder, "spellout-cardinal-masculine.tsv"));
    g.feminine = read_group_words(data(source_folder, "spellout-cardinal-feminine.tsv"));
    for (std::size_t i = 0; i < g.alone.size(); ++i)
        g.alone[i] = standalone(g.apocope[i]);
    n.alone = positive_number(g, g.alone, g.apocope);
    n.apocope = positive_number(g, g.apocope, g.apocope);
    n.feminine = positive_number(g, g.feminine, g.feminine);
    n.spelled = spelled_digits(g);
    return n;
}

namespace {

// The digits of a cardinal: plain or grouped; leading zeros and more than twelve digits are read
// digit by digit.
Fst cardinal_words(const Numbers &n, const Fst &positive) {
    const Fst value = compose(any_of({digits(), grouped_thousands()}), positive);
    const Fst code =
        compose(any_of({seq({accept("0"), digits()}), seq({repeat(digit(), 13), star(digit())})}), n.spelled);
    return any_of({value, cross("0", "cero"), code});
}

Fst cardinal_record(const Fst &words, std::string_view feature) {
    const Fst integer = write_field("integer", words);
    const Fst fields = seq({optional(negative_field()), integer});
    return write_record("cardinal", feature.empty() ? fields : seq({fields, features(feature)}));
}

Fst closing_marks() {
    return one_of(kClosing);
}

// A number and the noun after it, which it agrees with; the noun stays a name. A round number of
// millions takes "de" ("dos millones de personas").
Fst cardinal_before_noun(const Numbers &n, const std::filesystem::path &source_folder) {
    std::vector<Fst> masculine, feminine;
    for (const auto &row : read_rows(data(source_folder, "nouns.tsv"))) {
        if (row.size() != 2 || (row[1] != "m" && row[1] != "f"))
            throw std::runtime_error("nouns.tsv: expected a noun and m or f");
        (row[1] == "f" ? feminine : masculine).push_back(accept(row[0]));
    }
    const Fst group = seq({one_of(U"., \u00a0\u202f"), repeat(digit(), 3)});
    const Fst lead = seq({nonzero_digit(), optional(digit()), optional(digit())});
    const Fst below_million_input = any_of({seq({nonzero_digit(), repeat(optional(digit()), 5)}), seq({lead, group})});
    const Fst million_and_more_input = any_of({seq({nonzero_digit(), repeat(digit(), 6), repeat(optional(digit()), 5)}),
                                               seq({lead, group, group, optional(group)})});
    auto agreeing = [&](Gender gender, const std::vector<Fst> &nouns, std::string_view feature) {
        const Fst &positive = gender == Gender::feminine ? n.feminine : n.apocope;
        const Fst words = any_of({compose(below_million_input, cardinal_words(n, positive)),
                                  compose(million_and_more_input, amounts(n, gender).other)});
        const Fst noun = write_name_token(seq({any_of(nouns), star(closing_marks())}));
        return seq({cardinal_record(words, feature), erase(plus(accept(" "))), noun});
    };
    return any_of(
        {agreeing(Gender::masculine, masculine, "apocope"), agreeing(Gender::feminine, feminine, "feminine")});
}

// ordinal: "1.º" primero, "1.ª" primera, "1er" primer, "2.os" segundos, "2.as" segundas (1 to 999).
Fst ordinal(const std::filesystem::path &source_folder) {
    struct Form {
        const char *table;
        std::vector<const char *> markers;
        const char *feature;
    };
    const std::array<Form, 5> forms = {{
        {"spellout-ordinal-masculine.tsv", {"\u00ba", ".\u00ba", "o", ".o"}, "masculine"},
        {"spellout-ordinal-feminine.tsv", {"\u00aa", ".\u00aa", "a", ".a"}, "feminine"},
        {"spellout-ordinal-masculine-adjective.tsv", {"er", ".er"}, "apocope"},
        {"spellout-ordinal-masculine-plural.tsv", {"os", ".os", ".\u00ba\u02e2"}, "masculine plural"},
        {"spellout-ordinal-feminine-plural.tsv", {".as"}, "feminine plural"},
    }};
    const Words masculine = read_group_words(data(source_folder, forms[0].table));
    std::vector<Fst> readings;
    for (const Form &form : forms) {
        const Words words = read_group_words(data(source_folder, form.table));
        std::vector<StringMapRow> rows;
        for (int value = 1; value < 1000; ++value) {
            // "er" only where it differs: "primer", "tercer", "vigésimo primer".
            if (form.feature == std::string_view("apocope") && words[value] == masculine[value])
                continue;
            rows.push_back({std::to_string(value), words[static_cast<std::size_t>(value)], 0.0f});
        }
        std::vector<Fst> markers;
        for (const char *marker : form.markers)
            markers.push_back(erase(marker));
        readings.push_back(
            seq({write_field("integer", seq({string_map(rows), any_of(markers)})), features(form.feature)}));
    }
    return write_record("ordinal", any_of(readings));
}

} // namespace

Fst fractional_words(const Numbers &n) {
    const Fst zero = cross("0", "cero");
    const Fst zeros_spoken = seq({zero, star(seq({insert(" "), zero}))});
    const Fst short_rest = compose(seq({nonzero_digit(), optional(digit()), optional(digit())}), n.alone);
    const Fst long_rest = compose(seq({nonzero_digit(), repeat(digit(), 3), star(digit())}), n.spelled);
    const Fst rest = any_of({short_rest, long_rest});
    return optimize(any_of({zeros_spoken, rest, seq({zeros_spoken, insert(" "), rest})}));
}

Gender gender_of(std::string_view column, const std::filesystem::path &table) {
    if (column == "m")
        return Gender::masculine;
    if (column == "f")
        return Gender::feminine;
    if (column == "-")
        return Gender::none;
    throw std::runtime_error(table.filename().string() + ": a gender is m, f or -, not " + std::string(column));
}

Fst agreement_features(Gender gender) {
    switch (gender) {
    case Gender::masculine:
        return features("apocope");
    case Gender::feminine:
        return features("feminine");
    case Gender::none:
        break;
    }
    return accept("");
}

Amounts amounts(const Numbers &n, Gender gender) {
    const Fst &words = gender == Gender::feminine ? n.feminine : gender == Gender::masculine ? n.apocope : n.alone;
    const Fst value_input = any_of({seq({nonzero_digit(), star(digit())}), grouped_thousands()});
    const Fst below_million = seq({nonzero_digit(), repeat(optional(digit()), 5)});
    std::vector<Fst> six_not_all_zero;
    for (int zeros_before = 0; zeros_before < 6; ++zeros_before)
        six_not_all_zero.push_back(
            seq({repeat(accept("0"), zeros_before), nonzero_digit(), repeat(digit(), 5 - zeros_before)}));
    const Fst not_round = any_of({compose(below_million, any_of({chars("[2-9]"), seq({nonzero_digit(), digits()})})),
                                  seq({below_million, any_of(six_not_all_zero)})});
    const Fst round = seq({below_million, accept("000000")});
    Amounts a;
    a.one = compose(accept("1"), words);
    a.other = optimize(any_of({cross("0", "cero"), compose(compose(value_input, not_round), words),
                               seq({compose(compose(value_input, round), words), insert(" de")})}));
    return a;
}

namespace {

// decimal: "3,14" tres coma catorce, "3.14" tres punto catorce, "1.234,5", "1 234,5", "-0,5". A mark followed by
// exactly three digits after one to three digits groups thousands instead ("1.000" is a cardinal).
Fst decimal(const Numbers &n) {
    const Fst short_lead = seq({nonzero_digit(), optional(digit()), optional(digit())});
    const Fst long_lead = seq({nonzero_digit(), repeat(digit(), 3), star(digit())});
    const Fst not_three = any_of({seq({digit(), optional(digit())}), seq({repeat(digit(), 4), star(digit())})});
    const Fst fraction_any = fractional_words(n);
    const Fst fraction_not_three = compose(not_three, fraction_any);
    auto reading = [&](std::string_view mark, std::string_view other, std::string_view feature) {
        auto parts = [&](const Fst &integer, const Fst &fractional) {
            return seq({write_field("integer_part", integer), erase(mark), write_field("fractional_part", fractional)});
        };
        const Fst spoken = any_of(
            {parts(compose(short_lead, n.alone), fraction_not_three), parts(compose(long_lead, n.alone), fraction_any),
             parts(compose(any_of({digits_grouped_by(other), grouped_by_blanks()}), n.alone), fraction_any),
             parts(cross("0", "cero"), fraction_any)});
        const Fst fields = seq({optional(negative_field()), spoken});
        return feature.empty() ? fields : seq({fields, features(feature)});
    };
    return write_record("decimal", any_of({reading(",", ".", ""), reading(".", ",", "point")}));
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;)
        text.replace(at, from.size(), to);
    return text;
}

// A denominator from eleven on: the number and "avo", its last word losing an accent and a final
// "a", the "e" of "veinte" and the "o" of "ocho" ("treintavo", "veintavo", "dieciochavo"), and
// "uno" shortened to "un" ("veintiunavo").
std::string avo(std::string words) {
    words = replaced(replaced(words, "\u00e9", "e"), "\u00f3", "o");
    if (ends_with(words, "uno"))
        words.pop_back();
    else if (ends_with(words, "a") || ends_with(words, "veinte") || ends_with(words, "ocho"))
        words.pop_back();
    return words + "avo";
}

// fraction: "1/2" un medio, "3/4" tres cuartos, "5/12" cinco doceavos, "2 1/2" dos y medio. A
// denominator of one or above one hundred (but one thousand) is not a fraction. `as_words`: a
// fraction alone as its words, no record.
Fst fraction(const Numbers &n, bool as_words) {
    const std::array<const char *, 9> small = {"medio",        "tercio", "cuarto", "quinto",     "sexto",
                                               "s\u00e9ptimo", "octavo", "noveno", "d\u00e9cimo"};
    std::vector<StringMapRow> singular, plural;
    auto add = [&](int value, const std::string &words) {
        singular.push_back({std::to_string(value), words, 0.0f});
        plural.push_back({std::to_string(value), words + "s", 0.0f});
    };
    for (int value = 2; value <= 10; ++value)
        add(value, small[static_cast<std::size_t>(value - 2)]);
    for (int value = 11; value < 100; ++value)
        add(value, avo(n.groups.alone[static_cast<std::size_t>(value)]));
    add(100, "cent\u00e9simo");
    add(1000, "mil\u00e9simo");
    const Fst one_input = cross("1", "un");
    const Fst many_input = compose(seq({any_of({chars("[2-9]"), seq({nonzero_digit(), digits()})})}), n.apocope);
    if (as_words)
        return any_of({seq({one_input, cross("/", " "), string_map(singular)}),
                       seq({many_input, cross("/", " "), string_map(plural)})});
    const Fst one = write_field("numerator", one_input);
    const Fst many = write_field("numerator", many_input);
    const Fst slash = erase("/");
    const Fst simple = any_of({seq({one, slash, write_field("denominator", string_map(singular))}),
                               seq({many, slash, write_field("denominator", string_map(plural))})});
    const Fst half = seq({erase("1/2"), write_field("denominator", insert("medio"))});
    const Fst whole = write_field("integer_part", compose(seq({nonzero_digit(), star(digit())}), n.alone));
    const Fst mixed = seq({whole, erase(" "), any_of({half, simple})});
    return write_record("fraction", seq({optional(negative_field()), any_of({simple, mixed})}));
}

} // namespace

Fst fraction_words(const Numbers &n) {
    return fraction(n, true);
}

} // namespace classify

Fst build_classifier(const std::filesystem::path &source_folder) {
    using namespace classify;
    const Numbers numbers = build_numbers(source_folder);
    const Fst cardinal = cardinal_record(cardinal_words(numbers, numbers.alone), "");
    // Where two classes read the same words, the one listed first is cheaper.
    const Fst classes = optimize(
        any_of({weighted(money(numbers, source_folder), 0.10f), weighted(measure(numbers, source_folder), 0.11f),
                weighted(date(numbers, source_folder), 0.12f), weighted(time(numbers, source_folder), 0.13f),
                weighted(fraction(numbers, false), 0.14f), weighted(electronic(numbers, source_folder), 0.15f),
                weighted(telephone(numbers), 0.16f), weighted(ordinal(source_folder), 0.17f),
                weighted(decimal(numbers), 0.18f), weighted(cardinal, 0.2f)}));
    // The noun after an agreeing number carries its own closing marks.
    const Fst agreeing = weighted(cardinal_before_noun(numbers, source_folder), 0.2f);
    // "a. m." takes its dot where a word or a mark follows; at the end the dot is the full stop.
    const Fst dotted = weighted(time_ending_in_dot(numbers, source_folder), 0.129f);
    // Marks around words read in context cost next to nothing: "(Sr. García)" is read as "Sr. García" is.
    const Fst in_context = with_marks(words_in_context(numbers, source_folder), kOpening, kClosing, kContextMarkCost);
    const Fst dotted_then_marks = seq({with_marks(dotted, kOpening, U""), name_token(plus(closing_marks()), 0.3f)});
    return token_sentence(any_of({with_marks(classes, kOpening, kClosing), with_marks(agreeing, kOpening, U""),
                                  dotted_then_marks, in_context}),
                          with_marks(dotted, kOpening, U""));
}

} // namespace dictel::grammars::es

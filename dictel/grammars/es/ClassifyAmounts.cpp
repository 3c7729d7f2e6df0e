// Spanish amounts of money and measures: the number agrees with the currency or unit after it
// ("veintiún euros", "una libra", "veintiuna toneladas"); the tables give each noun's gender.
#include "ClassifyParts.hpp"

#include "en/ClassifyParts.hpp"
#include "shared/UnitKeys.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/NumberGroups.hpp"
#include "toolkit/StringMap.hpp"
#include "toolkit/Tags.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace dictel::grammars::es::classify {

namespace {

using en::classify::any_of;
using en::classify::chars;
using en::classify::digits;
using en::classify::nonzero_digit;
using en::classify::one_of;
using en::classify::read_rows;
using en::classify::seq;
using shared::key_then_units;

constexpr std::array<Gender, 3> kGenders = {Gender::masculine, Gender::feminine, Gender::none};

Fst mark() {
    return erase(one_of(U",."));
}

// A decimal amount: the whole part alone (below one million, its thousands set apart by a blank or
// not), the mark, then one digit or four and more (a mark before exactly three digits groups thousands). A point is recorded, a comma is the
// default. Every currency read before its amount holds a copy of this reader, so it stays small.
struct DecimalAmount {
    Fst whole;
    Fst fraction;

    explicit DecimalAmount(const Numbers &n)
        : whole(any_of({cross("0", "cero"), compose(seq({nonzero_digit(), repeat(optional(digit()), 5)}), n.alone),
                        compose(compose(seq({nonzero_digit(), optional(digit()), optional(digit()),
                                             one_of(U" \u00a0\u202f"), repeat(digit(), 3)}),
                                        grouped_by_blanks()),
                                n.alone)})),
          fraction(compose(any_of({digit(), seq({repeat(digit(), 4), star(digit())})}), fractional_words(n))) {}

    // The fields of the amount, then `after` (the unit or currency).
    Fst fields(const Fst &after) const {
        std::vector<Fst> forms;
        for (const bool point : {false, true})
            forms.push_back(seq({write_field("integer_part", whole), erase(point ? "." : ","),
                                 write_field("fractional_part", fraction), after,
                                 point ? features("point") : accept("")}));
        return any_of(forms);
    }
};

// Amounts in each gender, built once.
struct GenderedAmounts {
    std::array<Amounts, 3> by_gender;

    explicit GenderedAmounts(const Numbers &n)
        : by_gender{amounts(n, Gender::masculine), amounts(n, Gender::feminine), amounts(n, Gender::none)} {}

    const Amounts &operator[](Gender gender) const { return by_gender[static_cast<std::size_t>(gender)]; }
};

struct Currency {
    std::string key;
    Gender major, minor;
    std::string major_one, major_other, minor_one, minor_other;
};

std::vector<Currency> currencies(const std::filesystem::path &source_folder) {
    const std::filesystem::path table = data(source_folder, "currencies.tsv");
    std::vector<Currency> out;
    for (const auto &row : read_rows(table)) {
        if (row.size() != 7)
            throw std::runtime_error("currencies.tsv: expected seven columns");
        out.push_back({row[0], gender_of(row[1], table), gender_of(row[4], table), row[2], row[3], row[5], row[6]});
    }
    return out;
}

// Two digits after the mark, "01" to "99", in the minor unit's gender.
Fst cents(const Numbers &n, Gender gender, bool one) {
    const dictel::grammars::GroupWords &words = gender == Gender::feminine ? n.groups.feminine
                                                : gender == Gender::masculine ? n.groups.apocope
                                                                              : n.groups.alone;
    std::vector<StringMapRow> rows;
    for (int value = one ? 1 : 2; value <= (one ? 1 : 99); ++value)
        rows.push_back({(value < 10 ? "0" : "") + std::to_string(value), words[static_cast<std::size_t>(value)], 0.0f});
    return string_map(rows);
}

// The fields of one amount of `c`: the major unit, the minor unit after it or alone, or a decimal.
Fst amount_fields(const Numbers &n, const GenderedAmounts &a, const DecimalAmount &decimal, const Currency &c) {
    const Amounts &major = a[c.major];
    const Fst major_other = write_field("currency_maj", insert(c.major_other));
    const Fst major_part = any_of({seq({write_field("integer_part", major.one), write_field("currency_maj", insert(c.major_one))}),
                                   seq({write_field("integer_part", major.other), major_other})});
    const Fst minor_part = any_of({seq({write_field("fractional_part", cents(n, c.minor, true)),
                                        write_field("currency_min", insert(c.minor_one))}),
                                   seq({write_field("fractional_part", cents(n, c.minor, false)),
                                        write_field("currency_min", insert(c.minor_other))})});
    return any_of({major_part, seq({major_part, mark(), minor_part}), seq({major_part, mark(), erase("00")}),
                   seq({erase("0"), mark(), minor_part}), decimal.fields(major_other)});
}

} // namespace

// "2,50 €" dos euros con cincuenta céntimos, "$1" un dólar, "£21" veintiuna libras, "0,05 €" cinco
// céntimos, "2,5 €" dos coma cinco euros, "MXN 100", "2.000.000 €" dos millones de euros. The
// currency stands before or after the amount, with a blank between them or none.
Fst money(const Numbers &n, const std::filesystem::path &source_folder) {
    const GenderedAmounts a(n);
    const DecimalAmount decimal(n);
    std::vector<shared::CurrencyAmount> amounts;
    for (const Currency &c : currencies(source_folder))
        amounts.push_back({c.key, amount_fields(n, a, decimal, c)});
    return shared::money_record(amounts);
}

namespace {

struct Unit {
    std::string key;
    Gender gender;
    std::string singular, plural;
};

std::vector<Unit> units(const std::filesystem::path &source_folder) {
    const std::filesystem::path table = data(source_folder, "measure_units.tsv");
    std::vector<Unit> out;
    for (const auto &row : read_rows(table)) {
        if (row.size() != 4)
            throw std::runtime_error("measure_units.tsv: expected four columns");
        out.push_back({row[0], gender_of(row[1], table), row[2], row[3]});
    }
    return out;
}

// "por ciento", "kilómetros por hora": no part of a unit follows such a unit ("1 1/2 %" is no "uno por ciento y
// medio").
bool several_words(const Unit &unit) {
    return unit.singular.find(' ') != std::string::npos;
}

} // namespace

// "1 kg" un kilogramo, "21 km" veintiún kilómetros, "1 t" una tonelada, "-5 °C" menos cinco grados
// Celsius, "2,5 kg" dos coma cinco kilogramos, "50 %" cincuenta por ciento.
Fst measure(const Numbers &n, const std::filesystem::path &source_folder) {
    const std::vector<Unit> all = units(source_folder);
    const Fst sign = optional(negative_field());
    std::vector<Fst> forms;
    // A part up to tenths but a half (which agrees with its unit): alone before "de" its unit, and after
    // the unit of a mixed number ("dos kilómetros y tres cuartos"). Other parts are no measure, so that
    // "1 5/16 kg" is not read as one and a part of a kilogram apart.
    const Fst part_words = compose(without(proper_fractions_to_ten(), accept("1/2")), fraction_words(n));
    const Fst part = seq({insert("y "), part_words});
    for (const Gender gender : kGenders) {
        std::vector<Fst> singular, plural;
        for (const Unit &unit : all)
            if (unit.gender == gender) {
                singular.push_back(key_then_units(unit.key, unit.singular));
                plural.push_back(key_then_units(unit.key, unit.plural));
            }
        if (singular.empty())
            continue;
        const Amounts a = amounts(n, gender);
        const Fst features = agreement_features(gender);
        forms.push_back(seq({sign, write_field("integer", a.one), any_of(singular), features}));
        forms.push_back(seq({sign, write_field("integer", a.other), any_of(plural), features}));
        // "1/2 kg" medio kilogramo, "1 1/2 h" una hora y media, "2 1/3 kg" dos kilogramos y un tercio.
        const bool feminine = gender == Gender::feminine;
        std::vector<Fst> half_of_one, singular_half, plural_half, singular_part, plural_part;
        const std::string half = feminine ? " y media" : " y medio";
        for (const Unit &unit : all)
            if (unit.gender == gender && !several_words(unit)) {
                half_of_one.push_back(key_then_units(unit.key, unit.singular));
                singular_half.push_back(seq({erase(" 1/2"), key_then_units(unit.key, unit.singular + half)}));
                plural_half.push_back(seq({erase(" 1/2"), key_then_units(unit.key, unit.plural + half)}));
                const auto then_part = [&](const std::string &noun) {
                    return seq({write_field("units", insert(noun)), erase(" "), write_field("fractional_part", part),
                                shared::before_unit_key(unit.key), erase(unit.key)});
                };
                singular_part.push_back(then_part(unit.singular));
                plural_part.push_back(then_part(unit.plural));
            }
        forms.push_back(
            seq({sign, write_field("integer", cross("1/2", feminine ? "media" : "medio")), any_of(half_of_one)}));
        forms.push_back(seq({sign, write_field("integer", a.one), any_of(singular_half), features}));
        forms.push_back(seq({sign, write_field("integer", a.other), any_of(plural_half), features}));
        forms.push_back(seq({sign, write_field("integer", a.one), any_of(singular_part), features}));
        forms.push_back(seq({sign, write_field("integer", a.other), any_of(plural_part), features}));
    }
    // "3/4 kg" tres cuartos de kilogramo.
    std::vector<Fst> part_of;
    for (const Unit &unit : all)
        if (!several_words(unit))
            part_of.push_back(key_then_units(unit.key, "de " + unit.singular));
    forms.push_back(seq({sign, write_field("integer", part_words), any_of(part_of)}));
    std::vector<Fst> plural;
    for (const Unit &unit : all)
        plural.push_back(key_then_units(unit.key, unit.plural));
    forms.push_back(seq({sign, DecimalAmount(n).fields(any_of(plural))}));
    return write_record("measure", seq({optimize(any_of(forms)), write_order_marker()}));
}

} // namespace dictel::grammars::es::classify

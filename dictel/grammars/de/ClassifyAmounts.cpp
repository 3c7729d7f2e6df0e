// German amounts of money and measures: one is "ein" or "eine" as the currency or unit asks ("ein
// Euro", "eine Tonne"), other amounts end as before a noun ("einundzwanzig Euro", "einhundertein
// Euro"); the tables give each noun's gender and its singular and plural.
#include "ClassifyParts.hpp"

#include "en/ClassifyParts.hpp"
#include "shared/UnitKeys.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/StringMap.hpp"
#include "toolkit/Tags.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace dictel::grammars::de::classify {

namespace {

using en::classify::any_of;
using en::classify::chars;
using en::classify::nonzero_digit;
using en::classify::one_of;
using en::classify::read_rows;
using en::classify::seq;
using shared::key_then_units;

// "ein" before a masculine or neuter noun, "eine" before a feminine one.
std::string one_for(const std::string &gender, const std::filesystem::path &table) {
    if (gender == "m" || gender == "n")
        return "ein";
    if (gender == "f")
        return "eine";
    throw std::runtime_error(table.filename().string() + ": a gender is m, n or f, not " + gender);
}

// An amount other than one: "0", or digits without a leading zero, plain or grouped by dots.
Fst other_amount(const Numbers &n) {
    const Fst not_one = any_of({chars("[2-9]"), seq({nonzero_digit(), digit(), star(digit())}), digits_grouped_by(".")});
    return any_of({cross("0", "null"), compose(not_one, n.positive_compound)});
}

// A decimal amount: the whole part, the comma, the digits one by one; one digit or three and more,
// so that two digits after the comma stay the minor unit of money.
Fst decimal_fields(const Numbers &n, bool any_digits) {
    const Fst whole = any_of({cross("0", "null"), compose(number_digits(), n.positive)});
    const Fst digits_after = any_digits ? seq({digit(), star(digit())})
                                        : any_of({digit(), seq({repeat(digit(), 3), star(digit())})});
    return seq({write_field("integer_part", whole), erase(","),
                write_field("fractional_part", compose(digits_after, n.spelled))});
}

struct Currency {
    std::string key, major_one, major_many, minor_one, minor_many;
    std::string major_article, minor_article;
};

std::vector<Currency> currencies(const std::filesystem::path &source_folder) {
    const std::filesystem::path table = data(source_folder, "currencies.tsv");
    std::vector<Currency> out;
    for (const auto &row : read_rows(table)) {
        if (row.size() != 7)
            throw std::runtime_error("currencies.tsv: expected seven columns");
        out.push_back({row[0], row[2], row[3], row[5], row[6], one_for(row[1], table), one_for(row[4], table)});
    }
    return out;
}

// Two digits after the comma, "01" to "99", before the minor unit.
Fst cents(const Numbers &n, const std::string &one) {
    std::vector<StringMapRow> rows;
    for (int value = 1; value <= 99; ++value)
        rows.push_back({(value < 10 ? "0" : "") + std::to_string(value),
                        value == 1 ? one : n.compound[static_cast<std::size_t>(value)], 0.0f});
    return string_map(rows);
}

// The fields of one amount of `c`: the major unit, the minor unit after it or alone, or a decimal.
Fst amount_fields(const Numbers &n, const Fst &other, const Fst &decimal, const Currency &c) {
    const Fst major_many = write_field("currency_maj", insert(c.major_many));
    const Fst major = any_of({seq({write_field("integer_part", cross("1", c.major_article)),
                                   write_field("currency_maj", insert(c.major_one))}),
                              seq({write_field("integer_part", other), major_many})});
    const Fst minor_values = cents(n, c.minor_article);
    const Fst minor = any_of({seq({write_field("fractional_part", compose(accept("01"), minor_values)),
                                   write_field("currency_min", insert(c.minor_one))}),
                              seq({write_field("fractional_part", compose(without(repeat(digit(), 2), accept("01")), minor_values)),
                                   write_field("currency_min", insert(c.minor_many))})});
    const Fst comma = erase(",");
    // "2,-" and "2,--" are whole amounts.
    const Fst no_minor = any_of({erase(",00"), erase(",-"), erase(",--")});
    return any_of({major, seq({major, no_minor}), seq({major, comma, minor}), seq({erase("0"), comma, minor}),
                   seq({decimal, major_many})});
}

} // namespace

// "2,50 €" zwei Euro fünfzig Cent, "€ 1" ein Euro, "1,01 $" ein Dollar ein Cent, "0,50 €" fünfzig
// Cent, "2,5 €" zwei Komma fünf Euro, "EUR 1.000" eintausend Euro, "£1" ein Pfund. The currency
// stands before or after the amount, with a blank between them or none.
Fst money(const Numbers &n, const std::filesystem::path &source_folder) {
    const Fst other = other_amount(n);
    const Fst decimal = decimal_fields(n, false);
    std::vector<shared::CurrencyAmount> amounts;
    for (const Currency &c : currencies(source_folder))
        amounts.push_back({c.key, amount_fields(n, other, decimal, c)});
    return shared::money_record(amounts);
}

namespace {

struct Unit {
    std::string key, gender, singular, plural;
};

// "1/2" before a unit: "ein halber Meter", "ein halbes Kilogramm", "eine halbe Stunde".
std::string half_for(const std::string &gender) {
    return gender == "m" ? "ein halber" : gender == "n" ? "ein halbes" : "eine halbe";
}

std::vector<Unit> units(const std::filesystem::path &source_folder) {
    const std::filesystem::path table = data(source_folder, "measure_units.tsv");
    std::vector<Unit> out;
    for (const auto &row : read_rows(table)) {
        if (row.size() != 4)
            throw std::runtime_error("measure_units.tsv: expected four columns");
        one_for(row[1], table); // checks the gender
        out.push_back({row[0], row[1], row[2], row[3]});
    }
    return out;
}

} // namespace

// "1 kg" ein Kilogramm, "1 t" eine Tonne, "21 km" einundzwanzig Kilometer, "-5 °C" minus fünf Grad
// Celsius, "2,5 kg" zwei Komma fünf Kilogramm, "50 %" fünfzig Prozent.
Fst measure(const Numbers &n, const std::filesystem::path &source_folder) {
    const std::vector<Unit> all = units(source_folder);
    const Fst sign = optional(negative_field());
    const Fst other = other_amount(n);
    std::vector<Fst> one_ein, one_eine, singulars, many, halves;
    for (const Unit &unit : all) {
        const Fst singular = key_then_units(unit.key, unit.singular);
        (unit.gender == "f" ? one_eine : one_ein).push_back(singular);
        singulars.push_back(singular);
        many.push_back(key_then_units(unit.key, unit.plural));
        halves.push_back(seq({write_field("integer", cross("1/2", half_for(unit.gender))), singular}));
    }
    const Fst plural = any_of(many);
    // A fraction alone is a part of one unit ("drei Viertel Stunde"), a mixed number more than one
    // ("eineinhalb Stunden").
    const FractionWords fraction = fraction_words(n, source_folder);
    const Fst forms = any_of({seq({sign, write_field("integer", cross("1", "ein")), any_of(one_ein)}),
                              seq({sign, write_field("integer", cross("1", "eine")), any_of(one_eine)}),
                              seq({sign, write_field("integer", other), plural}),
                              seq({sign, decimal_fields(n, true), plural}), seq({sign, any_of(halves)}),
                              seq({sign, write_field("integer", fraction.simple), any_of(singulars)}),
                              seq({sign, write_field("integer", fraction.mixed), plural})});
    return write_record("measure", seq({optimize(forms), write_order_marker()}));
}

} // namespace dictel::grammars::de::classify

// The French classifier. A token is a whitespace-separated word, or a number whose groups of three
// digits are set apart by blanks ("21 000"). Class records hold spoken words; every other word is a
// `name` token, so every text is accepted. The hyphens of the number words are read as blanks
// ("vingt et un", "quatre vingts"). The README next to this file lists the reading conventions with
// one case each.
#include "FrenchGrammars.hpp"

#include "ClassifyParts.hpp"

#include "en/ClassifyParts.hpp"
#include "shared/Calendar.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/ContextWords.hpp"
#include "toolkit/NumberGroups.hpp"
#include "toolkit/StringMap.hpp"
#include "toolkit/Tags.hpp"
#include "toolkit/TextEnds.hpp"
#include "toolkit/TokenSentence.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

namespace dictel::grammars::fr {

namespace {

using en::classify::any_of;
using en::classify::chars;
using en::classify::digits;
using en::classify::nonzero_digit;
using en::classify::one_of;
using en::classify::read_rows;
using en::classify::seq;
using shared::calendar_values;
using shared::kDaysInMonth;
using shared::MonthName;

constexpr std::u32string_view kOpening = U"([{\"'`\u00ab\u2039\u201c";
constexpr std::u32string_view kClosing = U".,;:!?)]}\"'`\u2026\u00bb\u203a\u201d";

std::filesystem::path data(const std::filesystem::path &source_folder, const char *name) {
    return source_folder / "fr" / "data" / name;
}

// Words of a spell-out table with their hyphens read as blanks.
GroupWords table_words(const std::filesystem::path &path) {
    GroupWords words = read_group_words(path);
    for (std::string &w : words)
        std::replace(w.begin(), w.end(), '-', ' ');
    return words;
}

// Before "mille" and the scales "cents" and "vingts" lose their plural: "deux cent mille".
std::string before_scale(const std::string &words) {
    return ends_with(words, "cents") || ends_with(words, "vingts") ? words.substr(0, words.size() - 1) : words;
}

struct Numbers {
    GroupWords alone;      // "vingt et un", "quatre vingts", "deux cents"
    GroupWords feminine;   // "une", "vingt et une", before a feminine noun
    Fst positive;          // digits without a leading zero, up to twelve
    Fst positive_feminine; // the same, its last group before a feminine noun: "mille une"
    Fst spelled;           // digit by digit: "zéro zéro sept"
};

// 1..999999: "mille", "deux mille trois cents", "quatre vingt mille". The last group is read by `last`
// ("mille une" before a feminine noun), the thousands by `words`.
Fst below_million(const GroupWords &words, const GroupWords &last_words, bool padded) {
    const Fst last = group_map([&](int v) { return last_words[static_cast<std::size_t>(v)]; }, true);
    const Fst thousands = group_map(
        [&](int v) {
            return v == 1 ? std::string("mille") : before_scale(words[static_cast<std::size_t>(v)]) + " mille";
        },
        padded);
    const Fst with_thousands = seq({thousands, any_of({erase("000"), seq({insert(" "), last})})});
    if (padded)
        return any_of({seq({erase("000"), last}), with_thousands});
    return any_of({group_map([&](int v) { return last_words[static_cast<std::size_t>(v)]; }, false), with_thousands});
}

Numbers build_numbers(const std::filesystem::path &source_folder) {
    Numbers n;
    n.alone = table_words(data(source_folder, "spellout-cardinal-masculine.tsv"));
    n.feminine = table_words(data(source_folder, "spellout-cardinal-feminine.tsv"));
    const GroupWords &w = n.alone;
    const auto scale = [&](std::string_view one, std::string_view many) {
        return [&w, one = std::string(one), many = std::string(many)](int v) {
            return v == 1 ? one : before_scale(w[static_cast<std::size_t>(v)]) + " " + many;
        };
    };
    n.positive = scaled_number(below_million(w, w, false), below_million(w, w, true), scale("un million", "millions"),
                               scale("un milliard", "milliards"));
    n.positive_feminine = scaled_number(below_million(w, n.feminine, false), below_million(w, n.feminine, true),
                                        scale("un million", "millions"), scale("un milliard", "milliards"));
    std::vector<StringMapRow> rows;
    for (int d = 0; d < 10; ++d)
        rows.push_back({std::to_string(d), d == 0 ? "z\u00e9ro" : w[static_cast<std::size_t>(d)], 0.0f});
    const Fst one = string_map(rows);
    n.spelled = optimize(seq({one, star(seq({insert(" "), one}))}));
    return n;
}

// Plain digits or digits grouped by a blank, a no-break space, a narrow no-break space or a dot,
// without a leading zero.
Fst number_digits() {
    return any_of({seq({nonzero_digit(), star(digit())}), digits_grouped_by(" "), digits_grouped_by("\u00a0"),
                   digits_grouped_by("\u202f"), digits_grouped_by(".")});
}

// A group of a line's or a card's digits read in pairs, as "06 12 34 56 78" is read: "9123" quatre-vingt-onze
// vingt-trois.
Fst group_in_pairs(const Numbers &n) {
    const Fst led_by_zero = compose(seq({accept("0"), digit()}), n.spelled);
    const Fst pair = any_of({led_by_zero, compose(seq({nonzero_digit(), digit()}), n.positive)});
    const Fst three = any_of({compose(seq({nonzero_digit(), digit(), digit()}), n.positive),
                              compose(seq({accept("0"), digit(), digit()}), n.spelled)});
    return any_of({pair, three, seq({pair, insert(" "), pair})});
}

// "0" is "zéro"; a leading zero or more than twelve digits is read digit by digit.
// Groups of four digits name a line or a card ("9123 4567", "4111 1111 1111 1111"): each group read in
// pairs.
Fst groups_in_pairs(const Numbers &n) {
    const Fst group = group_in_pairs(n);
    // Years side by side stay years ("2024 2025").
    const Fst year = any_of({seq({accept("1"), repeat(digit(), 3)}), seq({accept("20"), repeat(digit(), 2)})});
    const Fst years = seq({year, plus(seq({accept(" "), year}))});
    return compose(without(groups_of_four_digits(), years), seq({group, plus(seq({accept(" "), group}))}));
}

Fst cardinal_words(const Numbers &n) {
    const Fst code =
        compose(any_of({seq({accept("0"), digits()}), seq({repeat(digit(), 13), star(digit())})}), n.spelled);
    return any_of({compose(number_digits(), n.positive), cross("0", "z\u00e9ro"), code, groups_in_pairs(n)});
}

Fst negative_field() {
    return write_field("negative", cross(accept("-"), accept("true")));
}

Fst features(std::string_view value) {
    return write_field("morphosyntactic_features", insert(value));
}

// Two groups of four digits that are both years, or a line's groups (`groups_after_telephone_word`), read
// in pairs as the number a label before them names ("Appelez le 1800 1234", "Téléphone : 867 418 8614").
Fst code_after_label(const Numbers &n) {
    const Fst group = group_in_pairs(n);
    return write_record("cardinal", write_field("integer", compose(groups_after_telephone_word(),
                                                                   seq({group, plus(seq({accept(" "), group}))}))));
}

Fst cardinal(const Numbers &n) {
    return write_record("cardinal", seq({optional(negative_field()), write_field("integer", cardinal_words(n))}));
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;)
        text.replace(at, from.size(), to);
    return text;
}

// Ordinal words of a table, read like the cardinals: "et" joins units to the tens 20 to 70 only, so
// the table's "quatre-vingt-et-unième" and "cent-et-unième" become "quatre vingt unième" and "cent
// unième", as "quatre vingt un" and "cent un".
GroupWords ordinal_words(const std::filesystem::path &path) {
    GroupWords words = table_words(path);
    for (std::string &w : words)
        w = replaced(replaced(w, "quatre vingt et ", "quatre vingt "), "cent et ", "cent ");
    return words;
}

// ordinal: "1er" premier, "1re"/"1ère" première, "1ers", "1res"; "2e"/"2ème"/"2è" deuxième, "2es"/"2èmes"
// deuxièmes (1 to 999).
Fst ordinal(const std::filesystem::path &source_folder) {
    struct Form {
        const char *table;
        std::vector<const char *> markers;
        bool first; // the form of 1 only, or of 2..999 only
        const char *feature;
    };
    const std::array<Form, 6> forms = {{
        {"spellout-ordinal-masculine.tsv", {"er"}, true, "masculine"},
        {"spellout-ordinal-feminine.tsv", {"re", "\u00e8re"}, true, "feminine"},
        {"spellout-ordinal-masculine-plural.tsv", {"ers"}, true, "masculine plural"},
        {"spellout-ordinal-feminine-plural.tsv", {"res", "\u00e8res"}, true, "feminine plural"},
        {"spellout-ordinal-masculine.tsv", {"e", "\u00e8me", "\u00e8"}, false, ""},
        {"spellout-ordinal-masculine-plural.tsv", {"es", "\u00e8mes"}, false, "plural"},
    }};
    std::vector<Fst> readings;
    for (const Form &form : forms) {
        const GroupWords words = ordinal_words(data(source_folder, form.table));
        std::vector<StringMapRow> rows;
        for (int value = form.first ? 1 : 2; value <= (form.first ? 1 : 999); ++value)
            rows.push_back({std::to_string(value), words[static_cast<std::size_t>(value)], 0.0f});
        std::vector<Fst> markers;
        for (const char *marker : form.markers)
            markers.push_back(erase(marker));
        const Fst integer = write_field("integer", seq({string_map(rows), any_of(markers)}));
        readings.push_back(*form.feature ? seq({integer, features(form.feature)}) : integer);
    }
    return write_record("ordinal", any_of(readings));
}

// The digits after the comma: leading zeros each "zéro", then up to three digits as a number, more
// digit by digit.
Fst fractional_words(const Numbers &n) {
    const Fst zero = cross("0", "z\u00e9ro");
    const Fst zeros_spoken = seq({zero, star(seq({insert(" "), zero}))});
    const Fst short_rest = compose(seq({nonzero_digit(), optional(digit()), optional(digit())}), n.positive);
    const Fst long_rest = compose(seq({nonzero_digit(), repeat(digit(), 3), star(digit())}), n.spelled);
    const Fst rest = any_of({short_rest, long_rest});
    return optimize(any_of({zeros_spoken, rest, seq({zeros_spoken, insert(" "), rest})}));
}

// decimal: "3,14" trois virgule quatorze, "1 234,5", "-0,5".
Fst decimal(const Numbers &n) {
    const Fst integer = any_of({compose(number_digits(), n.positive), cross("0", "z\u00e9ro")});
    return write_record("decimal", seq({optional(negative_field()), write_field("integer_part", integer), erase(","),
                                        write_field("fractional_part", fractional_words(n))}));
}

// fraction: "1/2" un demi, "1/3" un tiers, "3/4" trois quarts, "3/5" trois cinquièmes, "2 1/2" deux et
// demi, "2 3/4" deux et trois quarts. Denominators 2 to 100 and 1000. `as_words`: a fraction alone as
// its words, no record.
Fst fraction(const Numbers &n, const std::filesystem::path &source_folder, bool as_words) {
    const GroupWords ordinal = ordinal_words(data(source_folder, "spellout-ordinal-masculine.tsv"));
    std::vector<StringMapRow> singular, plural;
    auto add = [&](int value, const std::string &one, const std::string &many) {
        singular.push_back({std::to_string(value), one, 0.0f});
        plural.push_back({std::to_string(value), many, 0.0f});
    };
    add(2, "demi", "demis");
    add(3, "tiers", "tiers");
    add(4, "quart", "quarts");
    for (int value = 5; value <= 100; ++value)
        add(value, ordinal[static_cast<std::size_t>(value)], ordinal[static_cast<std::size_t>(value)] + "s");
    add(1000, "milli\u00e8me", "milli\u00e8mes");
    const Fst many_words = compose(any_of({chars("[2-9]"), seq({nonzero_digit(), digits()})}), n.positive);
    if (as_words)
        return any_of({seq({cross("1", "un"), cross("/", " "), string_map(singular)}),
                       seq({many_words, cross("/", " "), string_map(plural)})});
    const Fst one = write_field("numerator", cross("1", "un"));
    const Fst many = write_field("numerator", many_words);
    const Fst slash = erase("/");
    const Fst simple = any_of({seq({one, slash, write_field("denominator", string_map(singular))}),
                               seq({many, slash, write_field("denominator", string_map(plural))})});
    const Fst whole = write_field("integer_part", compose(seq({nonzero_digit(), star(digit())}), n.positive));
    const Fst half = seq({erase("1/2"), write_field("denominator", insert("demi"))});
    const Fst mixed = seq({whole, erase(" "), any_of({half, simple})});
    return write_record("fraction", seq({optional(negative_field()), any_of({simple, mixed})}));
}

// A month name in lower case or with a capital, spoken in lower case.
Fst month_name(const std::vector<MonthName> &names) {
    std::vector<Fst> forms;
    for (const MonthName &name : names) {
        forms.push_back(cross(accept(name.written), accept(name.spoken)));
        forms.push_back(cross(std::string(1, static_cast<char>(name.written[0] - 'a' + 'A')) + name.written.substr(1),
                              name.spoken));
    }
    return any_of(forms);
}

// The day of a date: "premier" for the first ("1", or "1er" before a month name), otherwise the
// number ("vingt et un").
Fst day_of(const Numbers &n, int last, bool before_name) {
    const Fst day = calendar_values(
        1, last, [&](int d) { return d == 1 ? std::string("premier") : n.alone[static_cast<std::size_t>(d)]; });
    return write_field("day", before_name ? any_of({day, cross("1er", "premier")}) : day);
}

// date: "21/03/2024", "21.03.2024", "21-03-2024" (one separator kind, a four-digit year), "1er janvier
// 2024", "21 mars", "mars 2024". The day must exist in its month; years are cardinals.
Fst date(const Numbers &n, const std::filesystem::path &source_folder) {
    const auto names = shared::read_month_names(data(source_folder, "months.tsv"));
    const Fst year = write_field("year", compose(seq({nonzero_digit(), repeat(digit(), 3)}), n.positive));
    const Fst blanks = erase(plus(accept(" ")));
    std::vector<Fst> numeric, worded, months;
    for (int month = 1; month <= 12; ++month) {
        const auto &month_rows = names[static_cast<std::size_t>(month - 1)];
        const int last = kDaysInMonth[static_cast<std::size_t>(month - 1)];
        const std::string spoken = month_rows[0].spoken;
        std::vector<StringMapRow> written_month;
        written_month.push_back({std::to_string(month), spoken, 0.0f});
        if (month < 10)
            written_month.push_back({"0" + std::to_string(month), spoken, 0.0f});
        const Fst month_number = write_field("month", string_map(written_month));
        for (const char *sign : {"/", ".", "-"})
            numeric.push_back(seq({day_of(n, last, false), erase(sign), month_number, erase(sign)}));
        const Fst name = write_field("month", month_name(month_rows));
        worded.push_back(seq({day_of(n, last, true), blanks, name}));
        months.push_back(name);
    }
    const Fst of_year = seq({blanks, year});
    const Fst fields = any_of({seq({optimize(any_of(numeric)), year}),
                               seq({optimize(any_of(worded)), optional(of_year)}), seq({any_of(months), of_year})});
    return write_record("date", seq({optimize(fields), write_order_marker()}));
}

// ---- agreement, money, measures and times ---------------------------------------------------

// A blank, a no-break space or a narrow no-break space, as French sets them before "%", "€" or "h".
Fst blank_kind() {
    return chars("[\\u0020\\u00A0\\u202F]");
}

// What stands between a number and its sign: blanks, or nothing.
Fst gap() {
    return erase(star(blank_kind()));
}

// A gender column of a table: "m" or "f".
bool is_feminine(const std::vector<std::string> &row, const std::filesystem::path &table) {
    if (row.size() < 2 || (row[1] != "m" && row[1] != "f"))
        throw std::runtime_error(table.filename().string() + ": a gender is m or f");
    return row[1] == "f";
}

// A number before a feminine noun of nouns.tsv takes the feminine in its last group: "vingt et une
// pommes", "une heure", "douze mille trois cent une voitures"; the noun stays a name. Grouped digits
// are one number here as anywhere else ("12 300 voitures").
Fst cardinal_before_feminine_noun(const Numbers &n, const std::filesystem::path &source_folder) {
    const std::filesystem::path table = data(source_folder, "nouns.tsv");
    std::vector<Fst> feminine;
    for (const auto &row : read_rows(table))
        if (is_feminine(row, table))
            feminine.push_back(accept(row[0]));
    const Fst number = write_record(
        "cardinal", seq({optional(negative_field()),
                         write_field("integer", compose(number_digits(), n.positive_feminine)), features("feminine")}));
    const Fst noun = write_name_token(seq({any_of(feminine), star(one_of(kClosing))}));
    return seq({number, erase(plus(blank_kind())), noun});
}

// One and more of a noun: "un euro", "vingt et une minutes", "deux euros".
struct Counted {
    std::string one, many;
    bool feminine;
};

// A whole amount of `what`: the words of the number in the field `field`, the noun's form in `unit`.
Fst counted_amount(const Numbers &n, const Counted &what, std::string_view field, std::string_view unit) {
    // Zero takes the singular too: "zéro euro".
    const Fst one =
        seq({write_field(field, any_of({cross("1", what.feminine ? "une" : "un"), cross("0", "z\u00e9ro")})),
             write_field(unit, insert(what.one))});
    const Fst not_one = compose(number_digits(), without(plus(digit()), accept("1")));
    const Fst words = compose(not_one, n.positive);
    const Fst many_words = what.feminine ? compose(not_one, n.positive_feminine) : words;
    const Fst many = seq({write_field(field, many_words), write_field(unit, insert(what.many))});
    return any_of({one, many});
}

// "12,75 €" douze euros soixante quinze, "12,5 €" douze euros cinquante, "1 €" un euro, "0,50 €"
// cinquante centimes, "€ 12" douze euros, "12 $" douze dollars: the sign before or after the amount.
Fst money(const Numbers &n) {
    struct Currency {
        const char *sign;
        Counted major, minor;
    };
    const std::vector<Currency> currencies = {{"\u20ac", {"euro", "euros", false}, {"centime", "centimes", false}},
                                              {"$", {"dollar", "dollars", false}, {"cent", "cents", false}},
                                              {"\u00a3", {"livre", "livres", true}, {"penny", "pence", false}}};
    std::vector<StringMapRow> cent_rows;
    for (int value = 1; value <= 99; ++value) {
        const std::string spoken = n.alone[static_cast<std::size_t>(value)];
        cent_rows.push_back({(value < 10 ? "0" : "") + std::to_string(value), spoken, 0.0f});
        if (value % 10 == 0)
            cent_rows.push_back({std::to_string(value / 10), spoken, 0.0f});
    }
    const Fst cents = write_field("fractional_part", string_map(cent_rows));
    const Fst comma = erase(",");
    std::vector<Fst> forms;
    for (const Currency &c : currencies) {
        const Fst major = counted_amount(n, c.major, "integer_part", "currency_maj");
        const Fst minor_alone =
            seq({erase("0,"),
                 any_of({seq({write_field("fractional_part", cross("01", "un")),
                              write_field("currency_min", insert(c.minor.one))}),
                         seq({compose(without(repeat(digit(), 2), any_of({accept("00"), accept("01")})), cents),
                              write_field("currency_min", insert(c.minor.many))})})});
        const Fst fields = any_of({major, seq({major, erase(",00")}), seq({major, comma, cents}), minor_alone});
        forms.push_back(seq({fields, gap(), erase(c.sign)}));
        forms.push_back(seq({erase(c.sign), gap(), fields}));
    }
    return write_record("money", seq({any_of(forms), write_order_marker()}));
}

// "12 %" douze pour cent, "-5 °C" moins cinq degrés Celsius, "1,5 km" un virgule cinq kilomètre,
// "21 min" vingt et une minutes. One-letter units need a blank before them ("5 m", not "5m").
Fst measure(const Numbers &n, const std::filesystem::path &source_folder) {
    const std::filesystem::path table = data(source_folder, "measure_units.tsv");
    std::vector<Fst> forms;
    const Fst whole_below_two = any_of({cross("0", "z\u00e9ro"), cross("1", "un")});
    const Fst whole_two_on =
        compose(compose(number_digits(), without(plus(digit()), any_of({accept("0"), accept("1")}))), n.positive);
    // A part up to tenths but a half (which agrees with its unit): alone before "de" its unit, and after
    // the unit of a mixed number ("deux kilomètres et trois quarts"). Other parts are no measure, so that
    // "1 5/16 kg" is not read as one and a part of a kilogram apart.
    const Fst part_words =
        compose(without(proper_fractions_to_ten(), accept("1/2")), fraction(n, source_folder, true));
    auto decimal_amount = [&](const Fst &whole) {
        return seq(
            {write_field("integer_part", whole), erase(","), write_field("fractional_part", fractional_words(n))});
    };
    for (const auto &row : read_rows(table)) {
        if (row.size() != 4)
            throw std::runtime_error("measure_units.tsv: expected four columns");
        const std::string &key = row[0];
        const bool one_letter = key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0]));
        const Fst before = one_letter ? erase(plus(blank_kind())) : gap();
        const Fst unit = erase(key);
        const Counted what{row[2], row[3], is_feminine(row, table)};
        const Fst singular = write_field("units", insert(row[2]));
        const Fst plural = write_field("units", insert(row[3]));
        forms.push_back(seq({counted_amount(n, what, "integer", "units"), before, unit}));
        forms.push_back(seq({decimal_amount(whole_below_two), before, unit, singular}));
        forms.push_back(seq({decimal_amount(whole_two_on), before, unit, plural}));
        // "1/2 h" une demi heure, "1 1/2 kg" un kilogramme et demi, "3/4 l" trois quarts de litre, "2 1/3
        // km" deux kilomètres et un tiers; a
        // unit of several words ("pour cent", "degré Celsius") takes no part after it.
        if (what.one.find(' ') != std::string::npos)
            continue;
        const std::string half = what.feminine ? "demie" : "demi";
        forms.push_back(seq({write_field("integer", cross("1/2", what.feminine ? "une demi" : "un demi")), before,
                             unit, singular}));
        const Counted and_half{what.one + " et " + half, what.many + " et " + half, what.feminine};
        forms.push_back(seq({counted_amount(n, and_half, "integer", "units"), erase(" 1/2"), before, unit}));
        forms.push_back(seq({counted_amount(n, what, "integer", "units"), erase(" "),
                             write_field("fractional_part", seq({insert("et "), part_words})), before, unit}));
        const bool elided =
            std::string("aeiouh").find(what.one[0]) != std::string::npos || what.one.rfind("\u00e9", 0) == 0;
        forms.push_back(seq({write_field("integer", part_words), before, unit,
                             write_field("units", insert((elided ? "d'" : "de ") + what.one))}));
    }
    return write_record("measure", seq({optional(negative_field()), optimize(any_of(forms)), write_order_marker()}));
}

// "14h30", "14 h 30", "14:30" quatorze heures trente, "1h" une heure, "21h05" vingt et une heures
// cinq, "0h15" zéro heure quinze: hours and minutes agree with the feminine "heure" and "minute".
Fst time(const Numbers &n) {
    const Fst hours =
        write_field("hours", calendar_values(0, 23, [&](int h) {
                        return h == 0 ? std::string("z\u00e9ro heure")
                                      : n.feminine[static_cast<std::size_t>(h)] + (h == 1 ? " heure" : " heures");
                    }));
    const Fst minutes =
        write_field("minutes", calendar_values(
                                   1, 59, [&](int m) { return n.feminine[static_cast<std::size_t>(m)]; }, true));
    const Fst h = seq({gap(), erase("h"), gap()});
    const Fst with_h = seq({hours, h, optional(any_of({erase("00"), minutes}))});
    const Fst with_colon = seq({hours, erase(":"), any_of({erase("00"), minutes})});
    return write_record("time", seq({any_of({with_h, with_colon}), write_order_marker()}));
}

} // namespace

Fst build_classifier(const std::filesystem::path &source_folder) {
    const Numbers numbers = build_numbers(source_folder);
    // Where two classes read the same words, the one listed first is cheaper.
    const Fst records =
        optimize(any_of({weighted(money(numbers), 0.10f), weighted(measure(numbers, source_folder), 0.11f),
                         weighted(date(numbers, source_folder), 0.12f), weighted(time(numbers), 0.13f),
                         weighted(fraction(numbers, source_folder, false), 0.14f), weighted(ordinal(source_folder), 0.17f),
                         weighted(decimal(numbers), 0.18f), weighted(cardinal(numbers), 0.2f)}));
    // The noun after an agreeing number carries its own closing marks.
    const Fst agreeing = weighted(cardinal_before_feminine_noun(numbers, source_folder), 0.2f);
    // Marks around words read in context cost next to nothing: "(M. Dupont)" is read as "M. Dupont" is.
    const Fst in_context = words_in_context(
        numbers.alone, ordinal_words(data(source_folder, "spellout-ordinal-masculine.tsv")), code_after_label(numbers));
    return token_sentence(any_of({with_marks(records, kOpening, kClosing), with_marks(agreeing, kOpening, U""),
                                  with_marks(in_context, kOpening, kClosing, kContextMarkCost)}),
                          Fst());
}

} // namespace dictel::grammars::fr

// English measures, telephone numbers and electronic addresses.
#include "ClassifyParts.hpp"

#include "shared/UnitKeys.hpp"
#include "shared/WebAddresses.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/NumberGroups.hpp"
#include "toolkit/StringMap.hpp"
#include "toolkit/Tags.hpp"

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace dictel::grammars::en::classify {

namespace {

using shared::before_unit_key;
using shared::lower_letter;

// ---- measure -----------------------------------------------------------------------------------

struct Unit {
    std::string key;
    std::string singular;
    std::string plural;
};

std::vector<Unit> units(const std::filesystem::path &source_folder) {
    std::vector<Unit> out;
    for (const auto &row : read_rows(data(source_folder, "measure_units.tsv")))
        out.push_back({row.at(0), row.at(1), row.at(2)});
    return out;
}

struct Quantities {
    Fst one;    // fields of a quantity of one: "1", "-1", "01"
    Fst other;  // fields of every other quantity ("2", "1.0", "-3.5", "1,000")
    Fst scaled; // "5 million": integer and quantity fields
};

Quantities quantities(const Numbers &n) {
    // Only a sign touching its number is a minus: a dash set apart by blanks is the text's own ("- 2 kg
    // flour", "Welcome - 5 min").
    const Fst negative = write_field("negative", cross(accept("-"), accept("true")));
    const Fst integer_input = digits_maybe_grouped();
    const Fst one_input = seq({zeros(), accept("1")});
    const Fst integer = write_field("integer", compose(integer_input, n.with_and));
    const Fst one = write_field("integer", cross(one_input, accept("one")));
    // Thousands apart by blanks are one number, as a cardinal reads them ("2 500 m").
    const Fst blank_grouped = weighted(compose(digits_grouped_by_blanks(), n.with_and), -0.001f);
    const Fst other_integer = write_field(
        "integer", any_of({compose(compose(without(integer_input, one_input), integer_input), n.with_and), blank_grouped}));
    const Fst integer_part =
        write_field("integer_part", any_of({compose(integer_input, n.with_and), cross(accept(""), accept("zero"))}));
    const Fst fractional_part = seq({erase("."), write_field("fractional_part", compose(digits(), n.spelled))});
    Quantities q;
    q.one = seq({optional(negative), one});
    q.other = seq({optional(negative), any_of({other_integer, seq({integer_part, fractional_part})})});
    std::vector<Fst> scales;
    for (const char *scale : {"thousand", "million", "billion", "trillion"})
        scales.push_back(cross(any_case(scale), accept(scale)));
    q.scaled = seq({integer, erase(" "), write_field("quantity", any_of(scales))});
    return q;
}

Fst unit_field(const std::string &words) {
    return write_field("units", insert(words));
}

// A unit key that is also an English word ("in": "1 in 4 adults", "born in 1985 in Paris") is a
// unit only written against its number ("12in").
bool is_english_word(const std::string &key) {
    return key == "in";
}

Fst gap_before(const std::string &key) {
    return is_english_word(key) ? accept("") : before_unit_key(key);
}

// "1.5x", "3.5-star": a decimal and a suffix spoken as written.
Fst decimal_with_suffix(const Numbers &n) {
    const Fst integer_part = write_field("integer_part", compose(digits_maybe_grouped(), n.with_and));
    const Fst fractional_part = seq({erase("."), write_field("fractional_part", compose(digits(), n.spelled))});
    const Fst suffix = any_of({cross(chars("[xX]"), accept("x")), seq({erase("-"), plus(ascii_letter())})});
    return seq({integer_part, fractional_part, write_field("units", suffix)});
}

// "10x20 m2": two sides and a unit of area or volume.
Fst dimension(const Numbers &n, const std::filesystem::path &source_folder) {
    std::vector<Fst> spoken_units;
    for (const auto &row : read_rows(data(source_folder, "dimension_units.tsv")))
        spoken_units.push_back(cross(accept(row.at(0)), accept(row.at(1))));
    const Fst side = compose(digits(), n.with_and);
    const Fst sides = write_field("integer", seq({side, cross(chars("[xX]"), accept(" by ")), side}));
    return seq({sides, erase(" "), write_field("units", any_of(spoken_units))});
}

} // namespace

// "5 km", "-1 kg", "2.5 GB", "5 million km", "20°C", "50%", "60 mi/hr", "3/s", "10x20 m2", "1.5x".
Fst measure(const Numbers &n, const std::filesystem::path &source_folder) {
    const Quantities q = quantities(n);
    const std::vector<Unit> all_units = units(source_folder);
    std::vector<Fst> with_key;      // a quantity and its unit
    std::vector<Fst> keys_singular; // "/unit" spoken "per unit"
    std::vector<Fst> units_singular, units_plural;
    for (const Unit &unit : all_units) {
        const Fst key = erase(unit.key);
        const Fst gap = gap_before(unit.key);
        with_key.push_back(seq({q.one, gap, key, unit_field(unit.singular)}));
        with_key.push_back(seq({q.other, gap, key, unit_field(unit.plural)}));
        if (!is_english_word(unit.key))
            with_key.push_back(seq({q.scaled, erase(plus(accept(" "))), key, unit_field(unit.plural)}));
        keys_singular.push_back(cross(accept(unit.key), accept(unit.singular)));
        units_singular.push_back(seq({gap, key, unit_field(unit.singular)}));
        units_plural.push_back(seq({gap, key, unit_field(unit.plural)}));
    }
    // "1/2 tsp" one half teaspoon, "1 1/2 tbsp" one and a half tablespoons: a fraction alone is a part of
    // one unit, a mixed number more than one. The units follow one copy of each reading.
    const FractionReadings fraction = fraction_readings(n, true);
    // "1 / 2 kg": the slash set apart still makes a part of the unit.
    const Fst slash_apart = seq({plus(digit()), erase(" "), accept("/"), erase(" "), plus(digit())});
    with_key.push_back(seq({write_field("integer", any_of({fraction.simple, compose(slash_apart, fraction.simple)})),
                            any_of(units_singular)}));
    with_key.push_back(seq({write_field("integer", fraction.mixed), any_of(units_plural)}));
    const Fst per = seq({erase("/"), insert("per "), any_of(keys_singular)});
    // "60 mi/hr": the measure's units and the unit it is per.
    std::vector<Fst> measure_per;
    for (const Unit &unit : all_units) {
        if (unit.key.find('/') != std::string::npos)
            continue; // "5 m/s/ft" is read at its first slash, where "s/ft" is no unit
        const Fst key = erase(unit.key);
        const Fst gap = gap_before(unit.key);
        measure_per.push_back(seq({q.one, gap, key, write_field("units", seq({insert(unit.singular + " "), per}))}));
        measure_per.push_back(seq({q.other, gap, key, write_field("units", seq({insert(unit.plural + " "), per}))}));
        if (!is_english_word(unit.key))
            measure_per.push_back(seq({q.scaled, erase(plus(accept(" "))), key,
                                       write_field("units", seq({insert(unit.plural + " "), per}))}));
    }
    const Fst number_per =
        seq({write_field("integer", compose(digits_maybe_grouped(), n.with_and)), write_field("units", per)});
    const Fst forms = any_of({weighted(decimal_with_suffix(n), -0.003f), weighted(dimension(n, source_folder), -0.002f),
                              weighted(any_of(with_key), -0.001f), any_of(measure_per), number_per});
    return write_record("measure", seq({forms, write_order_marker()}));
}

// ---- telephone ---------------------------------------------------------------------------------

namespace {

// A first group of `size` digits, or of any size when `size` is 0, bare or in brackets as an area code.
Fst first_group(int size) {
    const Fst digits_of_group = size > 0 ? repeat(digit(), size) : plus(digit());
    return any_of({digits_of_group, seq({accept("("), digits_of_group, accept(")"), star(one_of(U" -."))})});
}

// Groups of the given sizes with any separators between them: "555 123-4567", "(555) 123 4567".
Fst groups_sized(std::initializer_list<int> sizes) {
    const Fst gap = plus(one_of(U" -."));
    std::vector<Fst> parts;
    for (const int size : sizes)
        parts.push_back(parts.empty() ? first_group(size) : seq({gap, repeat(digit(), size)}));
    return seq(parts);
}

// The digit groups a telephone number may be written in. Without a blank: any groups apart by dashes or
// points, and a bracketed area code ("555-0100-22", "(555)123-4567"). With a blank: after a "+" any way;
// a first group with the trunk's leading zero (030 1234567, 020 7946 0958); else only a telephone's own
// shape: 555 1234, 555 123 4567, 1 800 555 1212, (555) 1234567, groups of four. Other groups apart by blanks are a
// list of numbers ("Rooms 101 102 103", "1990 2000 2010"), also after a telephone number
// ("555-123-4567 7 14 21").
Fst telephone_shape() {
    const Fst marks = plus(one_of(U"-."));
    const Fst without_blank =
        seq({first_group(0), star(one_of(U"-.")), plus(digit()), star(seq({marks, plus(digit())}))});
    const Fst trunk = seq({accept("0"), digit(), star(digit())});
    const Fst with_trunk = seq(
        {any_of({trunk, seq({accept("("), trunk, accept(")")})}), plus(seq({plus(one_of(U" -.")), plus(digit())}))});
    const Fst with_country = seq({accept("+"), star(one_of(U"0123456789 ()-."))});
    const Fst bracketed_seven =
        seq({accept("("), repeat(digit(), 3), accept(")"), star(accept(" ")), repeat(digit(), 7)});
    // Digits with one point between them are a decimal ("12345.67").
    const Fst decimal = seq({digits(), accept("."), digits()});
    return without(any_of({without_blank, with_trunk, with_country, bracketed_seven, groups_sized({3, 4}),
                           groups_sized({3, 3, 4}), groups_sized({1, 3, 3, 4}), groups_of_four_digits()}),
                   decimal);
}

} // namespace

// "+1 555 123 4567", "(555) 123-4567", "555.123.4567": seven digits or more in groups, each spoken
// digit by digit, the groups apart by commas (also groups of four: "9123 4567", "4111 1111 1111 1111"); an
// area code keeps its brackets ("(five five five) one
// two three, four five six seven"), and a bracket around the whole number is a token of its own;
// "1-800-CALL-NOW": numbers and capital words.
Fst code_after_label(const Numbers &n) {
    const Fst group = compose(digits(), n.spelled);
    const Fst groups = seq({group, cross(accept(" "), accept(", ")), group});
    return write_record("telephone",
                        seq({write_field("number_part", compose(years_side_by_side(), groups)), write_order_marker()}));
}

Fst line_joined_by_a_point(const Numbers &n) {
    const Fst group = compose(digits(), n.spelled);
    const Fst shapes = seq({any_of({repeat(digit(), 3), repeat(digit(), 4)}), accept("."), repeat(digit(), 4)});
    const Fst groups = seq({group, cross(accept("."), accept(", ")), group});
    return write_record("telephone", seq({write_field("number_part", compose(shapes, groups)), write_order_marker()}));
}

Fst telephone(const Numbers &n) {
    const Fst between = plus(one_of(U" -."));
    const Fst group = compose(digits(), n.spelled);
    const Fst next_group = seq({cross(between, accept(", ")), group});
    const Fst area_code = seq({accept("("), group, accept(")"), cross(star(one_of(U" -.")), accept(" "))});
    const Fst number_part = write_field("number_part", seq({optional(area_code), group, star(next_group)}));
    const Fst country = seq({erase("+"), star(erase(" ")), write_field("country_code", seq({insert("plus "), group}))});
    const Fst with_country = seq({country, optional(seq({erase(between), number_part}))});
    const Fst alphabet = one_of(U"0123456789 ()-.+");
    const Fst allowed = at_least(alphabet, digit(), 7);
    const Fst has_separator = at_least(alphabet, one_of(U" ()-."), 1);
    const Fst groups =
        compose(compose(compose(allowed, has_separator), telephone_shape()), any_of({number_part, with_country}));

    // Letter words: at least three parts between dashes, numbers and capital words, both kinds.
    const Fst number = n.plain;
    const Fst capitals = plus(chars("[A-Z]"));
    const Fst part_then = any_of({seq({number, insert(",")}), capitals});
    const Fst last = any_of({number, capitals});
    const Fst dash = cross(accept("-"), accept(" "));
    const Fst words = seq({part_then, dash, part_then, dash, star(seq({part_then, dash})), last});
    const Fst word_alphabet = chars("[0-9A-Z\\-]");
    const Fst both = compose(at_least(word_alphabet, digit(), 1), at_least(word_alphabet, chars("[A-Z]"), 1));
    const Fst letter_words = write_field("number_part", compose(both, words));
    return write_record("telephone", seq({any_of({weighted(letter_words, -0.001f), groups}), write_order_marker()}));
}

// ---- electronic --------------------------------------------------------------------------------

namespace {

struct AddressWords {
    std::map<std::string, std::set<std::string>> kinds; // kind -> words
    std::vector<std::string> brands;
    std::vector<std::pair<std::string, std::string>> protocols;
};

AddressWords address_words(const std::filesystem::path &source_folder) {
    AddressWords words;
    for (const auto &row : read_rows(data(source_folder, "electronic_words.tsv")))
        words.kinds[row.at(1)].insert(row.at(0));
    for (const auto &row : read_rows(data(source_folder, "brands.tsv")))
        words.brands.push_back(row.at(0));
    for (const auto &row : read_rows(data(source_folder, "protocols.tsv")))
        words.protocols.emplace_back(row.at(0), row.at(1));
    return words;
}

std::string upper(std::string word) {
    for (char &c : word)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return word;
}

Fst upper_letter() {
    std::vector<StringMapRow> rows;
    for (char c = 'a'; c <= 'z'; ++c) {
        const std::string capital(1, static_cast<char>(c - 'a' + 'A'));
        rows.push_back({std::string(1, c), capital, 0.0f});
        rows.push_back({capital, capital, 0.0f});
    }
    return string_map(rows);
}

Fst words_of(const std::set<std::string> &words, bool in_capitals) {
    std::vector<Fst> out;
    for (const std::string &word : words)
        out.push_back(cross(any_case(word), accept(in_capitals ? upper(word) : word)));
    return any_of(out);
}

// A run of letters as an address speaks it. Rules that name words win over the general ones by
// small bonuses, in the order: a label cut into known words, "jpg", protocol words, brands,
// country labels, generic top-level labels; otherwise lower case (capitals for an unknown
// top-level label of a rich address).
Fst letter_run(const AddressWords &w, bool rich, bool top_level) {
    const std::set<std::string> brands(w.brands.begin(), w.brands.end());
    std::vector<Fst> rules;
    if (rich && !top_level) {
        std::vector<Fst> pieces;
        for (const std::string &word : w.kinds.at("known"))
            pieces.push_back(cross(any_case(word), accept(brands.count(word) ? upper(word) : word)));
        const Fst piece = any_of(pieces);
        rules.push_back(weighted(seq({piece, plus(seq({insert(" "), piece}))}), -0.007f));
    }
    rules.push_back(weighted(cross(any_case("jpg"), accept("jpeg")), -0.006f));
    rules.push_back(weighted(words_of(w.kinds.at("protocol"), true), -0.005f));
    if (rich)
        rules.push_back(weighted(words_of(brands, true), -0.004f));
    rules.push_back(weighted(words_of(w.kinds.at("cctld"), rich || top_level), -0.003f));
    if (top_level)
        rules.push_back(weighted(words_of(w.kinds.at("gtld"), false), -0.002f));
    // Letters beyond ASCII ("josé", "münchen") are part of the run as written.
    const Fst other_letter = characters("[[:L:]-[a-zA-Z]]");
    rules.push_back(plus(any_of({rich && top_level ? upper_letter() : lower_letter(), other_letter})));
    return any_of(rules);
}

// A label holding other characters than letters: runs of letters, digits spoken one by one and the
// symbols & + - _ ~ by name, a blank between them; any other character is kept as written.
Fst mixed_label(const Fst &run, const Fst &other) {
    std::vector<StringMapRow> rows = {{"&", "ampersand", 0.0f},
                                      {"+", "plus", 0.0f},
                                      {"-", "dash", 0.0f},
                                      {"_", "underscore", 0.0f},
                                      {"~", "tilde", 0.0f}};
    const std::array<const char *, 10> digit_names = {"zero", "one", "two",   "three", "four",
                                                      "five", "six", "seven", "eight", "nine"};
    for (int d = 0; d < 10; ++d)
        rows.push_back({std::to_string(d), digit_names[d], 0.0f});
    const Fst named = seq({insert(" "), string_map(rows)});
    const Fst item = any_of({named, seq({insert(" "), other})});
    const Fst spaced_run = seq({insert(" "), run});
    return seq({optional(spaced_run), plus(item), star(seq({spaced_run, plus(item)})), optional(spaced_run)});
}

struct Labels {
    Fst label;     // a whole label, not the last of a host
    Fst top_level; // the last label of a host
};

// Labels between separators. `other` holds the characters a label keeps as written.
Labels labels(const AddressWords &w, bool rich, const Fst &other) {
    const Fst run = letter_run(w, rich, false);
    const Fst mixed = mixed_label(run, other);
    return {any_of({run, mixed}), any_of({letter_run(w, rich, true), mixed})};
}

// Characters that are no letter, digit, named symbol, blank, quote or one of `separators` (a quote
// would end the tag's value: an address holding one is no address).
Fst other_characters(const char *separators) {
    std::string pattern = "[^[:White_Space:][:L:]0-9\\&\\+\\-\\_\\~\\@\\\"";
    for (const char *c = separators; *c; ++c)
        pattern += std::string("\\") + *c;
    return characters(pattern + "]");
}

// The rest of an address after its host or protocol: labels between ".", "/" and ":", spoken "dot",
// "slash" and "colon"; a file extension at the very end is spoken in capitals.
Fst remainder(const AddressWords &w, bool rich) {
    const Labels l = labels(w, rich, other_characters("./:"));
    const Fst separator = any_of({cross(accept("."), accept(" dot ")), cross(accept("/"), accept(" slash ")),
                                  cross(accept(":"), accept(" colon "))});
    const Fst extension =
        weighted(seq({cross(accept("."), accept(" dot ")), words_of(w.kinds.at("extension"), true)}), -0.001f);
    // Labels are whole: separators stand between them.
    const Fst labels_between = seq({optional(l.label), star(seq({plus(separator), l.label})), star(separator)});
    return any_of({labels_between, seq({labels_between, extension})});
}

// Host labels, the last one a top-level label, joined by "dot"; then "slash" and a path.
Fst host_and_path(const AddressWords &w, bool rich, bool needs_letters) {
    const Labels l = labels(w, rich, other_characters("./"));
    const Fst dot = cross(accept("."), accept(" dot "));
    Fst host;
    if (needs_letters) {
        // At least two labels, the last of two to four letters, and a letter before it.
        const Fst label_chars = characters("[^[:White_Space:]./@]");
        const Fst lettered = compose(at_least(label_chars, ascii_letter(), 1), l.label);
        const Fst top =
            compose(seq({ascii_letter(), ascii_letter(), optional(ascii_letter()), optional(ascii_letter())}),
                    letter_run(w, rich, true));
        host = seq({star(seq({l.label, dot})), lettered, star(seq({dot, l.label})), dot, top});
    } else {
        host = seq({star(seq({l.label, dot})), l.top_level});
    }
    const Fst path = seq({cross(accept("/"), accept(" slash ")), remainder(w, rich)});
    return seq({host, optional(path)});
}

} // namespace

// "info@example.com", "https://www.example.com/a.html", "www.nvidia.com", "example.de/path",
// "192.168.0.1", "yes/no".
Fst electronic(const Numbers &n, const std::filesystem::path &source_folder) {
    const AddressWords w = address_words(source_folder);
    const Fst dot = cross(accept("."), accept(" dot "));

    // The user's labels drop "/" and ":" like any other character.
    const Labels user = labels(w, true, other_characters("."));
    const Fst username = write_field("username", seq({user.label, star(seq({dot, user.label}))}));
    const Fst email = seq({username, erase("@"), write_field("domain", host_and_path(w, true, false))});

    std::vector<Fst> protocols;
    for (const auto &[prefix, spoken] : w.protocols)
        protocols.push_back(cross(any_case(prefix.substr(0, prefix.size() - 1)), accept(spoken)));
    const Fst with_protocol =
        seq({write_field("protocol", any_of(protocols)),
             write_field("domain", seq({cross(accept(":"), accept("colon ")), remainder(w, true)}))});
    const Fst www = write_field("domain", seq({words_of({"www"}, true), dot, remainder(w, true)}));
    const Fst bare = write_field("domain", host_and_path(w, false, true));

    const Fst octets = compose(seq({digit(), optional(digit()), optional(digit())}), n.spelled);
    const Fst ipv4 = write_field("domain", seq({octets, dot, octets, dot, octets, dot, octets}));

    const Fst word = compose(plus(ascii_letter()), star(lower_letter()));
    const Fst slash = seq({erase(star(accept(" "))), cross(accept("/"), accept(" slash ")), erase(star(accept(" ")))});
    const Fst slash_input = project_input(seq({word, plus(seq({slash, word}))}));
    const Fst slash_words =
        write_field("domain", compose(without(slash_input, any_case("and/or")), seq({word, plus(seq({slash, word}))})));

    // An address starts with a letter or digit and ends with one or with "/".
    const Fst alnum = chars("[[:L:]0-9]");
    const Fst edges = any_of({alnum, seq({alnum, star(any_character()), any_of({alnum, accept("/")})})});
    // An address starting with "www." is read as one, even where a bare domain's word bonuses add up.
    const Fst forms = any_of({weighted(slash_words, -0.005f), weighted(ipv4, -0.004f), weighted(email, -0.003f),
                              weighted(with_protocol, -0.002f), weighted(www, -0.05f), bare});
    return write_record("electronic", seq({compose(edges, forms), write_order_marker()}));
}

} // namespace dictel::grammars::en::classify

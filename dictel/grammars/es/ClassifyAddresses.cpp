// Spanish telephone numbers and web and e-mail addresses.
#include "ClassifyParts.hpp"

#include "en/ClassifyParts.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/StringMap.hpp"
#include "toolkit/Tags.hpp"

#include <string>
#include <vector>

namespace dictel::grammars::es::classify {

namespace {

using en::classify::any_case;
using en::classify::any_of;
using en::classify::chars;
using en::classify::digits;
using en::classify::nonzero_digit;
using en::classify::one_of;
using en::classify::read_rows;
using en::classify::seq;

Fst digit_word(const Numbers &n) {
    std::vector<StringMapRow> rows;
    for (int d = 0; d < 10; ++d)
        rows.push_back({std::to_string(d), n.groups.alone[static_cast<std::size_t>(d)], 0.0f});
    return string_map(rows);
}

// A group of digits read in pairs, "0" of a pair as "cero"; an odd group starts with one digit alone:
// "612" seis doce, "05" cero cinco.
Fst in_pairs(const Numbers &n) {
    const Fst one = digit_word(n);
    const Fst pair = any_of({seq({cross("0", "cero "), one}), compose(seq({nonzero_digit(), digit()}), n.alone)});
    const Fst more = star(seq({insert(" "), pair}));
    return optimize(any_of({seq({pair, more}), seq({one, more})}));
}

} // namespace

// "+34 612 34 56 78" más treinta y cuatro, seis doce, treinta y cuatro, cincuenta y seis, setenta y
// ocho; "(55) 1234-5678", "912-345-678", "+34612345678", "... ext. 12": groups of two to four digits
// between blanks or dashes, seven digits at least. Without a country code or an area code in
// parentheses the first group has two or three digits, so years in a row ("1990 2000") stay numbers;
// a country code written without a blank after it has two digits.
Fst telephone(const Numbers &n) {
    const Fst pairs = in_pairs(n);
    const Fst group = compose(seq({digit(), digit(), optional(digit()), optional(digit())}), pairs);
    const Fst first_group = compose(seq({digit(), digit(), optional(digit())}), pairs);
    const Fst separator = cross(plus(one_of(U" -")), accept(", "));
    const Fst more_groups = star(seq({separator, group}));
    const Fst area = seq({erase("("), group, erase(")"), cross(plus(accept(" ")), accept(", "))});
    const Fst groups = any_of({seq({area, group, more_groups}), seq({first_group, separator, group, more_groups})});
    const auto country = [&](const Fst &digits_written) {
        return write_field("country_code", seq({cross("+", "m\u00e1s "), compose(digits_written, n.alone)}));
    };
    const Fst long_group = compose(seq({repeat(digit(), 6), star(digit())}), pairs);
    const Fst with_country = any_of(
        {seq({country(seq({nonzero_digit(), optional(digit()), optional(digit())})), erase(plus(one_of(U" -"))),
              write_field("number_part", seq({group, more_groups}))}),
         seq({country(seq({nonzero_digit(), digit()})), write_field("number_part", long_group)})});
    const Fst extension = seq({erase(seq({plus(accept(" ")), any_of({accept("ext."), accept("ext")}), star(accept(" "))})),
                               write_field("extension", compose(seq({digit(), star(digit())}), pairs))});
    // A text shaped like a numeric date ("31-06-2024") is no telephone number, even where the date
    // does not exist.
    const Fst alphabet = one_of(U"0123456789 ()-+");
    const Fst day_or_month = seq({digit(), optional(digit())});
    const Fst date_shape = seq({day_or_month, accept("-"), day_or_month, accept("-"), repeat(digit(), 4)});
    const Fst seven_digits = without(at_least(alphabet, digit(), 7), date_shape);
    const Fst number = any_of({write_field("number_part", compose(seven_digits, groups)), compose(seven_digits, with_country)});
    return write_record("telephone", seq({number, optional(extension), write_order_marker()}));
}

namespace {

Fst lower_letter() {
    std::vector<StringMapRow> rows;
    for (char c = 'a'; c <= 'z'; ++c) {
        rows.push_back({std::string(1, c), std::string(1, c), 0.0f});
        rows.push_back({std::string(1, static_cast<char>(c - 'a' + 'A')), std::string(1, c), 0.0f});
    }
    return string_map(rows);
}

// The spoken items of an address: runs of letters in lower case ("www" by its letters' names), each
// digit and each sign of the table by name, a blank between items.
Fst address_words(const Numbers &n, const std::filesystem::path &source_folder) {
    std::vector<Fst> signs;
    for (const auto &row : read_rows(data(source_folder, "electronic_signs.tsv")))
        signs.push_back(cross(accept(row.at(0)), accept(row.at(1))));
    const Fst www = cross(any_case("www"), accept("uve doble uve doble uve doble"));
    const Fst run = any_of({plus(lower_letter()), weighted(www, -0.001f)});
    const Fst other = any_of({digit_word(n), any_of(signs)});
    const Fst blank = insert(" ");
    const Fst others_and_runs = star(seq({blank, other, optional(seq({blank, run}))}));
    return optimize(any_of({seq({run, others_and_runs}), seq({other, optional(seq({blank, run})), others_and_runs})}));
}

} // namespace

// "info@ejemplo.es" info arroba ejemplo punto es, "https://www.ejemplo.com/a-b", "ejemplo.com.mx",
// "www.ejemplo.es": a user and a host, a protocol and the rest, or a host ending in a known top-level
// label; a path may follow a host after "/".
Fst electronic(const Numbers &n, const std::filesystem::path &source_folder) {
    const Fst spoken = address_words(n, source_folder);
    const Fst label = plus(chars("[a-zA-Z0-9]"));
    const Fst dashed_label = seq({label, star(seq({accept("-"), label}))});
    std::vector<Fst> top_levels;
    for (const auto &row : read_rows(data(source_folder, "top_level_domains.tsv")))
        top_levels.push_back(any_case(row.at(0)));
    const Fst host = seq({dashed_label, star(seq({accept("."), dashed_label})), accept("."), plus(chars("[a-zA-Z]"))});
    const Fst known_host = seq({dashed_label, star(seq({accept("."), dashed_label})), accept("."), any_of(top_levels)});
    const Fst path_char = chars("[a-zA-Z0-9./_~=+\\-]");
    // A path ends in a letter, a digit or "/", so a full stop after it closes the sentence.
    const Fst path = optional(seq({accept("/"), optional(seq({star(path_char), chars("[a-zA-Z0-9/]")}))}));
    const Fst user = seq({chars("[a-zA-Z0-9]"), star(chars("[a-zA-Z0-9._+\\-]"))});

    const Fst email = seq({write_field("username", compose(user, spoken)), erase("@"), write_field("domain", compose(host, spoken))});
    std::vector<Fst> protocols;
    for (const auto &row : read_rows(data(source_folder, "protocols.tsv")))
        protocols.push_back(cross(any_case(row.at(0)), accept(row.at(1))));
    const Fst with_protocol = seq({write_field("protocol", seq({any_of(protocols), cross("://", " dos puntos barra barra")})),
                                   write_field("domain", compose(seq({host, path}), spoken))});
    const Fst bare = write_field("domain", compose(seq({known_host, path}), spoken));
    return write_record("electronic", seq({any_of({email, with_protocol, bare}), write_order_marker()}));
}

} // namespace dictel::grammars::es::classify

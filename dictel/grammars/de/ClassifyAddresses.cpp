// German telephone numbers and web and e-mail addresses.
#include "ClassifyParts.hpp"

#include "en/ClassifyParts.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/StringMap.hpp"
#include "toolkit/Tags.hpp"

#include <string>
#include <vector>

namespace dictel::grammars::de::classify {

namespace {

using en::classify::any_case;
using en::classify::any_of;
using en::classify::chars;
using en::classify::nonzero_digit;
using en::classify::one_of;
using en::classify::read_rows;
using en::classify::seq;

// A group of digits, each by its name: "030" null drei null.
Fst digit_by_digit() {
    const Fst one = digit_name();
    return optimize(seq({one, star(seq({insert(" "), one}))}));
}

} // namespace

// "+49 30 12345678" plus neunundvierzig, drei null, eins zwei drei vier fünf sechs sieben acht;
// "030 12345678", "030/1234567", "0171-123 45 67", "+4930123456", "... App. 12": groups of digits
// between blanks, dashes or a slash, seven digits at least. Without a country code the first group
// is an area code starting with "0", so amounts and years in a row stay numbers; a country code
// written without a blank after it has two digits.
Fst telephone(const Numbers &n) {
    const Fst spoken = digit_by_digit();
    const Fst group = compose(seq({digit(), plus(digit())}), spoken);
    const Fst area = compose(seq({accept("0"), plus(digit())}), spoken);
    const Fst separator = cross(plus(one_of(U" -/")), accept(", "));
    const Fst more_groups = star(seq({separator, group}));
    const auto country = [&](const Fst &digits_written) {
        return write_field("country_code", seq({cross("+", "plus "), compose(digits_written, n.positive)}));
    };
    const Fst with_country =
        any_of({seq({country(seq({nonzero_digit(), optional(digit()), optional(digit())})), erase(plus(one_of(U" -"))),
                     write_field("number_part", seq({compose(seq({nonzero_digit(), star(digit())}), spoken), more_groups}))}),
                seq({country(seq({nonzero_digit(), digit()})),
                     write_field("number_part", compose(seq({repeat(digit(), 6), star(digit())}), spoken))})});
    const Fst extension =
        seq({erase(seq({plus(accept(" ")), any_of({accept("App."), accept("Durchwahl")}), plus(accept(" "))})),
             write_field("extension", compose(plus(digit()), spoken))});
    // A text shaped like a numeric date ("31/04/2024") is no telephone number, even where the date
    // does not exist.
    const Fst alphabet = one_of(U"0123456789 -/+");
    const Fst day_or_month = seq({digit(), optional(digit())});
    std::vector<Fst> date_shapes;
    for (const char *sign : {"/", "-"})
        date_shapes.push_back(seq({day_or_month, accept(sign), day_or_month, accept(sign), repeat(digit(), 4)}));
    const Fst seven_digits = without(at_least(alphabet, digit(), 7), any_of(date_shapes));
    const Fst number = any_of({write_field("number_part", compose(seven_digits, seq({area, plus(seq({separator, group}))}))),
                               write_field("number_part", compose(seven_digits, area)),
                               compose(seven_digits, with_country)});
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

// The spoken items of an address: runs of letters in lower case ("www" by its letters), each digit
// and each sign of the table by name, a blank between items.
Fst address_words(const std::filesystem::path &source_folder) {
    std::vector<Fst> signs;
    for (const auto &row : read_rows(data(source_folder, "electronic_signs.tsv")))
        signs.push_back(cross(accept(row.at(0)), accept(row.at(1))));
    const Fst www = cross(any_case("www"), accept("w w w"));
    const Fst run = any_of({plus(lower_letter()), weighted(www, -0.001f)});
    const Fst other = any_of({digit_name(), any_of(signs)});
    const Fst blank = insert(" ");
    const Fst others_and_runs = star(seq({blank, other, optional(seq({blank, run}))}));
    return optimize(any_of({seq({run, others_and_runs}), seq({other, optional(seq({blank, run})), others_and_runs})}));
}

} // namespace

// "info@beispiel.de" info at beispiel Punkt de, "https://www.beispiel.de/a-b", "beispiel.co.at",
// "www.beispiel.de": a user and a host, a protocol and the rest, or a host ending in a known
// top-level label; a path may follow a host after "/".
Fst electronic(const Numbers &, const std::filesystem::path &source_folder) {
    const Fst spoken = address_words(source_folder);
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

    const Fst email = seq({write_field("username", compose(user, spoken)), erase("@"),
                           write_field("domain", compose(host, spoken))});
    std::vector<Fst> protocols;
    for (const auto &row : read_rows(data(source_folder, "protocols.tsv")))
        protocols.push_back(cross(any_case(row.at(0)), accept(row.at(1))));
    const Fst with_protocol =
        seq({write_field("protocol", seq({any_of(protocols), cross("://", " Doppelpunkt Schr\u00e4gstrich Schr\u00e4gstrich")})),
             write_field("domain", compose(seq({host, path}), spoken))});
    const Fst bare = write_field("domain", compose(seq({known_host, path}), spoken));
    return write_record("electronic", seq({any_of({email, with_protocol, bare}), write_order_marker()}));
}

} // namespace dictel::grammars::de::classify

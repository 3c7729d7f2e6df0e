// Hindi telephone numbers and web and e-mail addresses.
#include "ClassifyParts.hpp"

#include "en/ClassifyParts.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/NumberGroups.hpp"
#include "toolkit/StringMap.hpp"
#include "toolkit/Tags.hpp"

#include <string>
#include <vector>

namespace dictel::grammars::hi::classify {

namespace {

using en::classify::any_case;
using en::classify::any_of;
using en::classify::chars;
using en::classify::nonzero_digit;
using en::classify::one_of;
using en::classify::read_rows;
using en::classify::seq;

const char *const kPlus = "\u092a\u094d\u0932\u0938"; // प्लस

Fst one_digit(const Numbers &n) {
    std::vector<StringMapRow> rows;
    for (int d = 0; d < 10; ++d)
        rows.push_back({std::to_string(d), digit_word(n, d), 0.0f});
    return string_map(rows);
}

// Digits one by one, a blank between their words.
Fst digit_by_digit(const Numbers &n) {
    const Fst one = one_digit(n);
    return optimize(seq({one, star(seq({insert(" "), one}))}));
}

} // namespace

Fst code_after_label(const Numbers &n) {
    const Fst group = compose(plus(digit()), digit_by_digit(n));
    const Fst groups = seq({group, plus(seq({cross(accept(" "), accept(", ")), group}))});
    return write_record("telephone", seq({write_field("number_part", compose(groups_after_telephone_word(), groups)),
                                          write_order_marker()}));
}

// "+91 98765 43210" प्लस नौ एक, नौ आठ सात छह पाँच, चार तीन दो एक शून्य; "+91-11-2345-6789",
// "+919876543210", "011-2345 6789", "(011) 2345 6789", "98765 43210", "... ext. 12": digits one by
// one, the groups apart by commas. Without a country code the number starts with a trunk "0" (or an
// area code in parentheses), or is a mobile number of two groups of five starting with 6 to 9, so
// numbers in a row ("1990 2000") stay numbers.
Fst telephone(const Numbers &n) {
    const Fst spoken = digit_by_digit(n);
    const Fst group = compose(seq({digit(), digit(), repeat(optional(digit()), 3)}), spoken);
    const Fst separator = cross(plus(one_of(U" -")), accept(", "));
    const Fst more_groups = star(seq({separator, group}));
    const Fst trunk = compose(seq({accept("0"), digit(), repeat(optional(digit()), 3)}), spoken);
    const Fst area = seq({erase("("), compose(seq({digit(), digit(), repeat(optional(digit()), 3)}), spoken),
                          erase(")"), cross(plus(accept(" ")), accept(", "))});
    const Fst five = compose(repeat(digit(), 5), spoken);
    const Fst mobile = seq({compose(seq({chars("[6-9]"), repeat(digit(), 4)}), spoken), separator, five});
    const Fst national = any_of({seq({trunk, separator, group, more_groups}), seq({area, group, more_groups}), mobile});
    const auto country = [&](const Fst &digits_written) {
        return write_field("country_code",
                           seq({cross("+", std::string(kPlus) + " "), compose(digits_written, spoken)}));
    };
    const Fst long_group = compose(seq({repeat(digit(), 8), star(digit())}), spoken);
    const Fst with_country =
        any_of({seq({country(seq({nonzero_digit(), repeat(optional(digit()), 2)})), erase(plus(one_of(U" -"))),
                     write_field("number_part", any_of({seq({group, more_groups}), seq({area, group, more_groups})}))}),
                seq({country(seq({nonzero_digit(), digit()})), write_field("number_part", long_group)})});
    const Fst extension =
        seq({erase(seq({plus(accept(" ")), any_of({accept("ext."), accept("ext")}), star(accept(" "))})),
             write_field("extension", compose(seq({digit(), star(digit())}), spoken))});
    // A text shaped like a numeric date ("05-03-2024", "05 03 2024") is no telephone number, even
    // where the date does not exist; nor are fewer than eight digits.
    const Fst alphabet = one_of(U"0123456789 ()-+");
    const Fst day_or_month = seq({digit(), optional(digit())});
    const Fst date_sign = one_of(U"- ");
    const Fst date_shape = seq({day_or_month, date_sign, day_or_month, date_sign, repeat(digit(), 4)});
    const Fst eight_digits = without(at_least(alphabet, digit(), 8), date_shape);
    // Groups of four name a line or a card ("9123 4567", "4111 1111 1111 1111").
    const Fst of_four = compose(groups_of_four_digits(), seq({group, plus(seq({separator, group}))}));
    const Fst number = any_of({write_field("number_part", compose(eight_digits, national)),
                               compose(eight_digits, with_country), write_field("number_part", of_four)});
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

// The spoken items of an address: runs of Latin letters in lower case ("www" by its letters' names),
// each digit and each sign of the table by its Hindi name, a blank between items.
Fst address_words(const Numbers &n, const std::filesystem::path &source_folder) {
    std::vector<Fst> signs;
    for (const auto &row : read_rows(data(source_folder, "electronic_signs.tsv")))
        signs.push_back(cross(accept(row.at(0)), accept(row.at(1))));
    const std::string w = "\u0921\u092c\u094d\u0932\u094d\u092f\u0942"; // डब्ल्यू
    const Fst www = cross(any_case("www"), accept(w + " " + w + " " + w));
    const Fst run = any_of({plus(lower_letter()), weighted(www, -0.001f)});
    const Fst other = any_of({one_digit(n), any_of(signs)});
    const Fst blank = insert(" ");
    const Fst others_and_runs = star(seq({blank, other, optional(seq({blank, run}))}));
    return optimize(any_of({seq({run, others_and_runs}), seq({other, optional(seq({blank, run})), others_and_runs})}));
}

} // namespace

// "info@example.com" info एट द रेट example डॉट com, "https://www.example.in/a/b" with the path apart,
// "example.co.in": a user and a host, a protocol and a host, or a host ending in a known top-level
// label; a path may follow a host after "/".
Fst electronic(const Numbers &n, const std::filesystem::path &source_folder) {
    const Fst spoken = address_words(n, source_folder);
    const Fst label = plus(chars("[a-zA-Z0-9]"));
    const Fst dashed_label = seq({label, star(seq({accept("-"), label}))});
    std::vector<Fst> top_levels;
    for (const auto &row : read_rows(data(source_folder, "top_level_domains.tsv")))
        top_levels.push_back(any_case(row.at(0)));
    const Fst labels = seq({dashed_label, star(seq({accept("."), dashed_label})), accept(".")});
    const Fst host = seq({labels, plus(chars("[a-zA-Z]"))});
    const Fst known_host = seq({labels, any_of(top_levels)});
    const Fst path_char = chars("[a-zA-Z0-9./_~=+\\-]");
    // A path ends in a letter, a digit or "/", so a full stop after it closes the sentence.
    const Fst path = optional(write_field(
        "path", compose(seq({accept("/"), optional(seq({star(path_char), chars("[a-zA-Z0-9/]")}))}), spoken)));
    const Fst user = seq({chars("[a-zA-Z0-9]"), star(chars("[a-zA-Z0-9._+\\-]"))});

    const Fst email =
        seq({write_field("username", compose(user, spoken)), erase("@"), write_field("domain", compose(host, spoken))});
    std::vector<Fst> protocols;
    for (const auto &row : read_rows(data(source_folder, "protocols.tsv")))
        protocols.push_back(cross(any_case(row.at(0)), accept(row.at(1))));
    const std::string colon_slashes = " \u0915\u094b\u0932\u0928 \u0938\u094d\u0932\u0948\u0936 "
                                      "\u0938\u094d\u0932\u0948\u0936"; // कोलन स्लैश स्लैश
    const Fst with_protocol = seq({write_field("protocol", seq({any_of(protocols), cross("://", colon_slashes)})),
                                   write_field("domain", compose(host, spoken)), path});
    const Fst bare = seq({write_field("domain", compose(known_host, spoken)), path});
    return write_record("electronic", seq({any_of({email, with_protocol, bare}), write_order_marker()}));
}

} // namespace dictel::grammars::hi::classify

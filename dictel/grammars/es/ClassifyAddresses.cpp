// Spanish telephone numbers and web and e-mail addresses.
#include "ClassifyParts.hpp"

#include "en/ClassifyParts.hpp"
#include "shared/WebAddresses.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/NumberGroups.hpp"
#include "toolkit/StringMap.hpp"
#include "toolkit/Tags.hpp"

#include <string>
#include <vector>

namespace dictel::grammars::es::classify {

namespace {

using en::classify::any_of;
using en::classify::nonzero_digit;
using en::classify::one_of;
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

// The telephone record, its groups of four digits of the shape `groups_of_four` reads.
Fst telephone_with(const Numbers &n, const Fst &groups_of_four) {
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
    const Fst with_country =
        any_of({seq({country(seq({nonzero_digit(), optional(digit()), optional(digit())})), erase(plus(one_of(U" -"))),
                     write_field("number_part", seq({group, more_groups}))}),
                seq({country(seq({nonzero_digit(), digit()})), write_field("number_part", long_group)})});
    const Fst extension =
        seq({erase(seq({plus(accept(" ")), any_of({accept("ext."), accept("ext")}), star(accept(" "))})),
             write_field("extension", compose(seq({digit(), star(digit())}), pairs))});
    // A text shaped like a numeric date ("31-06-2024") is no telephone number, even where the date
    // does not exist.
    const Fst alphabet = one_of(U"0123456789 ()-+");
    const Fst day_or_month = seq({digit(), optional(digit())});
    const Fst date_shape = seq({day_or_month, accept("-"), day_or_month, accept("-"), repeat(digit(), 4)});
    const Fst seven_digits = without(at_least(alphabet, digit(), 7), date_shape);
    // Groups of four name a line or a card ("9123 4567", "4111 1111 1111 1111").
    const Fst of_four = compose(groups_of_four, seq({group, plus(seq({separator, group}))}));
    const Fst number = any_of({write_field("number_part", compose(seven_digits, groups)),
                               compose(seven_digits, with_country), write_field("number_part", of_four)});
    return write_record("telephone", seq({number, optional(extension), write_order_marker()}));
}

} // namespace

// "+34 612 34 56 78" más treinta y cuatro, seis doce, treinta y cuatro, cincuenta y seis, setenta y
// ocho; "(55) 1234-5678", "912-345-678", "+34612345678", "... ext. 12": groups of two to four digits
// between blanks or dashes, seven digits at least. Without a country code or an area code in
// parentheses the first group has two or three digits, so years in a row ("1990 2000") stay numbers;
// a country code written without a blank after it has two digits.
Fst telephone(const Numbers &n) {
    return telephone_with(n, groups_of_four_digits());
}

Fst code_after_label(const Numbers &n) {
    return compose(years_side_by_side(), telephone_with(n, years_side_by_side()));
}

// "info@ejemplo.es" info arroba ejemplo punto es, "https://www.ejemplo.com/a-b", "ejemplo.com.mx",
// "www.ejemplo.es".
Fst electronic(const Numbers &n, const std::filesystem::path &source_folder) {
    shared::AddressSpeech speech;
    speech.signs = data(source_folder, "electronic_signs.tsv");
    speech.top_levels = data(source_folder, "top_level_domains.tsv");
    speech.protocols = data(source_folder, "protocols.tsv");
    speech.digit = digit_word(n);
    speech.www = "uve doble uve doble uve doble";
    speech.after_protocol = " dos puntos barra barra";
    return shared::electronic(speech);
}

} // namespace dictel::grammars::es::classify

// German telephone numbers and web and e-mail addresses.
#include "ClassifyParts.hpp"

#include "en/ClassifyParts.hpp"
#include "shared/WebAddresses.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/NumberGroups.hpp"
#include "toolkit/Tags.hpp"

#include <string>
#include <vector>

namespace dictel::grammars::de::classify {

namespace {

using en::classify::any_of;
using en::classify::nonzero_digit;
using en::classify::one_of;
using en::classify::seq;

// A group of digits, each by its name: "030" null drei null.
Fst digit_by_digit() {
    const Fst one = digit_name();
    return optimize(seq({one, star(seq({insert(" "), one}))}));
}

// The telephone record, its groups of four digits of the shape `groups_of_four` reads.
Fst telephone_with(const Numbers &n, const Fst &groups_of_four) {
    const Fst spoken = digit_by_digit();
    const Fst group = compose(seq({digit(), plus(digit())}), spoken);
    const Fst area = compose(seq({accept("0"), plus(digit())}), spoken);
    const Fst separator = cross(plus(one_of(U" -/")), accept(", "));
    const Fst more_groups = star(seq({separator, group}));
    const auto country = [&](const Fst &digits_written) {
        return write_field("country_code", seq({cross("+", "plus "), compose(digits_written, n.positive)}));
    };
    const Fst with_country = any_of(
        {seq({country(seq({nonzero_digit(), optional(digit()), optional(digit())})), erase(plus(one_of(U" -"))),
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
    // Groups of four name a line or a card whatever their first digit ("9123 4567", "4111 1111 1111 1111").
    const Fst of_four = compose(groups_of_four, seq({group, plus(seq({separator, group}))}));
    const Fst number =
        any_of({write_field("number_part", compose(seven_digits, seq({area, plus(seq({separator, group}))}))),
                write_field("number_part", compose(seven_digits, area)), compose(seven_digits, with_country),
                write_field("number_part", of_four)});
    return write_record("telephone", seq({number, optional(extension), write_order_marker()}));
}

} // namespace

// "+49 30 12345678" plus neunundvierzig, drei null, eins zwei drei vier fünf sechs sieben acht;
// "030 12345678", "030/1234567", "0171-123 45 67", "+4930123456", "... App. 12": groups of digits
// between blanks, dashes or a slash, seven digits at least. Without a country code the first group
// is an area code starting with "0", so amounts and years in a row stay numbers; a country code
// written without a blank after it has two digits.
Fst telephone(const Numbers &n) {
    return telephone_with(n, groups_of_four_digits());
}

Fst code_after_label(const Numbers &n) {
    return compose(groups_after_telephone_word(), telephone_with(n, groups_after_telephone_word()));
}

// "info@beispiel.de" info at beispiel Punkt de, "https://www.beispiel.de/a-b", "beispiel.co.at",
// "www.beispiel.de".
Fst electronic(const Numbers &, const std::filesystem::path &source_folder) {
    shared::AddressSpeech speech;
    speech.signs = data(source_folder, "electronic_signs.tsv");
    speech.top_levels = data(source_folder, "top_level_domains.tsv");
    speech.protocols = data(source_folder, "protocols.tsv");
    speech.digit = digit_name();
    speech.www = "w w w";
    speech.after_protocol = " Doppelpunkt Schr\u00e4gstrich Schr\u00e4gstrich";
    return shared::electronic(speech);
}

} // namespace dictel::grammars::de::classify

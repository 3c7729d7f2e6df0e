// Hindi amounts of money and measures. Hindi nouns of currencies and units barely change with the
// number: the tables give the word after one and after other amounts.
#include "ClassifyParts.hpp"

#include "en/ClassifyParts.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/CharClasses.hpp"
#include "toolkit/StringMap.hpp"
#include "toolkit/Tags.hpp"

#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace dictel::grammars::hi::classify {

namespace {

using en::classify::any_of;
using en::classify::digits;
using en::classify::read_rows;
using en::classify::seq;

// The amount's readers, built once: "1", "0", every other whole amount (plain or grouped), and a
// decimal amount's digits after the point.
struct AmountReaders {
    Fst one;       // "1" एक
    Fst zero;      // "0" शून्य
    Fst above_one; // "250" दो सौ पचास, "1,00,000" एक लाख
    Fst fraction;  // the digits after the point, one by one

    explicit AmountReaders(const Numbers &n)
        : one(cross("1", n.words[1])), zero(cross("0", n.words[0])),
          above_one(compose(without(project_input(n.value), any_of({accept("0"), accept("1")})), n.value)),
          fraction(compose(digits(), n.spelled)) {}
};

// A scale word after a whole amount, "₹5 करोड़", spoken before the currency.
Fst scale_after() {
    std::vector<Fst> scales;
    const char *words[] = {"\u0939\u091c\u093c\u093e\u0930", "\u0932\u093e\u0916", "\u0915\u0930\u094b\u0921\u093c",
                           "\u0905\u0930\u092c", "\u0916\u0930\u092c"}; // हज़ार लाख करोड़ अरब खरब
    for (const char *word : words)
        scales.push_back(accept(word));
    return seq({erase(plus(accept(" "))), write_field("quantity", any_of(scales))});
}

struct Currency {
    std::string major_one, major_other, minor_one, minor_other;
    bool operator<(const Currency &other) const {
        return std::tie(major_one, major_other, minor_one, minor_other) <
               std::tie(other.major_one, other.major_other, other.minor_one, other.minor_other);
    }
};

// The keys of each currency, by its words.
std::map<Currency, std::vector<std::string>> currencies(const std::filesystem::path &source_folder) {
    std::map<Currency, std::vector<std::string>> out;
    for (const auto &row : read_rows(data(source_folder, "currencies.tsv"))) {
        if (row.size() != 5)
            throw std::runtime_error("currencies.tsv: expected five columns");
        out[{row[1], row[2], row[3], row[4]}].push_back(row[0]);
    }
    return out;
}

// "01" to "99" after the point, to words.
Fst cents(const Numbers &n, bool one) {
    return one ? cross("01", n.words[1]) : number_map(n.words, 2, 99, 2);
}

// The fields of one amount of `c`: the major unit, the minor unit after it or alone, a decimal, or a
// whole amount with a scale word. Every whole amount is read by one reader, whatever follows it, so a
// currency holds one copy of it.
Fst amount_fields(const Numbers &n, const AmountReaders &a, const Currency &c) {
    const Fst point = erase(".");
    const Fst major_one = write_field("currency_maj", insert(c.major_one));
    const Fst major_other = write_field("currency_maj", insert(c.major_other));
    const Fst minor_part = any_of(
        {seq({write_field("fractional_part", cents(n, true)), write_field("currency_min", insert(c.minor_one))}),
         seq({write_field("fractional_part", cents(n, false)), write_field("currency_min", insert(c.minor_other))})});
    // One digit, or more than two, after the point is a decimal amount of the major unit.
    const Fst decimal_digits = any_of({digit(), seq({repeat(digit(), 3), star(digit())})});
    const Fst decimal = seq({point, write_field("fractional_part", compose(decimal_digits, a.fraction))});
    // What follows a whole amount but its own currency word: a decimal's digits, a scale word, or both.
    const Fst decimal_or_scale =
        any_of({seq({decimal, major_other}), seq({optional(decimal), scale_after(), major_other})});
    const Fst no_minor = optional(seq({point, erase("00")}));
    const Fst with_minor = any_of({no_minor, seq({point, minor_part})});
    return any_of({
        seq({write_field("integer_part", a.one), any_of({seq({major_one, with_minor}), decimal_or_scale})}),
        seq({write_field("integer_part", a.above_one), any_of({seq({major_other, with_minor}), decimal_or_scale})}),
        // "₹0.50" पचास पैसे, "₹.50": no major amount of zero before a minor one.
        seq({write_field("integer_part", a.zero), any_of({seq({major_other, no_minor}), decimal_or_scale})}),
        seq({optional(erase("0")), point, minor_part}),
        seq({write_field("integer_part", insert(n.words[0])), decimal, major_other}),
    });
}

} // namespace

// "₹250" दो सौ पचास रुपये, "₹1" एक रुपया, "₹2.50" दो रुपये पचास पैसे, "₹0.50" पचास पैसे, "Rs. 250",
// "$5", "250 रु.", "₹2.5" दो दशमलव पाँच रुपये, "₹5 करोड़" पाँच करोड़ रुपये. The currency stands before
// or after the amount, with a blank between them or none.
Fst money(const Numbers &n, const std::filesystem::path &source_folder) {
    const AmountReaders a(n);
    std::vector<Fst> forms;
    for (const auto &[currency, keys] : currencies(source_folder)) {
        std::vector<Fst> written;
        for (const std::string &key : keys)
            written.push_back(accept(key));
        const Fst key = erase(any_of(written));
        const Fst fields = amount_fields(n, a, currency);
        const Fst gap = optional(erase(" "));
        forms.push_back(seq({key, gap, fields}));
        forms.push_back(seq({fields, gap, key}));
    }
    return write_record("money", seq({optimize(any_of(forms)), write_order_marker()}));
}

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct Unit {
    std::string key, one, other;
};

std::vector<Unit> units(const std::filesystem::path &source_folder) {
    std::vector<Unit> out;
    for (const auto &row : read_rows(data(source_folder, "measure_units.tsv"))) {
        if (row.size() != 2 && row.size() != 3)
            throw std::runtime_error("measure_units.tsv: expected two or three columns");
        out.push_back({row[0], row[1], row.size() == 3 ? row[2] : row[1]});
    }
    return out;
}

// Whether a key is one Latin letter or one Devanagari syllable of a letter and a vowel sign: written
// right after a number it is too often something else ("1ली" is an ordinal).
bool is_one_letter(const std::string &key) {
    const bool latin = key.size() == 1 && is_ascii_letter(key[0]);
    const bool devanagari_syllable = key.size() <= 6 && key.rfind("\xE0\xA4", 0) == 0;
    return latin || devanagari_syllable;
}

// The unit key after a number: after blanks, or also right after the number unless the key is one
// letter ("5 m", "5 ली", "5km", "5किमी", "5%").
Fst unit_key(const Unit &unit, const std::string &words) {
    const Fst gap = erase(plus(accept(" ")));
    return seq({is_one_letter(unit.key) ? gap : optional(gap), erase(unit.key), write_field("units", insert(words))});
}

} // namespace

// "5 kg" पाँच किलोग्राम, "1 h" एक घंटा, "2 h" दो घंटे, "-5 °C" ऋण पाँच डिग्री सेल्सियस, "2.5 किमी" दो
// दशमलव पाँच किलोमीटर, "50%" पचास प्रतिशत.
Fst measure(const Numbers &n, const std::filesystem::path &source_folder) {
    const AmountReaders a(n);
    std::vector<Fst> after_one, after_other;
    for (const Unit &unit : units(source_folder)) {
        after_one.push_back(unit_key(unit, unit.one));
        after_other.push_back(unit_key(unit, unit.other));
    }
    const Fst sign = optional(negative_field());
    const Fst other_units = any_of(after_other);
    const Fst whole = any_of({a.one, a.zero, a.above_one, insert(n.words[0])});
    const Fst decimal =
        seq({write_field("integer_part", whole), erase("."), write_field("fractional_part", a.fraction), other_units});
    // "1/2 h" आधा घंटा, "1 1/2 h" डेढ़ घंटे.
    const FractionFields fraction = fraction_fields(n);
    const Fst forms = any_of({seq({write_field("integer", a.one), any_of(after_one)}),
                              seq({write_field("integer", any_of({a.zero, a.above_one})), other_units}), decimal,
                              seq({fraction.half, any_of(after_one)}), seq({fraction.others, other_units})});
    return write_record("measure", seq({sign, optimize(forms), write_order_marker()}));
}

} // namespace dictel::grammars::hi::classify

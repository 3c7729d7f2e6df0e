/*
 * Builds the transducers that take a unit key after a number or a currency key beside an amount,
 * remove the key and write its record fields. Blanks around keys are read but never written.
 */
#include "UnitKeys.hpp"

#include "en/ClassifyParts.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/Tags.hpp"

namespace dictel::grammars::shared {

namespace {

using en::classify::any_of;
using en::classify::seq;

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

Fst before_unit_key(const std::string &key) {
    const Fst blanks = erase(plus(accept(" ")));
    // The size counts bytes, so "m" needs a blank before it, while "%", "km" and a multi-byte sign
    // such as "€" may touch the number.
    const bool one_letter = key.size() == 1 && is_ascii_letter(key[0]);
    return one_letter ? blanks : optional(blanks);
}

Fst key_then_units(const std::string &key, const std::string &words) {
    return seq({before_unit_key(key), erase(key), write_field("units", insert(words))});
}

Fst money_record(const std::vector<CurrencyAmount> &amounts) {
    std::vector<Fst> forms;
    for (const CurrencyAmount &amount : amounts) {
        const Fst key = erase(amount.key);
        const Fst gap = optional(erase(" "));
        forms.push_back(seq({key, gap, amount.fields}));
        forms.push_back(seq({amount.fields, gap, key}));
    }
    // The marker follows the union, so it is written once whichever order of key and amount
    // matched.
    return write_record("money", seq({optimize(any_of(forms)), write_order_marker()}));
}

} // namespace dictel::grammars::shared

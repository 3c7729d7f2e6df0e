#pragma once

// Unit keys after a number and currency keys next to an amount, as the measure and money classes of
// the languages that write units by symbol or abbreviation read them.
#include "toolkit/Fst.hpp"

#include <string>
#include <vector>

namespace dictel::grammars::shared {

// What may stand between a number and a unit key, removed: blanks, or also nothing unless the key
// is one letter ("5 m", "5km", "5%").
Fst before_unit_key(const std::string &key);

// The unit key after a number, `before_unit_key` first, spoken as `words` in the `units` field.
Fst key_then_units(const std::string &key, const std::string &words);

// The fields of an amount of money read with one currency key.
struct CurrencyAmount {
    std::string key;
    Fst fields;
};

// The money record: each key before or after its amount, with a blank between them or none.
Fst money_record(const std::vector<CurrencyAmount> &amounts);

} // namespace dictel::grammars::shared

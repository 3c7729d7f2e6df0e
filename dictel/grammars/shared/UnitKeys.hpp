#pragma once

// Unit keys after a number, as the measure classes of every language with written units read them.
#include "toolkit/Fst.hpp"

#include <string>

namespace dictel::grammars::shared {

// What may stand between a number and a unit key, removed: blanks, or also nothing unless the key
// is one letter ("5 m", "5km", "5%").
Fst before_unit_key(const std::string &key);

// The unit key after a number, `before_unit_key` first, spoken as `words` in the `units` field.
Fst key_then_units(const std::string &key, const std::string &words);

} // namespace dictel::grammars::shared

#pragma once

// What the French classifier's sources share beyond its frame.
#include "toolkit/Fst.hpp"
#include "toolkit/NumberGroups.hpp"

namespace dictel::grammars::fr {

// Abbreviations and roman numerals read by the word beside them, as plain tokens of the spoken words;
// numerals read with `cardinals` ("quatorze") and `ordinals` ("dix neuvième") of 0..999.
Fst words_in_context(const GroupWords &cardinals, const GroupWords &ordinals);

} // namespace dictel::grammars::fr

#pragma once

// What the French classifier's sources share beyond its frame.
#include "toolkit/Fst.hpp"
#include "toolkit/NumberGroups.hpp"

namespace dictel::grammars::fr {

// Abbreviations and roman numerals read by the word beside them, as plain tokens of the spoken words;
// numerals read with `cardinals` ("quatorze") and `ordinals` ("dix neuvième") of 0..999; two years side by
// side or a line's groups (`groups_after_telephone_word`) after a telephone word or another code's label
// read as `code_after_label`.
Fst words_in_context(const GroupWords &cardinals, const GroupWords &ordinals, const Fst &code_after_label);

} // namespace dictel::grammars::fr

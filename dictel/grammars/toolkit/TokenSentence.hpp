#pragma once

// The frame of a classifier: a text of tokens separated by white space, where every run of
// non-blank characters that no class reads is a `name` token, so every text with a visible
// character is accepted.
#include "Fst.hpp"

#include <string_view>

namespace dictel::grammars {

// The cost of a run of marks read as a `name` token of its own.
inline constexpr float kMarkCost = 0.3f;

// Class records with optional opening marks before them and closing marks after them, each mark run
// a `name` token of its own ("(21)," is three tokens) at `mark_cost`.
Fst with_marks(const Fst &records, std::u32string_view opening, std::u32string_view closing,
               float mark_cost = kMarkCost);

// A name token read as `word`, at `cost`.
Fst name_token(const Fst &word, float cost);

// A sentence of class tokens and names between optional blanks. `anywhere` are class tokens read in
// any position, `not_last` those read only when another token follows (a German "3." is an ordinal
// before a word and a number and a full stop at the end).
Fst token_sentence(const Fst &anywhere, const Fst &not_last);

} // namespace dictel::grammars

#pragma once

#include "Fst.hpp"

// The sentence frame of languages written without blanks between words (Mandarin, Japanese). A text
// is cut into runs of number characters (digits of either width, signs and separators, with the
// Latin letters that may touch them) and runs of every other character. A run of other characters is
// a `name` token as written; a run of number characters is read by the language as a whole, or stays
// one `name` as written when the language has no reading for it or when it holds a Latin letter
// ("MP3", "v1.2"). Every text is accepted and nothing is inserted between tokens.
namespace dictel::grammars::unspaced {

// Token costs, which choose between overlapping readings: fewer tokens win, a class token is cheaper
// than a name, and a run kept as written is dearer than any reading of it.
inline constexpr float kNameCost = 1.0f;
inline constexpr float kClassCost = 0.2f;
inline constexpr float kUnreadRunCost = 5.0f;

// Any character that is neither a number character, nor a Latin letter, nor a double quote.
Fst other_character();

// `ascii_reading` (which reads "0".."9", "-", "+", ".", ",", "/", "%" and ":") made to read the
// full-width forms of these characters too, and the minus sign U+2212 as "-".
Fst either_width(const Fst &ascii_reading);

// A `name` token of what `word` reads, with the name cost.
Fst name(const Fst &word);

// `reading`, optionally with separators before and after it that are not part of the number, each run
// of them a name token ("3." is the number and "."; "(" or "。" are other characters anyway).
Fst with_separator_names(const Fst &reading);
// `reading`, optionally followed by separators as a name token ("第3." is the ordinal and ".").
Fst with_separator_names_after(const Fst &reading);

// The sentence frame around the language's readings:
//   run_readings: tokens for a whole run of number characters, possibly with other characters before
//                 it that belong to it ("第3"), each reading with its cost;
//   run_and_word: tokens for a whole run and other characters after it, when the word after the run
//                 decides its reading ("2个" in Mandarin); may accept nothing.
Fst sentence(const Fst &run_readings, const Fst &run_and_word);

} // namespace dictel::grammars::unspaced

#pragma once

// Words read by the word beside them: abbreviations with their spoken words, capitalised names, and
// roman numerals. The spoken words are written as `name` tokens, one per word, so the verbalizer says
// them as they are.
#include "Fst.hpp"
#include "lib/TelephoneWords.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace dictel::grammars {

// The cost of a run of marks around words read in context: next to nothing, so "(Dr. Smith)," is
// read as "Dr. Smith" is, yet more than a point the written form holds ("vs." is not "vs" and a mark).
inline constexpr float kContextMarkCost = 0.01f;

// A written form and the words it is spoken as.
using Reading = std::pair<std::string, std::string>;

// Writes `words` as `name` tokens, one per blank-separated word (a name token holds no blank).
Fst spoken_as_names(const std::string &words);

// Reads each written form of `table` and writes its spoken words.
Fst readings(const std::vector<Reading> &table);

// Each of `words` as it is written, as a `name` token.
Fst kept_words(const std::vector<std::string> &words);

// A label ("call", "Call", "Phone:"), or a noun with its colon ("Line:") or before its copula ("number
// is", "línea es"), then any of the words that may follow it ("us on", "now"), each as it is written, as
// a `name` token, the blanks between them read away; the blank before what follows is read away too.
Fst labelled(const telephone_words::SpacedWords &words);

// A noun that names a number without its colon ("numéro", "Nummer", "Cell"), or a link and a later link
// ("us on", "me at"), as written, as `name` tokens, the blanks between and after them read away: before
// digit groups of a line's shape that no other reading takes for the line's ("867 418 8614" in French,
// "0493.3267" in English) they name them.
Fst names_line_groups(const telephone_words::SpacedWords &words);

// A capitalised word of any cased script ("Smith", "Émile", "Müller", "Ñúñez", "Jean-Pierre",
// "O'Brien") as a `name` token.
Fst capitalized_name();
// The same but for `words` ("Herr" and "Monsieur" go before a letter that is no numeral: "Herr X.").
Fst capitalized_name_except(const std::vector<std::string> &words);

// An initial, one of `letters` (titles written as one letter and a point, "M.", "D.") and a name:
// after an initial the letter is another initial ("J. M. Coetzee"), kept as written.
Fst initials_before_name(const std::vector<std::string> &letters);

// The numbers of `first` to `last` written in digits, each read as `words(value)`.
Fst numbers_as_names(int first, int last, const std::function<std::string(int)> &words);

// The roman numeral of 1..3999 ("XIV").
std::string roman_numeral(int value);

// The roman numerals of `first` to `last`, each read as `words(value)`.
Fst roman_numerals(int first, int last, const std::function<std::string(int)> &words);

// A ruler's name, one of `rulers`, and the numeral of its rank, `first` to `last`, read as `words(value)`
// ("Henry VIII", "Henry V", "Pius X").
Fst ranked_name(const std::vector<std::string> &rulers, int first, int last,
                const std::function<std::string(int)> &words);

// Any other capitalised word but `not_names` before a numeral of two letters or more, `first` to `last`,
// read as the number `words(value)`: a film, a mission, a council or a game is counted, not ranked
// ("Apollo XIII", "Rocky II", "Vatican II"). A lone "V" or "X" after such a word is a letter of the name
// ("Malcolm X", "Model X", "Type X") and stays as written.
Fst numbered_name(const std::vector<std::string> &not_names, int first, int last,
                  const std::function<std::string(int)> &words);

} // namespace dictel::grammars

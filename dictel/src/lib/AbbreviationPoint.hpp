#pragma once

#include <string_view>

// Whether the point of an abbreviation also ends its sentence. It does only where a new sentence really
// starts after it: a capital alone is not enough, as German capitalises every noun ("inkl. MwSt.", "ca.
// Mitte Mai") and a clock time goes on with its zone ("10 a.m. Eastern"). Both the grammar driver and the
// rule engine ask these questions of the words around a point, so both read a sentence alike.
namespace dictel::abbreviation_point {

// Whether `abbreviation` (written without its last point: "Dr", "inkl", "e.g", "u.a" for "u. a.") goes
// with the words after it: a title before a name ("Dr", "Mme", "Sr"), "No" before a number, or a word
// read into the phrase it opens ("inkl", "ca", "z.B", "e.g", "p.ex"). Its point never ends a sentence.
bool goes_with_next_word(std::string_view abbreviation);

// Whether `abbreviation` is a clock time's "a.m" or "p.m" (any case, points or not) and `next_word`
// goes on with that time: a time zone ("Eastern", "Pacific"), a day or a month ("10 a.m. Monday").
bool clock_time_goes_on(std::string_view abbreviation, std::string_view next_word);

// Whether `abbreviation` is also a street word after a name ("Baker St." is Baker Street, while "St.
// Louis" is Saint Louis).
bool may_name_a_street(std::string_view abbreviation);

// Whether `abbreviation` follows a name it belongs to ("King Jr.", "Smith Sr."): before a word that opens
// a sentence ("He"), its point ends the sentence too.
bool follows_a_name(std::string_view abbreviation);

// Whether `word` (marks around it allowed) is one that opens sentences and never names a place or a
// person: an article, a pronoun or a conjunction ("The", "He", "But"). After a street word the next
// sentence starts with such a word, where a saint's name would be a name.
bool opens_a_sentence(std::string_view word);

} // namespace dictel::abbreviation_point

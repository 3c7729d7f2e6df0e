#pragma once

#include "lib/Pretoken.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

// The point of an abbreviation that also ends its sentence. A reader that takes "10 a.m." or "2000
// B.C." into its span takes that point with it; where a new sentence follows, the spoken text needs it
// back ("ten AM. Then").
namespace dictel::tn::sentence_point {

// Whether `span`, the text of the pretokens before `next` that a reader spoke as `spoken`, ends in an
// abbreviation's point that is followed by a new sentence: a capitalized word (not a day or a month, which
// often follow a time or a date, nor a clock time's zone) after an abbreviation that does not go with the
// words after it ("Dr.", "No.", "e.g.", "approx.") nor is a run of initials ("U.S. Army"). A street word
// ("Baker St.") ends its sentence before a word that opens one ("The"), not before a name ("Mount St.
// Helens").
bool also_ends_sentence(std::string_view span, std::string_view spoken, const std::vector<Pretoken> &pretokens,
                        std::size_t next);

// Whether a new sentence starts at pretoken `at`: a sentence mark ends the word before it ("kg.", "ready?",
// "Go.)"), white space follows, and the next word starts a sentence. After a point that is not enough:
// the point must not close an abbreviation that goes with the words after it ("Dr. Lee", "No. 5", "St.
// Louis"), an initial ("J. Smith"), a run of initials ("U.S. Army") or a clock time that goes on ("10
// a.m. Eastern"); a name's "Jr.", a street's "St." and initials end their sentence before a word that
// opens one and is no initial itself ("King Jr. He", "Plan B. I like it", not "J. I. Packer"). A number
// starts a sentence after a word of three letters or more that no number follows as its label
// ("people. 12 came", not "approx. 5" or "kg. 5") nor a month written short before its day ("Jan. 9",
// where "in May. 5 people" ends one).
bool starts_sentence_at(const std::vector<Pretoken> &pretokens, std::size_t at);

} // namespace dictel::tn::sentence_point

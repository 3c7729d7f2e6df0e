#pragma once

#include "lib/Pretoken.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

// The point of an abbreviation that also ends its sentence. A reader that takes "10 a.m." or "2000
// B.C." into its span takes that point with it; where a new sentence follows, the spoken text needs it
// back ("ten AM. Then").
namespace dictel::tn::sentence_point {

// Whether `span`, the text of the pretokens before `next`, ends in an abbreviation's point that is
// followed by a new sentence: a capitalized word (not a day or a month, which often follow a time or a date) after
// an abbreviation that does not stand before a name or a number ("Dr.", "No.", "e.g.") nor is a run
// of initials ("U.S. Army").
bool also_ends_sentence(std::string_view span, const std::vector<Pretoken> &pretokens, std::size_t next);

} // namespace dictel::tn::sentence_point

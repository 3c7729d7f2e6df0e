#pragma once

#include "fst/driver/Field.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace dictel::fst::driver {

// At most this many serializations of one token are offered to a verbalizer (6! orders of one record).
inline constexpr std::size_t max_candidates = 720;

// A level of more fields than this, without the order marker, is offered in its tagged order only:
// its orders alone would pass `max_candidates`.
inline constexpr std::size_t max_permuted_fields = 6;

// Every order of the fields: each field in turn first, followed by every order of the others.
std::vector<std::vector<Field>> perms(const std::vector<Field> &fields);

// The serializations of a field list that a verbalizer may be offered, in the order to try them: all
// orders of each level (only the tagged one with the order marker or more than
// `max_permuted_fields` fields), combined across levels, at most `limit` of them.
std::vector<std::string> permute(const std::vector<Field> &fields, std::size_t limit = max_candidates);

} // namespace dictel::fst::driver

#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The symbol table of the Corvane models: the pad (also the blank), sixteen punctuation marks and the
// space, the ASCII letters and 109 IPA scalars, each scalar's id its position in the table.
namespace sonvale::CorvaneSymbols {

// The 178 table entries in id order. The apostrophe stands twice (ids 174 and 176); lookups give the
// later id.
std::span<const char32_t> symbols();

// The ids of the text's Unicode scalars in order; scalars outside the table (digits, line ends, composed
// letters such as "é") are dropped. A base letter and a combining mark are two scalars.
std::vector<std::int32_t> sequence(std::string_view utf8);

// The ids with the blank id 0 before, between and after them: 2n + 1 values, [0] for none.
std::vector<std::int32_t> intersperse(std::span<const std::int32_t> ids);

} // namespace sonvale::CorvaneSymbols

#pragma once

#include "TransducerBinary.hpp"

#include <string_view>

namespace dictel::grammar_writer {

// What every bundled grammar must be, checked before it is written: a start state; labels that are
// epsilon or a byte 1..244 and arc targets that exist; arcs sorted by input label in every state; no
// cycle made only of epsilon-input arcs (applying such a grammar could loop); and a property word
// that claims nothing that does not hold. Throws std::runtime_error naming the grammar otherwise.
void check_grammar(std::string_view name, const TransducerBinary &grammar);

// The property bits that hold for the grammar, among those this check can tell.
std::uint64_t true_properties(const TransducerBinary &grammar);

} // namespace dictel::grammar_writer

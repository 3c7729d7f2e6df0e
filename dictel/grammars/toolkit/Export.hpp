#pragma once

#include "Fst.hpp"
#include "TransducerBinary.hpp"

namespace dictel::grammars {

// The transducer as the program bundles it, states in their numbering and arcs in their order. Fails
// when it still holds a label that is not a byte (a marker or a boundary left over).
grammar_writer::TransducerBinary to_binary(const Fst &fst);

} // namespace dictel::grammars

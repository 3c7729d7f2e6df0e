/*
 * Copies a transducer into the bundled binary form, first the states with their final weights,
 * then the arcs, and throws on a label that is neither epsilon nor a byte label.
 */
#include "Export.hpp"

#include <limits>
#include <stdexcept>
#include <string>

namespace dictel::grammars {

namespace {

std::int32_t exported_label(Label label) {
    if (label != 0 && !is_byte_label(label))
        throw std::runtime_error("label " + std::to_string(label) + " is not a byte");
    return static_cast<std::int32_t>(label);
}

// Zero is the final weight of a state where no path may end, written as infinity.
float exported_weight(Weight weight) {
    return weight == Weight::Zero() ? std::numeric_limits<float>::infinity() : weight.Value();
}

} // namespace

grammar_writer::TransducerBinary to_binary(const Fst &fst) {
    grammar_writer::TransducerBinary binary;
    binary.start = fst.Start();
    // States all go in before any arc, because an arc may lead to a state with a higher number.
    for (StateId state = 0; state < fst.NumStates(); ++state)
        binary.add_state(exported_weight(fst.Final(state)));
    for (StateId state = 0; state < fst.NumStates(); ++state) {
        for (::fst::ArcIterator<Fst> arcs(fst, state); !arcs.Done(); arcs.Next()) {
            const Arc &arc = arcs.Value();
            binary.add_arc(static_cast<std::int32_t>(state),
                           {exported_label(arc.ilabel), exported_label(arc.olabel), arc.weight.Value(),
                            static_cast<std::int32_t>(arc.nextstate)});
        }
    }
    return binary;
}

} // namespace dictel::grammars

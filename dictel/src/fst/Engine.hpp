#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dictel::fst {
class Transducer;
}

namespace dictel::fst::engine {

// Rewrites `text` with `grammar` and gives the output of the cheapest accepting path, decoded as
// UTF-8 with U+FFFD for ill-formed bytes. Gives nothing when the grammar does not accept the text,
// when the best path writes nothing, when the transducer library reports an error, and when the
// composed transducer has a cycle on an accepting path (no cheapest path can be read back then).
std::optional<std::string> apply(const Transducer &grammar, std::string_view text);

// The path search that `apply` runs on the composed transducer, for any epsilon-free transducer:
// states ordered depth-first from the start (the last arc's target explored first), relaxed in that
// order, the final state with the lowest total chosen (the lowest-numbered among equals, and along
// the way the first predecessor found among equals), and the output labels read back. Gives nothing
// without an accepting path, with an all-epsilon output, or when a cycle is reachable.
std::optional<std::string> cheapest_output(const Transducer &transducer);

// `apply` with the composition left to the transducer library's lazy composition: what the direct
// composition inside `apply` must agree with, tie-breaking included. For tests.
std::optional<std::string> apply_by_library_composition(const Transducer &grammar, std::string_view text);

} // namespace dictel::fst::engine

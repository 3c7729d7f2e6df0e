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
std::optional<std::string> apply(const Transducer& grammar, std::string_view text);

} // namespace dictel::fst::engine

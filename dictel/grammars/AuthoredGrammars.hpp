#pragma once

#include "toolkit/GrammarBuild.hpp"

#include <vector>

namespace dictel::grammars {

// Every grammar written so far, by language and role. A bundled grammar missing here is built as one
// that accepts nothing, so its language passes text through unchanged.
std::vector<GrammarSource> authored_grammars();

} // namespace dictel::grammars

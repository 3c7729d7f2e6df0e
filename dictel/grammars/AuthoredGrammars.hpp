#pragma once

#include "toolkit/GrammarBuild.hpp"

#include <vector>

namespace dictel::grammars {

// Every bundled grammar, by language and role. A bundled grammar missing here fails the build.
std::vector<GrammarSource> authored_grammars();

} // namespace dictel::grammars

#include "AuthoredGrammars.hpp"

namespace dictel::grammars {

std::vector<GrammarSource> authored_grammars() {
    return {};
}

} // namespace dictel::grammars

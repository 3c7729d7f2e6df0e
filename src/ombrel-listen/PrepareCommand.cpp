#include "ombrel-listen/Commands.hpp"

#include "ombrel-listen/UnavailableError.hpp"

namespace ombrel {

void prepare() {
    exitCommandUnavailable("prepare");
}

} // namespace ombrel

#include "ombrel-listen/Commands.hpp"

#include "ombrel-listen/UnavailableError.hpp"

namespace ombrel {

void micAccess(bool) {
    exitCommandUnavailable("mic");
}

} // namespace ombrel

#include "ombrel-listen/Commands.hpp"

#include "ombrel-listen/UnavailableError.hpp"

namespace ombrel {

void watchMic() {
    exitCommandUnavailable("watch");
}

} // namespace ombrel

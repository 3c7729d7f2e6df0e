#include "ombrel-listen/Commands.hpp"

#include "ombrel-listen/UnavailableError.hpp"

namespace ombrel {

void record(const std::filesystem::path &) {
    exitCommandUnavailable("record");
}

} // namespace ombrel

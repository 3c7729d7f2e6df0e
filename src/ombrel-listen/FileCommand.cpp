#include "ombrel-listen/Commands.hpp"

#include "ombrel-listen/UnavailableError.hpp"

namespace ombrel {

void transcribeFile(const std::filesystem::path &) {
    exitCommandUnavailable("file");
}

} // namespace ombrel

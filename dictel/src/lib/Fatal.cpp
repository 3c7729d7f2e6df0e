/*
 * Prints a message to standard error, then aborts without unwinding or exit handlers.
 */
#include "lib/Fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace dictel {

void fatal(std::string_view message) noexcept {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

} // namespace dictel

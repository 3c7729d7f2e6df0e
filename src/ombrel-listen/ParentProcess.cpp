/*
 * Compares the current parent's process id with one the caller recorded earlier.
 */
#include "ombrel-listen/ParentProcess.hpp"

#include <unistd.h>

namespace ombrel {

bool parentIsGone(pid_t firstParent) {
    const pid_t parent = ::getppid();
    return parent == 1 || parent != firstParent;
}

} // namespace ombrel

#pragma once

#include <sys/types.h>

namespace ombrel {

// The parent has ended when we were re-parented: to process 1, or to a subreaper (a session manager or a
// container's init), which shows as any parent other than the first.
bool parentIsGone(pid_t firstParent);

} // namespace ombrel

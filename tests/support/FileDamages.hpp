#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sonvale::testing {

// A way a file of the model store is found damaged: what a transfer that ended early, a full disk or a
// failing disk leaves of it.
struct FileDamage {
    const char *name;
    std::function<std::string(const std::string &whole)> applied;
    // Whether it leaves the file empty: the only damage a reader that checks no more than that sees.
    bool emptiesIt = false;
};

// Cut short, emptied, one byte left, zeroed (its size kept).
const std::vector<FileDamage> &fileDamages();

} // namespace sonvale::testing

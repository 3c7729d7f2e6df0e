#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace sonvale::testing {

// What two scripted stretches of speech share where they meet: the longest end of `previous` that opens
// `next`. Scripted decoders say it over the overlap of two stretches alone.
inline std::vector<int> sharedAtSeam(const std::vector<int> &previous, const std::vector<int> &next) {
    for (std::size_t length = std::min(previous.size(), next.size()); length > 0; --length)
        if (std::equal(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(length),
                       previous.end() - static_cast<std::ptrdiff_t>(length)))
            return {next.begin(), next.begin() + static_cast<std::ptrdiff_t>(length)};
    return {};
}

} // namespace sonvale::testing

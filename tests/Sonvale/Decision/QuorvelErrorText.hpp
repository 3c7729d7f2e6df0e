#pragma once

#include "Sonvale/Decision/Quorvel/QuorvelError.hpp"

#include <string>

namespace sonvale::testing {

// The message of the QuorvelError `run` throws, or "" when it returns; any other exception reaches the
// test.
template <typename Run> std::string quorvelErrorOf(Run run) {
    try {
        run();
    } catch (const QuorvelError &error) {
        return error.what();
    }
    return "";
}

} // namespace sonvale::testing

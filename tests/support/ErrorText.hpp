#pragma once

#include <exception>
#include <functional>
#include <string>

namespace sonvale::testing {

// The message of the exception `body` throws, or "no error" when it returns.
inline std::string errorOf(const std::function<void()> &body) {
    try {
        body();
    } catch (const std::exception &error) {
        return error.what();
    }
    return "no error";
}

} // namespace sonvale::testing

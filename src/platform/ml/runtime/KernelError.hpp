#pragma once

#include <stdexcept>

namespace sonvale::platform::ml {

// A failure inside one operation (bad operand, shape mismatch). The interpreter adds the operation's
// name and line and turns it into an `MLModelError`.
class KernelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace sonvale::platform::ml

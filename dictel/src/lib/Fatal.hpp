#pragma once

#include <string_view>

namespace dictel {

// Ends the process after writing one line to standard error. For defects of the program itself (a
// bundled grammar that does not decode, memory exhausted): nothing may unwind across the C interface.
[[noreturn]] void fatal(std::string_view message) noexcept;

} // namespace dictel

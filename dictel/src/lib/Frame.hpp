#pragma once

#include "lib/Fatal.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

// What every `nemo_*` function shares: argument checks, handing results over as C strings, and no
// exception ever crossing the C interface.
namespace dictel::frame {

// The text before the NUL, or nothing when the pointer is NULL or the text is not valid UTF-8.
std::optional<std::string_view> checked_text(const char *text) noexcept;

// A new malloc'd NUL-terminated copy for the caller (released by nemo_free_string), or NULL when the
// result holds a NUL byte, which C callers could not see past.
char *to_c_string(std::string_view result) noexcept;

// Runs `work`; an exception escaping it (memory exhausted, a broken invariant) ends the process.
template <typename Work> auto guarded(Work &&work) noexcept -> decltype(work()) {
    try {
        return work();
    } catch (const std::exception &error) {
        fatal(std::string("dictel: ") + error.what());
    } catch (...) {
        fatal("dictel: unexpected exception");
    }
}

} // namespace dictel::frame

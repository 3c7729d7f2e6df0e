/*
 * Checks text coming in from C and copies results out. The checked view borrows the caller's
 * bytes, so they must outlive it.
 */
#include "lib/Frame.hpp"

#include "lib/Unicode.hpp"

#include <cstdlib>
#include <cstring>

namespace dictel::frame {

std::optional<std::string_view> checked_text(const char *text) noexcept {
    if (text == nullptr)
        return std::nullopt;
    const std::string_view bytes(text);
    if (!unicode::is_valid_utf8(bytes))
        return std::nullopt;
    return bytes;
}

char *to_c_string(std::string_view result) noexcept {
    if (result.find('\0') != std::string_view::npos)
        return nullptr;
    // The extra byte holds the terminator, so even an empty result gets a buffer of its own.
    auto *buffer = static_cast<char *>(std::malloc(result.size() + 1));
    if (buffer == nullptr)
        fatal("dictel: out of memory");
    std::memcpy(buffer, result.data(), result.size());
    buffer[result.size()] = '\0';
    return buffer;
}

} // namespace dictel::frame

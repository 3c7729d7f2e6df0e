/*
 * Turns the first UTF-8 fault of a text into its bytes in hexadecimal and their offset.
 */
#include "Sonvale/TTS/Shared/InvalidUtf8.hpp"

#include "platform/text/Unicode.hpp"

#include <cstdio>

namespace sonvale {

std::optional<std::string> invalidUtf8Location(std::string_view text) {
    const auto fault = platform::text::firstUtf8Fault(text);
    if (!fault)
        return std::nullopt;
    std::string location;
    for (const char byte : text.substr(fault->offset, fault->length)) {
        // "0xFF " takes five characters and a terminator; its trailing blank also separates the
        // last byte from "at".
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X ", static_cast<unsigned char>(byte));
        location += hex;
    }
    return location + "at byte offset " + std::to_string(fault->offset);
}

} // namespace sonvale

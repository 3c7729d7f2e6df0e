/*
 * Shortens a long line for a message without splitting a UTF-8 character.
 */
#include "platform/text/QuotedLine.hpp"

namespace sonvale::platform::text {

std::string quotedLine(std::string_view line) {
    if (line.size() <= kQuotedLineBytes)
        return std::string(line);
    std::size_t end = kQuotedLineBytes;
    // Tests the first byte left out: a two-byte character at 119 and 120 moves the cut to 119.
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
        --end;
    return std::string(line.substr(0, end)) + "\u2026";
}

} // namespace sonvale::platform::text

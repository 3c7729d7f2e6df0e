#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale::ByteLevelCharacters {

// The printable stand-in character of every byte value, as one UTF-8 encoded scalar: the 188 printable
// Latin-1 bytes (33-126, 161-172, 174-255) stand for themselves, the other 68 (0-32, 127-160, 173) take
// U+0100 upwards in increasing order, so the space becomes U+0120 and the line feed U+010A.
const std::array<std::string, 256> &table();

// One byte character per UTF-8 byte of `text`, in order.
std::vector<std::string> map(std::string_view text);

} // namespace sonvale::ByteLevelCharacters

/*
 * Maps each byte to a one-character string through a 256-entry table that is built on first use
 * and shared by later calls.
 */
#include "Sonvale/TTS/Shared/ByteLevelCharacters.hpp"

#include "platform/text/Unicode.hpp"

namespace sonvale::ByteLevelCharacters {
namespace {

bool standsForItself(unsigned byte) {
    return (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || (byte >= 174 && byte <= 255);
}

std::array<std::string, 256> makeTable() {
    std::array<std::string, 256> characters;
    // Advances only for bytes that do not stand for themselves: 0 to 32 take 256 to 288, then 127
    // takes 289.
    char32_t next = 256;
    for (unsigned byte = 0; byte < 256; ++byte)
        characters[byte] = platform::text::utf8FromScalar(standsForItself(byte) ? static_cast<char32_t>(byte) : next++);
    return characters;
}

} // namespace

const std::array<std::string, 256> &table() {
    static const std::array<std::string, 256> characters = makeTable();
    return characters;
}

std::vector<std::string> map(std::string_view text) {
    const auto &characters = table();
    std::vector<std::string> symbols;
    symbols.reserve(text.size());
    // A plain char may be negative, so the cast keeps the index within 0 to 255.
    for (const char byte : text)
        symbols.push_back(characters[static_cast<unsigned char>(byte)]);
    return symbols;
}

} // namespace sonvale::ByteLevelCharacters

/*
 * Creates, reads and writes identifiers kept as 16 bytes in the order their digits appear in the
 * text. parse() and string() share the hyphen positions and the text length, so text from string()
 * parses back to the same bytes, while lower-case input comes out in upper case. The hash covers
 * the same bytes that equality compares.
 */
#include "platform/core/Uuid.hpp"

#include <cstring>
#include <random>
#include <string_view>

namespace sonvale::platform {
namespace {

constexpr std::size_t kTextLength = 36;

// Offsets of the hyphens in the 8-4-4-4-12 layout, counting the hyphens before them: 8, then 8 + 1
// + 4 = 13, and so on.
bool isHyphenPosition(std::size_t position) {
    return position == 8 || position == 13 || position == 18 || position == 23;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One generator per thread, seeded from the system's entropy source, so identifiers made concurrently
// need no lock and never repeat a sequence.
std::mt19937_64 &threadGenerator() {
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return generator;
}

} // namespace

Uuid Uuid::random() {
    auto &generator = threadGenerator();
    const std::uint64_t words[2] = {generator(), generator()};
    Bytes bytes;
    std::memcpy(bytes.data(), words, bytes.size());
    // Only the upper half is replaced: 0xE7 becomes 0x47, so the third group of the text starts
    // with 4.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    // The top two bits become 10: 0xE7 turns into 0xA7, so the fourth group starts with 8, 9, A or
    // B.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != kTextLength)
        return std::nullopt;
    // Has to start at zero, since the digits are merged in with OR.
    Bytes bytes{};
    std::size_t nibble = 0;
    for (std::size_t position = 0; position < text.size(); ++position) {
        if (isHyphenPosition(position)) {
            if (text[position] != '-')
                return std::nullopt;
            continue;
        }
        const int value = hexValue(text[position]);
        if (value < 0)
            return std::nullopt;
        // Even digits fill the upper half of a byte and odd ones the lower: "E6" gives 0xE0 and
        // then 0xE6. The fixed length less four hyphens leaves 32 digits, so the index stays below
        // 16.
        bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 == 0 ? value << 4 : value));
        ++nibble;
    }
    return Uuid(bytes);
}

std::string Uuid::string() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(kTextLength);
    for (std::size_t index = 0; index < bytes_.size(); ++index) {
        // The length so far is the position of the next character; it is 8 after four bytes, which
        // puts the first hyphen there.
        if (isHyphenPosition(text.size()))
            text.push_back('-');
        text.push_back(kDigits[bytes_[index] >> 4]);
        text.push_back(kDigits[bytes_[index] & 0x0F]);
    }
    return text;
}

} // namespace sonvale::platform

std::size_t std::hash<sonvale::platform::Uuid>::operator()(const sonvale::platform::Uuid &uuid) const noexcept {
    const auto &bytes = uuid.bytes();
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

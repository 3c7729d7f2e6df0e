#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sonvale::platform {

// A 128-bit universally unique identifier. Random identifiers are version 4 (RFC 9562); the text form is
// the canonical 36-character hyphenated one in upper case, which is what stored files carry.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The nil identifier (all zero bits).
    constexpr Uuid() = default;
    constexpr explicit Uuid(const Bytes &bytes) : bytes_(bytes) {}

    // A new random identifier; safe to call from any thread.
    static Uuid random();
    // The identifier of a canonical hyphenated text in either case, or none for any other text.
    static std::optional<Uuid> parse(std::string_view text);

    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string string() const;
    const Bytes &bytes() const noexcept { return bytes_; }

    friend constexpr bool operator==(const Uuid &, const Uuid &) = default;
    friend constexpr auto operator<=>(const Uuid &, const Uuid &) = default;

private:
    Bytes bytes_{};
};

} // namespace sonvale::platform

template <> struct std::hash<sonvale::platform::Uuid> {
    std::size_t operator()(const sonvale::platform::Uuid &uuid) const noexcept;
};

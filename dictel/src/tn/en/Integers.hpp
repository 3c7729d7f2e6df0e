#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Decimal reading and printing of the integers the English parsers speak. The standard library's
// conversions stop at 64 bits, so 128-bit values have their own.
namespace dictel::tn::en {

using uint128 = unsigned __int128;

// A non-empty text of ASCII digits as a value up to 9223372036854775807; nothing otherwise.
std::optional<int64_t> read_int64(std::string_view digits);

// Like read_int64 with an optional leading "+" or "-", over the whole signed 64-bit range.
std::optional<int64_t> read_signed_int64(std::string_view text);

// A non-empty text of ASCII digits as an unsigned 128-bit value; nothing on overflow.
std::optional<uint128> read_uint128(std::string_view digits);

std::string to_decimal(uint128 value);

} // namespace dictel::tn::en

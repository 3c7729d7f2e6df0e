/*
 * Converts between decimal text and integers of up to 128 bits. The three readers share
 * read_bounded and differ in the limit they pass and in whether a sign is taken off first;
 * to_decimal goes the other way.
 */
#include "tn/en/Integers.hpp"

#include "tn/en/Text.hpp"

#include <algorithm>
#include <limits>

namespace dictel::tn::en {

namespace {

// The digits as a value no larger than `limit`; nothing when they are not all digits or exceed it.
std::optional<uint128> read_bounded(std::string_view digits, uint128 limit) {
    if (!text::all_digits(digits))
        return std::nullopt;
    uint128 value = 0;
    for (char c : digits) {
        const auto digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, so value * 10 + digit can neither pass the limit nor wrap.
        // With the limit 9223372036854775807 and value 922337203685477580, a next digit 7 fits,
        // while 8 lowers the quotient to 922337203685477579 and is refused.
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

constexpr uint128 int64_max = static_cast<uint128>(std::numeric_limits<int64_t>::max());

} // namespace

std::optional<int64_t> read_int64(std::string_view digits) {
    const auto value = read_bounded(digits, int64_max);
    if (!value)
        return std::nullopt;
    return static_cast<int64_t>(*value);
}

std::optional<int64_t> read_signed_int64(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    // The negative range reaches one further, to 9223372036854775808. One sign has been removed,
    // so "--5" still holds a dash and fails.
    const auto magnitude = read_bounded(text, negative ? int64_max + 1 : int64_max);
    if (!magnitude)
        return std::nullopt;
    if (!negative)
        return static_cast<int64_t>(*magnitude);
    // Negate in unsigned arithmetic so that the smallest value does not overflow.
    return static_cast<int64_t>(static_cast<uint64_t>(0) - static_cast<uint64_t>(*magnitude));
}

std::optional<uint128> read_uint128(std::string_view digits) {
    return read_bounded(digits, std::numeric_limits<uint128>::max());
}

std::string to_decimal(uint128 value) {
    std::string digits;
    // The body runs once even for zero, giving "0"; digits come out lowest first, hence the
    // reversal.
    do {
        digits += static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

} // namespace dictel::tn::en

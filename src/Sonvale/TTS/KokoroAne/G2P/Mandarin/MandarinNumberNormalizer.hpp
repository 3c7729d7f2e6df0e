#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sonvale {

// Rewrites what Mandarin text writes in digits (dates, clock times, money, percentages, fractions,
// decimals and integers) as the Han characters the pronunciation dictionary can read.
class MandarinNumberNormalizer {
public:
    // Applies the rewriting rules in their fixed order; never fails.
    static std::string normalize(std::string_view text);

    // The Han reading of an integer: 100015 -> 十万零一十五. From 10^16 on, the digits one by one.
    static std::string cardinal(std::int64_t value);
    // Digits with an optional "." and fraction: 12.50 -> 十二点五.
    static std::string decimal(std::string_view text);
    // Reads each digit of any script, "-" and "."; every other character is left out.
    static std::string digitString(std::string_view text);
};

} // namespace sonvale

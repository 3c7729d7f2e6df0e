/*
 * Writes a double's shortest round-trip text, adding ".0" when a finite value shows neither point
 * nor exponent, as 16000 does.
 */
#include "Sonvale/Shared/AudioLogText.hpp"

#include <charconv>
#include <cmath>

namespace sonvale {

std::string audioLogNumber(double value) {
    char digits[64];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    std::string text(digits, end);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

} // namespace sonvale

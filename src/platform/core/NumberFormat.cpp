#include "platform/core/NumberFormat.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace sonvale::platform {
namespace {

// Shortest round-trip digits of a finite, non-negative value: `digits` without a point and the power
// of ten of the first digit, so value = d.ddd × 10^exponent.
struct Decimal {
    std::string digits;
    int exponent = 0;
};

template <typename T> Decimal shortestDecimal(T magnitude) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const std::string text(buffer, result.ptr);
    const auto e = text.find('e');
    Decimal decimal;
    for (const char c : text.substr(0, e))
        if (c != '.')
            decimal.digits.push_back(c);
    decimal.exponent = std::atoi(text.c_str() + e + 1);
    return decimal;
}

std::string positional(const Decimal &decimal) {
    const int integerDigits = decimal.exponent + 1;
    if (integerDigits <= 0)
        return "0." + std::string(static_cast<size_t>(-integerDigits), '0') + decimal.digits;
    std::string text = decimal.digits;
    if (static_cast<int>(text.size()) <= integerDigits)
        return text.append(static_cast<size_t>(integerDigits) - text.size(), '0') + ".0";
    text.insert(static_cast<size_t>(integerDigits), ".");
    return text;
}

std::string exponential(const Decimal &decimal) {
    std::string text = decimal.digits.substr(0, 1);
    if (decimal.digits.size() > 1)
        text += "." + decimal.digits.substr(1);
    const int power = std::abs(decimal.exponent);
    text += decimal.exponent < 0 ? "e-" : "e+";
    if (power < 10)
        text += '0';
    return text + std::to_string(power);
}

// Beyond the largest integer the type holds exactly (2^53 for double, 2^24 for float) positional
// digits would suggest a precision the value does not have, so such magnitudes switch to exponential
// form, as do values below 0.0001.
template <typename T> std::string format(T value, T exactIntegerLimit) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    const std::string sign = std::signbit(value) ? "-" : "";
    const T magnitude = std::fabs(value);
    if (magnitude == 0)
        return sign + "0.0";
    const auto decimal = shortestDecimal(magnitude);
    const bool useExponential = decimal.exponent < -4 || magnitude > exactIntegerLimit;
    return sign + (useExponential ? exponential(decimal) : positional(decimal));
}

} // namespace

std::string formatNumber(double value) {
    return format(value, 9007199254740992.0);
}

std::string formatNumber(float value) {
    return format(value, 16777216.0f);
}

double widenDecimal(float value) {
    if (!std::isfinite(value))
        return static_cast<double>(value);
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = 0;
    std::from_chars(buffer, written.ptr, widened);
    return widened;
}

std::string formatFixed(double value, int decimals) {
    char text[400]; // the widest "%.*f" of a finite double with up to 40 decimals fits
    std::snprintf(text, sizeof text, "%.*f", decimals < 0 ? 0 : (decimals > 40 ? 40 : decimals), value);
    return text;
}

} // namespace sonvale::platform

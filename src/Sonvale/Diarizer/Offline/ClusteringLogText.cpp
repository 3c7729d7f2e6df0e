/*
 * Answers NaN and infinities with fixed words, so only finite values reach std::to_chars and the
 * ".0" step.
 */
#include "Sonvale/Diarizer/Offline/ClusteringLogText.hpp"

#include <charconv>
#include <cmath>

namespace sonvale {

std::string clusteringLogNumber(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    // The longest shortest-form double, such as -2.2250738585072014e-308, has 24 characters, so it
    // fits.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // An exponent suffices: 1e-08 stays, 3 becomes 3.0.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

} // namespace sonvale

/*
 * Looks for values that are not finite in sample buffers and among named settings, and words what
 * it finds for error texts. The checks answer with an empty optional when there is nothing to
 * report, so an empty buffer or list passes.
 */
#include "Sonvale/TTS/Shared/FiniteAudio.hpp"

#include "platform/core/NumberFormat.hpp"

#include <algorithm>
#include <cmath>

namespace sonvale::FiniteAudio {

std::optional<std::size_t> firstNonFinite(std::span<const float> samples) {
    const auto found = std::find_if(samples.begin(), samples.end(), [](float x) { return !std::isfinite(x); });
    if (found == samples.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - samples.begin());
}

std::optional<std::string> describeNonFinite(std::span<const float> samples) {
    const auto index = firstNonFinite(samples);
    if (!index)
        return std::nullopt;
    // The index counts from 0, so the last sample of 4800 reads "sample 4799 of 4800".
    return "sample " + std::to_string(*index) + " of " + std::to_string(samples.size()) + " is " +
           platform::formatNumber(samples[*index]);
}

std::optional<std::string> firstNaNSetting(std::initializer_list<Setting> settings) {
    // The first NaN in list order is named and later ones are not looked at. An infinite setting
    // passes.
    for (const auto &[name, value] : settings)
        if (std::isnan(value))
            return std::string(name) + " must be a number, got " + platform::formatNumber(value);
    return std::nullopt;
}

std::string describeSettings(std::initializer_list<Setting> settings) {
    std::string text;
    for (const auto &[name, value] : settings)
        text += (text.empty() ? "" : ", ") + std::string(name) + " " + platform::formatNumber(value);
    return text;
}

} // namespace sonvale::FiniteAudio

/*
 * Converts preset voices to and from their names through a single table that the enum's values
 * index, and derives the style file's path from the same names.
 */
#include "Sonvale/TTS/Supertonic3/Supertonic3Voice.hpp"

#include <array>
#include <cctype>

namespace sonvale {
namespace {

// The order must match the Supertonic3Voice enumerators, because both directions cast between
// value and index: f1 is 0 and "F1", m1 is 5 and "M1".
constexpr std::array<std::string_view, 10> rawValues{"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};

} // namespace

std::string_view rawValue(Supertonic3Voice voice) {
    return rawValues[static_cast<std::size_t>(voice)];
}

std::optional<Supertonic3Voice> supertonic3VoiceFromRawValue(std::string_view raw) {
    for (std::size_t index = 0; index < rawValues.size(); ++index)
        if (rawValues[index] == raw)
            return static_cast<Supertonic3Voice>(index);
    return std::nullopt;
}

// The cast to unsigned char is required, as std::toupper is undefined for negative values. "m3"
// becomes "M3", found at index 7.
std::optional<Supertonic3Voice> supertonic3VoiceFromName(std::string_view name) {
    std::string upper(name);
    for (auto &character : upper)
        character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    return supertonic3VoiceFromRawValue(upper);
}

std::string fileName(Supertonic3Voice voice) {
    return "voice_styles/" + std::string(rawValue(voice)) + ".json";
}

const std::vector<Supertonic3Voice> &allSupertonic3Voices() {
    static const std::vector<Supertonic3Voice> all = [] {
        std::vector<Supertonic3Voice> voices;
        for (std::size_t index = 0; index < rawValues.size(); ++index)
            voices.push_back(static_cast<Supertonic3Voice>(index));
        return voices;
    }();
    return all;
}

} // namespace sonvale

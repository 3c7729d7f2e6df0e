#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

// The ten preset voices.
enum class Supertonic3Voice { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };

inline constexpr Supertonic3Voice defaultSupertonic3Voice = Supertonic3Voice::m1;

// "F1" … "M5".
std::string_view rawValue(Supertonic3Voice voice);
// Exact raw value.
std::optional<Supertonic3Voice> supertonic3VoiceFromRawValue(std::string_view raw);
// Any case: "m3" is M3.
std::optional<Supertonic3Voice> supertonic3VoiceFromName(std::string_view name);
// "voice_styles/<raw value>.json", the style file's path in the repository.
std::string fileName(Supertonic3Voice voice);
const std::vector<Supertonic3Voice> &allSupertonic3Voices();

} // namespace sonvale

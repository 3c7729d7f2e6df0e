#pragma once

#include <string_view>

namespace sonvale {

// How long an utterance Chatterbox Nano can produce; the extended capacity uses larger flow and
// vocoder models.
enum class ChatterboxNanoOutputCapacity { standard, extended };

// "standard", "extended".
constexpr std::string_view rawValue(ChatterboxNanoOutputCapacity capacity) noexcept {
    return capacity == ChatterboxNanoOutputCapacity::standard ? "standard" : "extended";
}

} // namespace sonvale

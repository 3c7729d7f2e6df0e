#pragma once

#include <optional>
#include <string_view>

namespace sonvale {

// Where the PocketTTS models run; each placement has its own set of model files.
enum class PocketTtsModelPlacement { gpu, ane, aneState };

// "gpu", "ane", "ane-state".
constexpr std::string_view rawValue(PocketTtsModelPlacement placement) noexcept {
    switch (placement) {
    case PocketTtsModelPlacement::gpu:
        return "gpu";
    case PocketTtsModelPlacement::ane:
        return "ane";
    case PocketTtsModelPlacement::aneState:
        return "ane-state";
    }
    return "gpu";
}

// The placement whose raw value matches exactly, or none ("aneState" is none; "ane-state" is aneState).
constexpr std::optional<PocketTtsModelPlacement> pocketTtsModelPlacement(std::string_view raw) noexcept {
    for (const auto placement :
         {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState})
        if (rawValue(placement) == raw)
            return placement;
    return std::nullopt;
}

} // namespace sonvale

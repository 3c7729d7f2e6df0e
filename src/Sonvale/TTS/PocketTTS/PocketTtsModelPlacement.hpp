#pragma once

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

} // namespace sonvale

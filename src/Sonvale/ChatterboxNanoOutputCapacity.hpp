#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sonvale {

// How long an utterance Chatterbox Nano can produce; the extended capacity uses larger flow and
// vocoder models. One flow token is two mel frames of 480 samples, so the flow bucket holds 20 s
// (standard) or 40 s (extended) of voice prompt and new speech together.
enum class ChatterboxNanoOutputCapacity { standard, extended };

inline constexpr std::array<ChatterboxNanoOutputCapacity, 2> allChatterboxNanoOutputCapacities{
    ChatterboxNanoOutputCapacity::standard, ChatterboxNanoOutputCapacity::extended};

// "standard", "extended".
constexpr std::string_view rawValue(ChatterboxNanoOutputCapacity capacity) noexcept {
    return capacity == ChatterboxNanoOutputCapacity::standard ? "standard" : "extended";
}

// The capacity whose raw value is exactly `raw` (letter case included); none otherwise.
constexpr std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacity(std::string_view raw) noexcept {
    for (const auto capacity : allChatterboxNanoOutputCapacities)
        if (rawValue(capacity) == raw)
            return capacity;
    return std::nullopt;
}

// Speech tokens the flow model takes: 500 or 1000.
constexpr std::int64_t flowTokenBucket(ChatterboxNanoOutputCapacity capacity) noexcept {
    return capacity == ChatterboxNanoOutputCapacity::standard ? 500 : 1000;
}

// Mel frames of the flow and vocoder models: 1000 or 2000.
constexpr std::int64_t melFrameBucket(ChatterboxNanoOutputCapacity capacity) noexcept {
    return 2 * flowTokenBucket(capacity);
}

// The most speech tokens one request may generate after a voice prompt of `promptTokens` tokens,
// leaving room for the three closing silence tokens; never negative.
constexpr std::int64_t generationBudget(ChatterboxNanoOutputCapacity capacity, std::int64_t promptTokens) noexcept {
    const std::int64_t budget = flowTokenBucket(capacity) - promptTokens - 3;
    return budget > 0 ? budget : 0;
}

// The compiled model bundles of this capacity's flow and vocoder stages.
std::string_view flowModelName(ChatterboxNanoOutputCapacity capacity) noexcept;
std::string_view vocoderModelName(ChatterboxNanoOutputCapacity capacity) noexcept;

} // namespace sonvale

#pragma once

#include "Sonvale/Repo.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

// The language variants of the Kokoro engine. Each names the hub repository of its models and voices,
// its default voice and its voice list.
class KokoroAneVariant {
public:
    enum Case { english, mandarin, japanese, spanish, french };

    constexpr KokoroAneVariant(Case value) noexcept : value_(value) {}

    // The variant whose raw value is exactly `rawValue` ("english", ...); none for any other text.
    static std::optional<KokoroAneVariant> fromRawValue(std::string_view rawValue);
    static const std::array<KokoroAneVariant, 5> &allCases();

    constexpr Case value() const noexcept { return value_; }
    constexpr operator Case() const noexcept { return value_; }

    std::string_view rawValue() const noexcept;
    Repo repo() const;
    std::string_view defaultVoice() const noexcept;
    const std::vector<std::string> &knownVoices() const;
    // Whether the variant's voice files lie in the "voices/" folder of its repository.
    bool useVoicesSubdir() const noexcept { return value_ == mandarin || value_ == japanese; }

private:
    Case value_;
};

} // namespace sonvale

#pragma once

#include "Sonvale/Repo.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sonvale {

// The published CTC model variants.
class CtcModelVariant {
public:
    enum Case : std::uint8_t { ctc110m, ctc06b };

    constexpr CtcModelVariant(Case value) noexcept : value_(value) {}

    // The variant whose raw value is exactly `rawValue` (letter case counts), or none.
    static std::optional<CtcModelVariant> fromRawValue(std::string_view rawValue);
    // Every variant, in declaration order.
    static const std::array<CtcModelVariant, 2> &allCases();

    constexpr Case value() const noexcept { return value_; }
    // "ctc110m" or "ctc06b".
    std::string rawValue() const;
    Repo repo() const;
    // "Parakeet CTC 110M (hybrid)" or "Parakeet CTC 0.6B (pure)".
    std::string displayName() const;

    friend constexpr bool operator==(CtcModelVariant, CtcModelVariant) noexcept = default;

private:
    Case value_;
};

} // namespace sonvale

#pragma once

#include "Sonvale/Repo.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace sonvale {

// The two Varnel model variants, named after the number format of their weights.
class VarnelVariant {
public:
    enum Case { int8, fp32 };

    constexpr VarnelVariant(Case value) noexcept : value_(value) {}

    // The variant whose raw value is exactly "int8" or "fp32"; none for any other text.
    static std::optional<VarnelVariant> fromRawValue(std::string_view rawValue);
    static const std::array<VarnelVariant, 2> &allCases();

    constexpr Case value() const noexcept { return value_; }
    constexpr operator Case() const noexcept { return value_; }

    std::string_view rawValue() const noexcept;
    // The variant's own folder inside the repository: its raw value.
    std::string_view subdirectory() const noexcept { return rawValue(); }
    Repo repo() const;

private:
    Case value_;
};

} // namespace sonvale

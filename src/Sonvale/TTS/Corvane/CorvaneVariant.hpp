#pragma once

#include "Sonvale/Repo.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace sonvale {

// The two model sizes of the Corvane engine, each in its own hub folder and with its own latent width.
class CorvaneVariant {
public:
    enum Case { micro, nano };

    constexpr CorvaneVariant(Case value) noexcept : value_(value) {}

    // The variant whose raw value is exactly `rawValue` ("micro" or "nano"); none for any other text.
    static std::optional<CorvaneVariant> fromRawValue(std::string_view rawValue);
    static const std::array<CorvaneVariant, 2> &allCases();

    constexpr Case value() const noexcept { return value_; }
    constexpr operator Case() const noexcept { return value_; }

    std::string_view rawValue() const noexcept;
    // The folder name of the variant's files inside its repository: the raw value.
    std::string_view subdirectory() const noexcept { return rawValue(); }
    Repo repo() const;

private:
    Case value_;
};

} // namespace sonvale

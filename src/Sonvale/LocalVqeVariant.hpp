#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace sonvale {

// Size of the LocalVQE enhancement model.
enum class LocalVqeVariant { v13, v12 };

inline constexpr std::array<LocalVqeVariant, 2> kAllLocalVqeVariants{LocalVqeVariant::v13, LocalVqeVariant::v12};

// "v1.3", "v1.2".
constexpr std::string_view rawValue(LocalVqeVariant variant) noexcept {
    return variant == LocalVqeVariant::v13 ? "v1.3" : "v1.2";
}

// The variant of a raw value; none for any other text.
constexpr std::optional<LocalVqeVariant> localVqeVariant(std::string_view raw) noexcept {
    for (const auto variant : kAllLocalVqeVariants)
        if (rawValue(variant) == raw)
            return variant;
    return std::nullopt;
}

} // namespace sonvale

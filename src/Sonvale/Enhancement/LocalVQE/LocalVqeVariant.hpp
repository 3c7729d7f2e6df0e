#pragma once

#include <string_view>

namespace sonvale {

// Size of the LocalVQE enhancement model.
enum class LocalVqeVariant { v13, v12 };

// "v1.3", "v1.2".
constexpr std::string_view rawValue(LocalVqeVariant variant) noexcept {
    return variant == LocalVqeVariant::v13 ? "v1.3" : "v1.2";
}

} // namespace sonvale

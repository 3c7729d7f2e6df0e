#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace sonvale {

// The two back-ends of the Kokoro engine: the seven-stage model chain and the bucketed v3 pipeline.
class KokoroAneVersion {
public:
    enum Case { legacy, v3 };

    constexpr KokoroAneVersion(Case value) noexcept : value_(value) {}

    // The version whose raw value is exactly `rawValue` ("legacy", "v3"); none for any other text.
    static std::optional<KokoroAneVersion> fromRawValue(std::string_view rawValue);
    static const std::array<KokoroAneVersion, 2> &allCases();

    constexpr Case value() const noexcept { return value_; }
    constexpr operator Case() const noexcept { return value_; }
    std::string_view rawValue() const noexcept { return value_ == legacy ? "legacy" : "v3"; }

private:
    Case value_;
};

} // namespace sonvale

#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace sonvale {

// The seven compiled models of the staged back-end, in chain order (the order they load and run in).
class KokoroAneStage {
public:
    enum Case { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

    constexpr KokoroAneStage(Case value) noexcept : value_(value) {}

    // The stage whose raw value is exactly `rawValue`; none for any other text.
    static std::optional<KokoroAneStage> fromRawValue(std::string_view rawValue);
    static const std::array<KokoroAneStage, 7> &allCases();

    constexpr Case value() const noexcept { return value_; }
    constexpr operator Case() const noexcept { return value_; }
    // The stage name that errors carry ("postAlbert").
    std::string_view rawValue() const noexcept;
    // The compiled model folder ("KokoroPostAlbert.mlmodelc").
    std::string_view bundleName() const noexcept;

private:
    Case value_;
};

} // namespace sonvale

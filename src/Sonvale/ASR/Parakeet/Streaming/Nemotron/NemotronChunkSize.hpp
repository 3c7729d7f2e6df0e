#pragma once

#include "Sonvale/Repo.hpp"

#include <array>
#include <optional>
#include <string>

namespace sonvale {

// The published chunk lengths of the English Nemotron streaming model, each with its repository.
class NemotronChunkSize {
public:
    enum Case { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

    constexpr NemotronChunkSize(Case value) : value_(value) {}
    constexpr operator Case() const noexcept { return value_; }

    static std::optional<NemotronChunkSize> fromRawValue(int rawValue);
    static constexpr std::array<Case, 3> allCases() { return {ms2240, ms1120, ms560}; }

    int rawValue() const noexcept { return static_cast<int>(value_); }
    Repo repo() const;
    // "nemotron_coreml_<ms>ms": the sub-folder of the published repository.
    std::string subdirectory() const;

private:
    Case value_;
};

} // namespace sonvale

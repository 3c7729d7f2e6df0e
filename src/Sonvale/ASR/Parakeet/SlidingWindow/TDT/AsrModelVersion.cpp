/*
 * Holds the fixed constants and the name of each model version in two tables indexed by the
 * enumerator's value. Their rows must therefore follow the order of the enumeration, and a new
 * version needs an entry at the same position in both.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"

namespace sonvale {

namespace {

// clang-format off
constexpr std::array<AsrModelVersionConstants, allAsrModelVersions.size()> kConstants{{
    {Repo::parakeetV2,         1024, 1024, 2, false, false, std::nullopt},
    {Repo::parakeetV3,         8192, 1024, 2, false, true,  std::nullopt},
    {Repo::parakeetRedux,      8192, 1024, 2, false, true,  "Parakeet Redux"},
    {Repo::parakeetUltra,      8192, 1024, 2, false, true,  std::nullopt},
    {Repo::plorra2,            8192, 1024, 2, false, true,  "Plorra-2"},
    {Repo::parakeetTdtCtc110m, 1024, 512,  1, true,  false, std::nullopt},
    {Repo::parakeetJa,         3072, 1024, 2, false, false, std::nullopt},
}};
// clang-format on

constexpr std::array<std::string_view, allAsrModelVersions.size()> kNames{"v2",      "v3",         "redux", "ultra",
                                                                          "plorra2", "tdtCtc110m", "tdtJa"};

} // namespace

// The reference points into a static table and stays valid for the whole run. The index isn't
// range-checked, so version must be a declared enumerator.
const AsrModelVersionConstants &constants(AsrModelVersion version) noexcept {
    return kConstants[static_cast<std::size_t>(version)];
}

std::string_view caseName(AsrModelVersion version) noexcept {
    return kNames[static_cast<std::size_t>(version)];
}

} // namespace sonvale

/*
 * Maps each variant to its text name and its repository, and finds a variant by comparing a text
 * with the names of all cases, so parsing accepts exactly what rawValue() returns.
 */
#include "Sonvale/TTS/Varnel/Assets/VarnelVariant.hpp"

namespace sonvale {

std::optional<VarnelVariant> VarnelVariant::fromRawValue(std::string_view rawValue) {
    for (const VarnelVariant variant : allCases())
        if (variant.rawValue() == rawValue)
            return variant;
    return std::nullopt;
}

const std::array<VarnelVariant, 2> &VarnelVariant::allCases() {
    static const std::array<VarnelVariant, 2> cases{int8, fp32};
    return cases;
}

// Anything but int8 counts as fp32 here and in repo(), so a new case needs both conditionals and
// allCases() extended.
std::string_view VarnelVariant::rawValue() const noexcept {
    return value_ == int8 ? "int8" : "fp32";
}

Repo VarnelVariant::repo() const {
    return value_ == int8 ? Repo(Repo::varnelInt8) : Repo(Repo::varnelFp32);
}

} // namespace sonvale

/*
 * Maps each model variant to its raw name, repository and display name. Lookup by name walks
 * allCases() and compares rawValue(), so a new variant needs a place in that array and in each
 * two-way choice, where anything but ctc110m counts as ctc06b.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcModelVariant.hpp"

namespace sonvale {

std::optional<CtcModelVariant> CtcModelVariant::fromRawValue(std::string_view rawValue) {
    for (const CtcModelVariant variant : allCases())
        if (variant.rawValue() == rawValue)
            return variant;
    return std::nullopt;
}

const std::array<CtcModelVariant, 2> &CtcModelVariant::allCases() {
    static const std::array<CtcModelVariant, 2> cases{ctc110m, ctc06b};
    return cases;
}

std::string CtcModelVariant::rawValue() const {
    return value_ == ctc110m ? "ctc110m" : "ctc06b";
}

Repo CtcModelVariant::repo() const {
    return value_ == ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b;
}

std::string CtcModelVariant::displayName() const {
    return value_ == ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

} // namespace sonvale

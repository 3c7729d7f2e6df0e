/*
 * Maps each variant to its raw text and its repository, and raw text back to a variant by a search
 * through allCases(). rawValue() and repo() treat whatever is not micro as nano.
 */
#include "Sonvale/TTS/Corvane/CorvaneVariant.hpp"

namespace sonvale {

std::optional<CorvaneVariant> CorvaneVariant::fromRawValue(std::string_view rawValue) {
    for (const auto variant : allCases())
        if (variant.rawValue() == rawValue)
            return variant;
    return std::nullopt;
}

const std::array<CorvaneVariant, 2> &CorvaneVariant::allCases() {
    static const std::array<CorvaneVariant, 2> cases{micro, nano};
    return cases;
}

std::string_view CorvaneVariant::rawValue() const noexcept {
    return value_ == micro ? "micro" : "nano";
}

Repo CorvaneVariant::repo() const {
    return value_ == micro ? Repo::corvaneMicro : Repo::corvaneNano;
}

} // namespace sonvale

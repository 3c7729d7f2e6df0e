/*
 * Describes a vector-estimator choice as a kind plus a quantization and translates quantizations
 * to and from text. The text names also form the download variant, so renaming one changes which
 * variant is asked for. A new quantization must be added both to the switch in rawValue() and to
 * the list, which the reverse lookup walks.
 */
#include "Sonvale/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"

namespace sonvale {

std::string_view rawValue(Supertonic3Quantization quantization) {
    switch (quantization) {
    case Supertonic3Quantization::int8:
        return "int8";
    case Supertonic3Quantization::int6:
        return "int6";
    case Supertonic3Quantization::int4:
        return "int4";
    }
    // Reached only by a value outside the three enumerators, such as one cast from an integer.
    return "int8";
}

// Compares each listed quantization's own name, so the two directions cannot drift apart. The
// match is exact: "INT8" yields nothing.
std::optional<Supertonic3Quantization> supertonic3QuantizationFromRawValue(std::string_view raw) {
    for (const auto quantization : allSupertonic3Quantizations())
        if (rawValue(quantization) == raw)
            return quantization;
    return std::nullopt;
}

const std::vector<Supertonic3Quantization> &allSupertonic3Quantizations() {
    static const std::vector<Supertonic3Quantization> all{Supertonic3Quantization::int8, Supertonic3Quantization::int6,
                                                          Supertonic3Quantization::int4};
    return all;
}

Supertonic3VectorEstimator Supertonic3VectorEstimator::dynamic(Supertonic3Quantization quantization) {
    return {Kind::dynamic, quantization};
}

Supertonic3VectorEstimator Supertonic3VectorEstimator::aneBucketed(Supertonic3Quantization quantization) {
    return {Kind::aneBucketed, quantization};
}

// The int8 only fills the field; quantization() reports none for this kind.
Supertonic3VectorEstimator Supertonic3VectorEstimator::fp16Dynamic() {
    return {Kind::fp16Dynamic, Supertonic3Quantization::int8};
}

Supertonic3VectorEstimator Supertonic3VectorEstimator::defaultChoice() {
    return aneBucketed(Supertonic3Quantization::int4);
}

std::optional<Supertonic3Quantization> Supertonic3VectorEstimator::quantization() const noexcept {
    if (kind_ == Kind::fp16Dynamic)
        return std::nullopt;
    return quantization_;
}

// The default choice, bucketed with int4, gives "ane-int4".
std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const {
    switch (kind_) {
    case Kind::dynamic:
        return "dyn-" + std::string(rawValue(quantization_));
    case Kind::aneBucketed:
        return "ane-" + std::string(rawValue(quantization_));
    case Kind::fp16Dynamic:
        break;
    }
    return std::nullopt;
}

// Compares through quantization() and not the raw field, so the filler value of fp16Dynamic plays
// no part.
bool Supertonic3VectorEstimator::operator==(const Supertonic3VectorEstimator &other) const noexcept {
    return kind_ == other.kind_ && quantization() == other.quantization();
}

} // namespace sonvale

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

// Weight quantization of a vector-estimator variant.
enum class Supertonic3Quantization { int8, int6, int4 };

// "int8", "int6", "int4".
std::string_view rawValue(Supertonic3Quantization quantization);
std::optional<Supertonic3Quantization> supertonic3QuantizationFromRawValue(std::string_view raw);
const std::vector<Supertonic3Quantization> &allSupertonic3Quantizations();

// Which vector estimator the engine runs: one quantized model of any latent length (dynamic), quantized
// models of the fixed lengths 128, 256 and 512 (ANE buckets), or the repository's base model.
class Supertonic3VectorEstimator {
public:
    enum class Kind { dynamic, aneBucketed, fp16Dynamic };

    static Supertonic3VectorEstimator dynamic(Supertonic3Quantization quantization);
    static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization quantization);
    static Supertonic3VectorEstimator fp16Dynamic();
    // The bucketed 4-bit models.
    static Supertonic3VectorEstimator defaultChoice();

    Kind kind() const noexcept { return kind_; }
    // None for fp16Dynamic.
    std::optional<Supertonic3Quantization> quantization() const noexcept;
    // "dyn-" or "ane-" and the quantization; none for fp16Dynamic.
    std::optional<std::string> downloadVariant() const;

    bool operator==(const Supertonic3VectorEstimator &other) const noexcept;

private:
    Supertonic3VectorEstimator(Kind kind, Supertonic3Quantization quantization)
        : kind_(kind), quantization_(quantization) {}
    Kind kind_;
    Supertonic3Quantization quantization_;
};

} // namespace sonvale

/*
 * Converts recognition results to and from JSON and derives values from them. Writing and reading
 * must agree on the key names, since both directions spell them out separately. The four basic
 * fields are required when reading, while the optional ones pass through a pair of helpers that
 * treat absence as an empty optional.
 */
#include "Sonvale/ASR/Parakeet/ASRResult.hpp"

#include "platform/core/NumberFormat.hpp"

#include <nlohmann/json.hpp>

namespace sonvale {
namespace {

template <typename T>
void writeIfPresent(nlohmann::ordered_json &json, const char *key, const std::optional<T> &value) {
    if (value)
        json[key] = *value;
}

// Clears the target first, so that a result object used before does not keep an old value when the
// key is missing or null.
template <typename T> void readIfPresent(const nlohmann::ordered_json &json, const char *key, std::optional<T> &value) {
    value.reset();
    if (const auto field = json.find(key); field != json.end() && !field->is_null())
        value = field->get<T>();
}

} // namespace

// 30 s of audio recognized in 1.5 s gives 20. Zero for both gives NaN.
float ASRResult::rtfx() const {
    return static_cast<float>(duration) / static_cast<float>(processingTime);
}

// Both term lists are replaced even by an empty optional, which clears the earlier ones. Timings,
// metrics and confidence stay those of the original text.
ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    return copy;
}

void to_json(nlohmann::ordered_json &json, const ASRResult &result) {
    json = nlohmann::ordered_json{{"text", result.text},
                                  {"confidence", platform::widenDecimal(result.confidence)},
                                  {"duration", result.duration},
                                  {"processingTime", result.processingTime}};
    writeIfPresent(json, "tokenTimings", result.tokenTimings);
    writeIfPresent(json, "performanceMetrics", result.performanceMetrics);
    writeIfPresent(json, "ctcDetectedTerms", result.ctcDetectedTerms);
    writeIfPresent(json, "ctcAppliedTerms", result.ctcAppliedTerms);
}

void from_json(const nlohmann::ordered_json &json, ASRResult &result) {
    // at() throws when a required key is missing, which can leave the result partly filled.
    json.at("text").get_to(result.text);
    json.at("confidence").get_to(result.confidence);
    json.at("duration").get_to(result.duration);
    json.at("processingTime").get_to(result.processingTime);
    readIfPresent(json, "tokenTimings", result.tokenTimings);
    readIfPresent(json, "performanceMetrics", result.performanceMetrics);
    readIfPresent(json, "ctcDetectedTerms", result.ctcDetectedTerms);
    readIfPresent(json, "ctcAppliedTerms", result.ctcAppliedTerms);
}

} // namespace sonvale

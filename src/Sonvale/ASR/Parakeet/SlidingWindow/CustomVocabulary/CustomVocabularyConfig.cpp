/*
 * Converts a vocabulary document between JSON text and its settings struct. Decoding checks the
 * shape from the outside in, first the root object and then the term list, before it reads the
 * settings and hands the list's entries to the term type; writing goes the other way.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyConfig.hpp"

#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyJson.hpp"
#include "platform/core/JsonReader.hpp"

#include <nlohmann/json.hpp>

namespace sonvale {

CustomVocabularyConfig CustomVocabularyConfig::decode(std::string_view text) {
    using namespace vocabulary_json;
    const nlohmann::json json = ::platform::parseJsonText(text);
    if (!json.is_object())
        throw nlohmann::json::type_error::create(302, "type must be object, but is " + std::string(json.type_name()),
                                                 nullptr);
    const auto terms = json.find("terms");
    // A null list counts as missing, while an empty array is accepted and gives a vocabulary
    // without terms.
    if (terms == json.end() || terms->is_null())
        throw nlohmann::json::out_of_range::create(403, "key 'terms' not found", nullptr);
    if (!terms->is_array())
        throw nlohmann::json::type_error::create(302, "type must be array at key \"terms\"", nullptr);
    CustomVocabularyConfig config;
    config.alpha = optionalFloat(json, "alpha");
    for (const auto &term : *terms)
        config.terms.push_back(CustomVocabularyTerm::fromJson(term));
    config.minCtcScore = optionalFloat(json, "minCtcScore");
    config.minSimilarity = optionalFloat(json, "minSimilarity");
    config.minCombinedConfidence = optionalFloat(json, "minCombinedConfidence");
    config.minTermLength = optionalInt(json, "minTermLength");
    return config;
}

nlohmann::ordered_json CustomVocabularyConfig::toJson() const {
    using namespace vocabulary_json;
    // The ordered type keeps keys in insertion order, so the order of the statements below is the
    // order in the document.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    putFloat(json, "alpha", alpha);
    // Created even when there are no terms, because decode refuses a document without this key.
    json["terms"] = nlohmann::ordered_json::array();
    for (const auto &term : terms)
        json["terms"].push_back(term.toJson());
    putFloat(json, "minCtcScore", minCtcScore);
    putFloat(json, "minSimilarity", minSimilarity);
    putFloat(json, "minCombinedConfidence", minCombinedConfidence);
    if (minTermLength)
        json["minTermLength"] = *minTermLength;
    return json;
}

} // namespace sonvale

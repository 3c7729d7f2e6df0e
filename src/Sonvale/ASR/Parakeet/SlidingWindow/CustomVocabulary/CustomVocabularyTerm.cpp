/*
 * Builds vocabulary terms and converts them to and from JSON. Terms made from raw values go
 * through the one constructor, which clamps the similarity threshold and derives the lower-cased
 * text; a copy given other CTC ids keeps both as they were. Reading leaves the type checks to the
 * shared strict readers, and writing leaves absent fields out.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyJson.hpp"
#include "platform/text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace sonvale {
namespace {

std::optional<float> clampedSimilarity(std::optional<float> value) {
    if (!value)
        return std::nullopt;
    // NaN compares false with everything, so std::max and std::min below would hand it through
    // unchanged; it has to be caught first.
    if (std::isnan(*value))
        return 0.0F;
    return std::min(std::max(*value, 0.0F), 1.0F);
}

} // namespace

// The lower-cased text is derived from the member `text_`, since the parameter has been moved from
// by then; this relies on `text_` being declared before `textLowercased_`.
CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<int>> tokenIds,
                                           std::optional<std::vector<int>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : text_(std::move(text)), weight_(weight), aliases_(std::move(aliases)), tokenIds_(std::move(tokenIds)),
      ctcTokenIds_(std::move(ctcTokenIds)), minSimilarity_(clampedSimilarity(minSimilarity)),
      textLowercased_(platform::text::lowercased(text_)) {}

CustomVocabularyTerm CustomVocabularyTerm::fromJson(const nlohmann::json &json) {
    using namespace vocabulary_json;
    return CustomVocabularyTerm(requiredString(json, "text"), optionalFloat(json, "weight"),
                                optionalStrings(json, "aliases"), optionalInts(json, "tokenIds"),
                                optionalInts(json, "ctcTokenIds"), optionalFloat(json, "minSimilarity"));
}

nlohmann::ordered_json CustomVocabularyTerm::toJson() const {
    using namespace vocabulary_json;
    nlohmann::ordered_json json;
    json["text"] = text_;
    putFloat(json, "weight", weight_);
    // A present but empty list is written as [], so it stays distinct from an absent one when read
    // back.
    if (aliases_)
        json["aliases"] = *aliases_;
    if (tokenIds_)
        json["tokenIds"] = *tokenIds_;
    if (ctcTokenIds_)
        json["ctcTokenIds"] = *ctcTokenIds_;
    putFloat(json, "minSimilarity", minSimilarity_);
    return json;
}

CustomVocabularyTerm CustomVocabularyTerm::withCtcTokenIds(std::vector<int> ids, bool clearTokenIds) const {
    CustomVocabularyTerm term = *this;
    term.ctcTokenIds_ = std::move(ids);
    if (clearTokenIds)
        term.tokenIds_.reset();
    return term;
}

} // namespace sonvale

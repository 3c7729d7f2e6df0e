#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace sonvale {

// One term of a custom vocabulary: the form written into transcripts, the forms matched against them,
// an optional weight and similarity threshold, and the token ids under which the keyword spotter looks
// for it. An immutable value.
class CustomVocabularyTerm {
public:
    // Stores the values as given, except `minSimilarity`, which is clamped to [0, 1] (NaN gives 0).
    explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                  std::optional<std::vector<std::string>> aliases = std::nullopt,
                                  std::optional<std::vector<int>> tokenIds = std::nullopt,
                                  std::optional<std::vector<int>> ctcTokenIds = std::nullopt,
                                  std::optional<float> minSimilarity = std::nullopt);

    // Reads a term object: "text" is required, the other keys optional ("weight", "aliases",
    // "tokenIds", "ctcTokenIds", "minSimilarity"; null counts as absent), keys of other names are
    // ignored. A missing or mistyped key throws nlohmann::json::exception.
    static CustomVocabularyTerm fromJson(const nlohmann::json &json);
    // "text" and the present optional keys, in that order.
    nlohmann::ordered_json toJson() const;

    const std::string &text() const noexcept { return text_; }
    const std::optional<float> &weight() const noexcept { return weight_; }
    const std::optional<std::vector<std::string>> &aliases() const noexcept { return aliases_; }
    const std::optional<std::vector<int>> &tokenIds() const noexcept { return tokenIds_; }
    const std::optional<std::vector<int>> &ctcTokenIds() const noexcept { return ctcTokenIds_; }
    const std::optional<float> &minSimilarity() const noexcept { return minSimilarity_; }
    // `text` with full Unicode lower-casing.
    const std::string &textLowercased() const noexcept { return textLowercased_; }

    // The same term searched under other CTC ids, without the caller's own token ids when
    // `clearTokenIds` is set.
    CustomVocabularyTerm withCtcTokenIds(std::vector<int> ids, bool clearTokenIds = false) const;

    friend bool operator==(const CustomVocabularyTerm &, const CustomVocabularyTerm &) = default;

private:
    std::string text_;
    std::optional<float> weight_;
    std::optional<std::vector<std::string>> aliases_;
    std::optional<std::vector<int>> tokenIds_;
    std::optional<std::vector<int>> ctcTokenIds_;
    std::optional<float> minSimilarity_;
    std::string textLowercased_;
};

} // namespace sonvale

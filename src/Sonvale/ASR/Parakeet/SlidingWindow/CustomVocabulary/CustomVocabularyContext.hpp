#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonvale {

// A loaded custom vocabulary: its terms in file order and the thresholds the boosting session and the
// rescorer read. A plain value.
struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;
    float alpha;
    float minCtcScore;
    float minSimilarity;
    float minCombinedConfidence;
    int minTermLength;

    // Defaults of a file that does not set them.
    static constexpr float fileDefaultAlpha = 0.5F;
    static constexpr float fileDefaultMinCtcScore = -12.0F;
    static constexpr float fileDefaultMinSimilarity = 0.52F;
    static constexpr float fileDefaultMinCombinedConfidence = 0.54F;
    static constexpr int fileDefaultMinTermLength = 3;

    // Either file form, chosen by the first byte that is not a blank, tab or line end: "{" is JSON,
    // anything else (a byte-order mark, "[", an empty file) the line form.
    static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path &file);
    // The JSON form; read and decoding errors are thrown as they come. Terms are cleaned, and a term
    // that cleans to nothing is skipped with a warning.
    static CustomVocabularyContext load(const std::filesystem::path &file);
    // The line form: "term" or "term: alias, alias" per line, "#" starting a comment line. Terms get
    // weight 10; lines whose term cleans to nothing are skipped silently.
    static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path &file);

    struct TokenizedVocabulary;
    // Fetches and loads the variant's CTC models, reads the vocabulary file and gives every term the
    // CTC tokenizer's ids (replacing any ids the file gave); terms without any are dropped.
    static TokenizedVocabulary loadWithCtcTokens(const std::string &path, CtcModelVariant variant);

    struct Tokenization;
    // Tokenizes the terms without CTC ids (absent or empty) with `tokenize`; terms that give none are
    // dropped and named.
    Tokenization tokenizingMissingCtcTokens(const std::function<std::vector<int>(const std::string &)> &tokenize) const;

    // Cleans a term read from a file: control characters go (and, unless a plain blank, whitespace
    // with them; format characters such as the zero-width joiner stay), and each oddity is named:
    // "contains control characters", "contains diacritics - consider adding ASCII alias",
    // "contains numbers", "contains unusual characters". Blanks at the ends stay.
    static std::pair<std::string, std::vector<std::string>> sanitizeVocabularyTerm(std::string_view text);

    // The same vocabulary with other terms.
    CustomVocabularyContext withTerms(std::vector<CustomVocabularyTerm> newTerms) const;
};

struct CustomVocabularyContext::Tokenization {
    CustomVocabularyContext context;
    int tokenized;
    std::vector<std::string> dropped;
};

struct CustomVocabularyContext::TokenizedVocabulary {
    CustomVocabularyContext vocab;
    CtcModels models;
};

} // namespace sonvale

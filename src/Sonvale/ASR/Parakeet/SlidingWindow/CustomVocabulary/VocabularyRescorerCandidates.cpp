// Which vocabulary terms a transcript word may be a misrecognition of: the word alone, glued to its
// neighbours, or as the start of a phrase; by a pass over the terms or through the BK-tree.
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.hpp"

#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sonvale {
namespace {

using CandidateMatch = VocabularyRescorer::CandidateMatch;

// Counts characters rather than UTF-8 bytes, so accented letters do not distort the length ratios
// and search radii.
std::size_t characterCount(const std::string &text) {
    return platform::text::characters(text).size();
}

// The square root of the shorter character count over the longer.
float lengthRatioPenalty(const std::string &a, const std::string &b) {
    const std::size_t first = characterCount(a), second = characterCount(b);
    const std::size_t longer = std::max(first, second);
    // Two empty texts count as equally long, which also avoids dividing zero by zero.
    if (longer == 0)
        return 1.0F;
    return std::sqrt(static_cast<float>(std::min(first, second)) / static_cast<float>(longer));
}

// The caller must keep count within the size of the list, as there is no check here.
std::string joined(const std::string &word, const std::vector<std::string> &next, std::size_t count,
                   const char *separator) {
    std::string text = word;
    for (std::size_t i = 0; i < count; ++i)
        text += separator + next[i];
    return text;
}

// Counts the changes from space to non-space. Looking at single bytes is sound because a space
// byte never occurs inside a multi-byte UTF-8 character.
int wordCount(const std::string &normalized) {
    int count = 0;
    bool inWord = false;
    for (const char c : normalized) {
        if (c != ' ' && !inWord)
            ++count;
        inWord = c != ' ';
    }
    return count;
}

} // namespace

// Expects already normalized words. The span length of a match counts transcript words starting at
// this one, and a term may be returned several times with different spans.
std::vector<CandidateMatch>
VocabularyRescorer::findCandidateTermsForWord(const std::string &normalizedWord,
                                              const std::vector<std::string> &adjacentNormalized, float minSimilarity,
                                              std::optional<float> searchFloor) const {
    std::vector<CandidateMatch> accepted;
    if (normalizedWord.empty())
        return accepted;
    // A term's own minimum replaces the caller's, whether it is stricter or looser.
    const auto accept = [&](const CustomVocabularyTerm &term, float similarity, int span) {
        if (similarity >= term.minSimilarity().value_or(minSimilarity))
            accepted.push_back({term, similarity, span});
    };
    const auto &next = adjacentNormalized;
    const bool hasFirst = !next.empty() && !next[0].empty();
    // The second neighbour counts only if the first is present, so a glued span never skips a
    // word.
    const bool hasSecond = next.size() >= 2 && hasFirst && !next[1].empty();

    if (!useBKTree_ || !bkTree_) {
        for (const auto &term : vocabulary_.terms) {
            const std::string normalizedTerm = normalizeForSimilarity(term.text());
            if (normalizedTerm.empty())
                continue;
            // One-word terms are tried against the word and its glued forms, which catches a term
            // the recognizer split apart; longer terms are tried against spaced phrases only.
            if (wordCount(normalizedTerm) == 1) {
                accept(term, stringSimilarity(normalizedWord, normalizedTerm), 1);
                if (hasFirst) {
                    const std::string glued = normalizedWord + next[0];
                    // The penalty makes glued spans harder to accept. Five glued characters, one
                    // insertion away from a six-letter term, score 0.83 times 0.91, about 0.76,
                    // where a single word would keep 0.83.
                    accept(term, stringSimilarity(glued, normalizedTerm) * lengthRatioPenalty(glued, normalizedTerm),
                           2);
                }
                if (hasSecond) {
                    const std::string glued = normalizedWord + next[0] + next[1];
                    if (characterCount(glued) >= 6)
                        accept(term,
                               stringSimilarity(glued, normalizedTerm) * lengthRatioPenalty(glued, normalizedTerm), 3);
                }
            } else {
                // Up to three following words, hence spans of two to four words.
                const std::size_t phrases = std::min<std::size_t>(next.size(), 3);
                for (std::size_t i = 1; i <= phrases; ++i)
                    accept(term, stringSimilarity(joined(normalizedWord, next, i, " "), normalizedTerm),
                           static_cast<int>(i) + 1);
            }
        }
    } else {
        // A threshold far below 0 would make the radius huge or not a number: it is kept between 0 and
        // the longest term's length.
        const float reach = 1.0F - std::min(minSimilarity, searchFloor.value_or(minSimilarity));
        std::size_t longestTerm = 0;
        for (const auto &term : vocabulary_.terms)
            longestTerm = std::max(longestTerm, characterCount(term.textLowercased()));
        // Turns a similarity threshold into an edit distance. A reach of 0.3 allows one edit for 6
        // characters (1.8 truncated), while 20 characters would allow 6 before the cap. Queries
        // shorter than 3 characters are treated as 3 long.
        const auto radius = [&](const std::string &query, int cap) {
            const double product =
                static_cast<double>(reach) * static_cast<double>(std::max<std::size_t>(3, characterCount(query)));
            // The bounds are applied before the cast, since converting NaN or an oversized double
            // to int is undefined behaviour.
            const double bounded =
                std::isnan(product) ? 0.0 : std::clamp(std::trunc(product), 0.0, static_cast<double>(longestTerm));
            return std::min(cap, static_cast<int>(bounded));
        };
        const BKTree &tree = *bkTree_;
        const int cap = bkTreeMaxDistance_;
        // The tree only narrows the choice; accept still applies the real threshold. A lower
        // searchFloor therefore widens the search without loosening acceptance, and lets in terms
        // whose own minimum is below the caller's.
        for (const auto &found : tree.search(normalizedWord, radius(normalizedWord, cap)))
            accept(found.term, stringSimilarity(normalizedWord, found.normalizedText), 1);
        if (hasFirst) {
            const std::string glued = normalizedWord + next[0];
            for (const auto &found : tree.search(glued, radius(glued, cap)))
                accept(found.term,
                       stringSimilarity(glued, found.normalizedText) * lengthRatioPenalty(found.normalizedText, glued),
                       2);
        }
        if (hasSecond) {
            const std::string glued = normalizedWord + next[0] + next[1];
            if (characterCount(glued) > 5)
                for (const auto &found : tree.search(glued, radius(glued, cap)))
                    accept(found.term,
                           stringSimilarity(glued, found.normalizedText) *
                               lengthRatioPenalty(found.normalizedText, glued),
                           3);
        }
        // Here i is the span length itself. The phrase search may find a term the glued search
        // already found, and both matches are kept.
        if (!next.empty()) {
            const std::size_t last = std::min<std::size_t>(next.size(), 3) + 1;
            for (std::size_t i = 2; i <= last; ++i) {
                const std::string phrase = joined(normalizedWord, next, i - 1, " ");
                // Phrases may differ by one edit more than single or glued words.
                for (const auto &found : tree.search(phrase, radius(phrase, cap + 1)))
                    accept(found.term, stringSimilarity(phrase, found.normalizedText), static_cast<int>(i));
            }
        }
    }
    // On equal similarity the longer span comes first, the reverse of the preference arbitration
    // has within a bucket.
    std::stable_sort(accepted.begin(), accepted.end(), [](const CandidateMatch &a, const CandidateMatch &b) {
        if (a.similarity != b.similarity)
            return a.similarity > b.similarity;
        return a.spanLength > b.spanLength;
    });
    return accepted;
}

} // namespace sonvale

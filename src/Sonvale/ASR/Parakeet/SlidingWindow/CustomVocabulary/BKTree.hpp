#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sonvale {

// A metric tree over vocabulary terms under edit distance of their lower-cased texts (counted in
// user-perceived characters): finds every term within a distance of a query without comparing it with
// every term. Immutable once built.
class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;
        int distance;
    };

    // One tree node: its term, the text it is compared by, and the subtrees by distance to that text.
    struct Node {
        CustomVocabularyTerm term;
        std::string normalizedText;
        std::map<int, Node> children;
    };

    explicit BKTree(const std::vector<CustomVocabularyTerm> &terms);

    // Every term within `maxDistance` of the lower-cased query, in no fixed order.
    std::vector<SearchResult> search(const std::string &query, int maxDistance) const;

    int count() const noexcept { return termCount_; }
    bool isEmpty() const noexcept { return root_ == nullptr; }
    const Node *root() const noexcept { return root_.get(); }

private:
    std::shared_ptr<const Node> root_;
    int termCount_;
};

// Edit distance between two texts over their user-perceived characters.
int characterEditDistance(const std::string &first, const std::string &second);

} // namespace sonvale

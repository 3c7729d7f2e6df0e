/*
 * Finds vocabulary terms near a query by edit distance, using a tree in which each child subtree
 * holds the terms at one exact distance from its parent. The constructor lower-cases the terms and
 * builds the tree recursively; search lower-cases the query the same way and walks down only the
 * subtrees that can hold a match.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree.hpp"

#include "Sonvale/Shared/StringUtils.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <utility>

namespace sonvale {
namespace {

using Pair = std::pair<CustomVocabularyTerm, std::string>;

// The first pair becomes the node; the others go into the subtree of their distance to it, in order.
std::unique_ptr<BKTree::Node> buildTree(const std::vector<Pair> &pairs) {
    if (pairs.empty())
        return nullptr;
    auto node = std::make_unique<BKTree::Node>(BKTree::Node{pairs.front().first, pairs.front().second, {}});
    std::map<int, std::vector<Pair>> groups;
    // A text equal to the node's has distance 0 and goes into the subtree under key 0, so
    // duplicate terms are all kept.
    for (std::size_t i = 1; i < pairs.size(); ++i)
        groups[characterEditDistance(pairs[i].second, node->normalizedText)].push_back(pairs[i]);
    // A group exists only once a pair was put in it, so the recursive call cannot return null
    // here.
    for (const auto &[distance, group] : groups)
        node->children.emplace(distance, std::move(*buildTree(group)));
    return node;
}

} // namespace

int characterEditDistance(const std::string &first, const std::string &second) {
    return StringUtils::levenshteinDistance(platform::text::characters(first), platform::text::characters(second));
}

BKTree::BKTree(const std::vector<CustomVocabularyTerm> &terms) : termCount_(static_cast<int>(terms.size())) {
    std::vector<Pair> pairs;
    for (const auto &term : terms)
        pairs.emplace_back(term, term.textLowercased());
    root_ = buildTree(pairs);
}

std::vector<BKTree::SearchResult> BKTree::search(const std::string &query, int maxDistance) const {
    std::vector<SearchResult> results;
    if (!root_)
        return results;
    const std::string lowered = platform::text::lowercased(query);
    std::vector<const Node *> stack{root_.get()};
    while (!stack.empty()) {
        const Node *node = stack.back();
        stack.pop_back();
        const int distance = characterEditDistance(lowered, node->normalizedText);
        if (distance <= maxDistance)
            results.push_back({node->term, node->normalizedText, distance});
        // By the triangle inequality, a match can only lie under a key within maxDistance of this
        // node's distance. With distance 5 and maxDistance 2, only keys 3 to 7 are followed.
        const int low = std::max(0, distance - maxDistance);
        const int high = distance + maxDistance;
        for (const auto &[key, child] : node->children)
            if (key >= low && key <= high)
                stack.push_back(&child);
    }
    return results;
}

} // namespace sonvale

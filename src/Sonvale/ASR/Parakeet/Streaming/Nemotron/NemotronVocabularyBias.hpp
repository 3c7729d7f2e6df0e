#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonvale {

class CustomVocabularyTerm;

// Additive logit boosts that steer a greedy transducer decode toward a custom vocabulary. Every usable
// written form of every term is kept as a piece form (lower case, NFC, each word led by the word-start
// mark U+2581; a form starting with a CJK character carries no marks and no blanks) in a character
// trie. The bias follows the emitted text in a short tail and offers, at each decode step, the tokens
// that begin a term and the tokens that continue a term whose beginning ends the tail.
//
// Not thread-safe: its owner uses it inside operations that run one at a time.
class NemotronVocabularyBias {
public:
    struct Candidate {
        std::int64_t tokenId;
        float boost;
        friend bool operator==(const Candidate &, const Candidate &) = default;
    };
    using Pieces = std::unordered_map<std::int64_t, std::string>;

    static constexpr float kMaxWeightBoost = 6.0F;

    // None when no term has a usable surface. `pieces` maps token ids to their vocabulary pieces;
    // control pieces ("<…>") take no part.
    static std::unique_ptr<NemotronVocabularyBias> make(const std::vector<CustomVocabularyTerm> &terms,
                                                        const Pieces &pieces, float defaultBoost);
    ~NemotronVocabularyBias();
    NemotronVocabularyBias(const NemotronVocabularyBias &) = delete;
    NemotronVocabularyBias &operator=(const NemotronVocabularyBias &) = delete;

    // Follows one emitted token; ids without a (non-control) piece change nothing.
    void observe(std::int64_t tokenId);
    // Forgets the emitted text.
    void resetMatchState();
    // The boosted tokens for the next step, in ascending token id; computed once per emitted token.
    const std::vector<Candidate> &candidates();

    // The emitted text followed so far, as normalized scalars, and its length limit (the longest form).
    const std::u32string &tail() const noexcept { return tail_; }
    std::size_t tailCap() const noexcept { return tailCap_; }

    // A term's boost: its weight when present and at most 6.0, else `defaultBoost`.
    static float boostOf(const CustomVocabularyTerm &term, float defaultBoost);
    // The term's text and aliases that are long enough: without whitespace, at least 2 characters when
    // they hold a CJK character, else at least 3. None when the boost is not above 0.
    static std::vector<std::string> usableSurfaces(const CustomVocabularyTerm &term, float defaultBoost);
    // A surface as the tokenizer's pieces would spell it, normalized.
    static std::u32string pieceForm(std::string_view surface);
    // Lower case, then NFC.
    static std::string normalized(std::string_view text);
    static bool isCjkScalar(char32_t scalar) noexcept;

private:
    struct Entry;
    struct TrieNode;
    using BoostMap = std::unordered_map<std::int64_t, float>;

    NemotronVocabularyBias() = default;
    void accumulate(const Entry &entry, std::size_t offset, BoostMap &into) const;

    std::vector<Entry> entries_;
    std::vector<TrieNode> trie_; // node 0 is the root
    BoostMap freshStartCandidates_;
    std::unordered_map<std::u32string, std::vector<std::int64_t>> idsByPiece_;
    std::unordered_map<std::int64_t, std::u32string> pieceById_;
    std::u32string tail_;
    std::size_t tailCap_ = 0;
    std::optional<std::vector<Candidate>> cached_;
};

} // namespace sonvale

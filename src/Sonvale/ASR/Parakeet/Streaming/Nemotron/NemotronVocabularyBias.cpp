/*
 * Keeps the vocabulary's written forms in a character trie and turns the text emitted so far into
 * token boosts. Building normalizes terms and token pieces the same way, so that they can be
 * compared scalar by scalar. During decoding, observe extends a bounded tail and drops the cached
 * list, and candidates rebuilds that list by finding the tail endings that begin a form. Trie
 * nodes hold indices into the entries, so both vectors stay unchanged once built.
 */
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"

#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <map>

namespace sonvale {

namespace text = platform::text;

namespace {

constexpr char32_t kWordMarkCharacter = U'\u2581';

// The length test also protects front and back, which must not be called on an empty view.
bool isControlPiece(std::string_view piece) {
    return piece.size() >= 2 && piece.front() == '<' && piece.back() == '>';
}

} // namespace

// One usable surface of a term; a term with two usable aliases can give three entries, all with
// the same boost.
struct NemotronVocabularyBias::Entry {
    std::u32string pieceForm;
    float boost;
};

// Children are positions in trie_, not pointers, because the vector may move its nodes while it
// grows.
struct NemotronVocabularyBias::TrieNode {
    std::unordered_map<char32_t, std::size_t> children;
    std::vector<std::size_t> entryIndices; // every entry whose form passes through, ascending
};

// Defined here because destroying the vectors needs the complete Entry and TrieNode types.
NemotronVocabularyBias::~NemotronVocabularyBias() = default;

// MARK: - Surfaces and piece forms

bool NemotronVocabularyBias::isCjkScalar(char32_t scalar) noexcept {
    // The ranges cover kana, ideographs with Extension A, Hangul syllables and compatibility
    // ideographs. Ideographs from U+20000 upwards are outside them and count as ordinary letters.
    return (scalar >= 0x3040 && scalar <= 0x30FF) || (scalar >= 0x3400 && scalar <= 0x4DBF) ||
           (scalar >= 0x4E00 && scalar <= 0x9FFF) || (scalar >= 0xAC00 && scalar <= 0xD7AF) ||
           (scalar >= 0xF900 && scalar <= 0xFAFF);
}

std::string NemotronVocabularyBias::normalized(std::string_view text) {
    return text::canonicallyComposed(text::lowercased(text));
}

// A weight above the maximum is not clamped: 8.0 gives the default boost, not 6.0. Zero and
// negative weights are returned as they are and filtered out by usableSurfaces.
float NemotronVocabularyBias::boostOf(const CustomVocabularyTerm &term, float defaultBoost) {
    const auto &weight = term.weight();
    // A NaN weight fails the comparison and takes the default.
    return weight && *weight <= kMaxWeightBoost ? *weight : defaultBoost;
}

std::vector<std::string> NemotronVocabularyBias::usableSurfaces(const CustomVocabularyTerm &term, float defaultBoost) {
    // The negated comparison also rejects a NaN boost, which "<= 0" would let through.
    if (!(boostOf(term, defaultBoost) > 0.0F))
        return {};
    std::vector<std::string> surfaces{term.text()};
    if (term.aliases())
        surfaces.insert(surfaces.end(), term.aliases()->begin(), term.aliases()->end());
    std::vector<std::string> usable;
    for (auto &surface : surfaces) {
        std::u32string kept;
        bool cjk = false;
        for (const char32_t scalar : text::unicodeScalars(surface)) {
            cjk = cjk || isCjkScalar(scalar);
            if (!text::isWhiteSpace(scalar))
                kept.push_back(scalar);
        }
        // Length is counted in user-visible characters, so a letter with a combining accent counts
        // once. "a b" has two and is dropped, while two ideographs are enough.
        const std::size_t characters = text::characters(text::utf8FromScalars(kept)).size();
        if (characters >= (cjk ? 2U : 3U))
            usable.push_back(std::move(surface));
    }
    return usable;
}

// With _ for the word mark, "New York" becomes "_new_york". Repeated or leading blanks add no
// extra marks, because a mark is written only when the next visible character arrives. A form with
// a CJK start keeps marked true throughout, so its later words are joined on without marks.
std::u32string NemotronVocabularyBias::pieceForm(std::string_view surface) {
    const std::string form = normalized(surface);
    const std::u32string scalars = text::unicodeScalars(form);
    const bool cjkStart = !scalars.empty() && isCjkScalar(scalars.front());
    std::u32string pieces;
    bool marked = cjkStart;
    for (const auto &character : text::characterViews(form)) {
        if (text::isWhitespace(character)) {
            marked = cjkStart;
            continue;
        }
        if (!marked)
            pieces.push_back(kWordMarkCharacter);
        pieces += text::unicodeScalars(character);
        marked = true;
    }
    return pieces;
}

// MARK: - Building

std::unique_ptr<NemotronVocabularyBias> NemotronVocabularyBias::make(const std::vector<CustomVocabularyTerm> &terms,
                                                                     const Pieces &pieces, float defaultBoost) {
    std::unique_ptr<NemotronVocabularyBias> bias(new NemotronVocabularyBias);
    for (const auto &term : terms) {
        const float boost = boostOf(term, defaultBoost);
        for (const auto &surface : usableSurfaces(term, defaultBoost)) {
            bias->entries_.push_back({pieceForm(surface), boost});
            // The longest form bounds the tail, since no earlier text can take part in a match.
            bias->tailCap_ = std::max(bias->tailCap_, bias->entries_.back().pieceForm.size());
        }
    }
    if (bias->entries_.empty())
        return nullptr;

    // Ids in ascending order, so every list of ids under one piece is too.
    const std::map<std::int64_t, std::string> ordered(pieces.begin(), pieces.end());
    for (const auto &[id, piece] : ordered) {
        if (isControlPiece(piece))
            continue;
        auto form = text::unicodeScalars(normalized(piece));
        // Pieces that differ only in case share one key, so "The" and "the" are both boosted by a
        // form that contains "the".
        bias->idsByPiece_[form].push_back(id);
        bias->pieceById_.emplace(id, std::move(form));
    }

    bias->trie_.emplace_back();
    for (std::size_t k = 0; k < bias->entries_.size(); ++k) {
        std::size_t node = 0;
        for (const char32_t scalar : bias->entries_[k].pieceForm) {
            const auto found = bias->trie_[node].children.find(scalar);
            std::size_t next;
            if (found != bias->trie_[node].children.end()) {
                next = found->second;
            } else {
                next = bias->trie_.size();
                // The node is reached by index each time; a reference held across emplace_back
                // could dangle after the vector grows.
                bias->trie_[node].children.emplace(scalar, next);
                bias->trie_.emplace_back();
            }
            node = next;
            bias->trie_[node].entryIndices.push_back(k);
        }
    }

    // Candidates for starting a term do not depend on the tail, so they are computed once and
    // copied into each new list.
    for (const auto &entry : bias->entries_)
        bias->accumulate(entry, 0, bias->freshStartCandidates_);
    return bias;
}

// Every token whose piece continues `entry`'s form from `offset` gets the entry's boost, unless a larger
// one is already there. A word mark with a single letter does not begin a term.
void NemotronVocabularyBias::accumulate(const Entry &entry, std::size_t offset, BoostMap &into) const {
    const std::u32string &form = entry.pieceForm;
    if (offset >= form.size())
        return;
    // For "_new_york" at offset 0, the piece "_n" is skipped but "_ne" and "_new" count. At offset
    // 4 the term is already under way, so "_y" is accepted too.
    const bool termStart = offset == 0 && form.front() == kWordMarkCharacter;
    std::u32string piece;
    std::size_t letters = 0;
    for (std::size_t end = offset; end < form.size(); ++end) {
        piece.push_back(form[end]);
        if (form[end] != kWordMarkCharacter)
            ++letters;
        if (letters == 0)
            continue; // the mark alone
        const auto found = idsByPiece_.find(piece);
        if (found == idsByPiece_.end())
            continue;
        if (termStart && letters < 2)
            continue;
        for (const auto id : found->second) {
            const auto [slot, inserted] = into.emplace(id, entry.boost);
            if (!inserted && slot->second < entry.boost)
                slot->second = entry.boost;
        }
    }
}

// MARK: - Following the decode

void NemotronVocabularyBias::observe(std::int64_t tokenId) {
    // An id without a piece leaves the tail alone, and the cached list therefore stays valid.
    const auto found = pieceById_.find(tokenId);
    if (found == pieceById_.end())
        return;
    tail_ += found->second;
    if (tail_.size() > tailCap_)
        tail_.erase(0, tail_.size() - tailCap_);
    cached_.reset();
}

void NemotronVocabularyBias::resetMatchState() {
    tail_.clear();
    cached_.reset();
}

const std::vector<NemotronVocabularyBias::Candidate> &NemotronVocabularyBias::candidates() {
    if (cached_)
        return *cached_;
    BoostMap result = freshStartCandidates_;
    const std::size_t n = tail_.size();
    // Each ending of the tail is tried as the beginning of a form. With tail "_in_new" and form
    // "_new_york", the walk from start 3 succeeds, and accumulate continues at offset 7 - 3 = 4
    // with "_york". Several endings can match at once, and the larger boost wins for a shared
    // token.
    for (std::size_t start = n - std::min(tailCap_, n); start < n; ++start) {
        std::size_t node = 0;
        bool matched = true;
        for (std::size_t k = start; k < n && matched; ++k) {
            const auto found = trie_[node].children.find(tail_[k]);
            matched = found != trie_[node].children.end();
            if (matched)
                node = found->second;
        }
        if (!matched)
            continue;
        for (const auto index : trie_[node].entryIndices)
            accumulate(entries_[index], n - start, result);
    }
    std::vector<Candidate> list;
    list.reserve(result.size());
    for (const auto &[id, boost] : result)
        list.push_back({id, boost});
    // The hash map has no defined order, so sorting makes the result repeatable.
    std::sort(list.begin(), list.end(), [](const Candidate &a, const Candidate &b) { return a.tokenId < b.tokenId; });
    cached_ = std::move(list);
    // The reference points into the cache and must not be used after the next effective observe or
    // resetMatchState.
    return *cached_;
}

} // namespace sonvale

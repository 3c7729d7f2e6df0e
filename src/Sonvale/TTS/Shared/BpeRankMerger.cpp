#include "Sonvale/TTS/Shared/BpeRankMerger.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <queue>

namespace sonvale::BpeRankMerger {
namespace {

// A pair that may be merged: its rank and the left symbol's original position. Positions keep their
// order as symbols merge, so the smallest (rank, position) is the lowest rank, leftmost among equals.
// `left` and `right` name the symbols the pair was made of, with the versions they had; a merge of
// either since then makes the entry stale.
struct Candidate {
    int rank;
    std::size_t left;
    std::size_t right;
    std::uint32_t leftVersion;
    std::uint32_t rightVersion;

    bool operator>(const Candidate &other) const { return rank != other.rank ? rank > other.rank : left > other.left; }
};

// The symbols as a doubly linked list over their original positions. A symbol's version counts the
// merges it took part in; a merged-away symbol is dead.
class Word {
public:
    explicit Word(std::vector<std::string> symbols)
        : symbols_(std::move(symbols)), version_(symbols_.size(), 0), alive_(symbols_.size(), true) {
        const std::size_t n = symbols_.size();
        next_.resize(n);
        previous_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            next_[i] = i + 1;
            previous_[i] = i == 0 ? kNone : i - 1;
        }
    }

    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    std::size_t first() const { return symbols_.empty() ? kNone : 0; }
    std::size_t next(std::size_t at) const { return next_[at] < symbols_.size() ? next_[at] : kNone; }
    std::size_t previous(std::size_t at) const { return previous_[at]; }
    const std::string &symbol(std::size_t at) const { return symbols_[at]; }

    // The candidate for the pair starting at `left`, when it has a rank.
    std::optional<Candidate> candidate(std::size_t left, const Ranks &ranks, std::string &key) const {
        if (left == kNone)
            return std::nullopt;
        const std::size_t right = next(left);
        if (right == kNone)
            return std::nullopt;
        key.assign(symbols_[left]).append(" ").append(symbols_[right]);
        const auto found = ranks.find(key);
        if (found == ranks.end())
            return std::nullopt;
        return Candidate{found->second, left, right, version_[left], version_[right]};
    }

    // Still the same two neighbours with the same contents as when the candidate was made.
    bool isCurrent(const Candidate &pair) const {
        return alive_[pair.left] && alive_[pair.right] && next(pair.left) == pair.right &&
               version_[pair.left] == pair.leftVersion && version_[pair.right] == pair.rightVersion;
    }

    void merge(const Candidate &pair) {
        symbols_[pair.left] += symbols_[pair.right];
        symbols_[pair.right].clear();
        ++version_[pair.left];
        alive_[pair.right] = false;
        next_[pair.left] = next_[pair.right];
        if (next_[pair.right] < symbols_.size())
            previous_[next_[pair.right]] = pair.left;
    }

    std::vector<std::string> remaining() && {
        std::vector<std::string> out;
        for (std::size_t at = first(); at != kNone; at = next(at))
            out.push_back(std::move(symbols_[at]));
        return out;
    }

private:
    std::vector<std::string> symbols_;
    std::vector<std::uint32_t> version_;
    std::vector<bool> alive_;
    std::vector<std::size_t> next_, previous_;
};

} // namespace

// Each round's choice comes from a heap of ranked neighbour pairs instead of a scan of the whole word,
// so a word of n symbols merges in O(n log n): a long run of letters costs milliseconds, not minutes.
// Entries whose symbols have merged since they were pushed are dropped when they surface.
std::vector<std::string> merge(std::vector<std::string> symbols, const Ranks &ranks) {
    if (symbols.size() < 2)
        return symbols;
    Word word(std::move(symbols));
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    std::string key;
    for (std::size_t at = word.first(); at != Word::kNone; at = word.next(at))
        if (const auto pair = word.candidate(at, ranks, key))
            queue.push(*pair);
    while (!queue.empty()) {
        const Candidate pair = queue.top();
        queue.pop();
        if (!word.isCurrent(pair))
            continue;
        word.merge(pair);
        if (const auto before = word.candidate(word.previous(pair.left), ranks, key))
            queue.push(*before);
        if (const auto after = word.candidate(pair.left, ranks, key))
            queue.push(*after);
    }
    return std::move(word).remaining();
}

} // namespace sonvale::BpeRankMerger

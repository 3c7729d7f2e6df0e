#include "Sonvale/TTS/Shared/BpeRankMerger.hpp"

#include <optional>

namespace sonvale::BpeRankMerger {
namespace {

// The position of the pair to merge next, or nothing when no pair has a rank.
std::optional<std::size_t> bestPair(const std::vector<std::string> &symbols, const Ranks &ranks) {
    std::optional<std::size_t> best;
    int bestRank = 0;
    std::string key;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
        key.assign(symbols[i]).append(" ").append(symbols[i + 1]);
        const auto found = ranks.find(key);
        if (found != ranks.end() && (!best || found->second < bestRank)) {
            best = i;
            bestRank = found->second;
        }
    }
    return best;
}

} // namespace

std::vector<std::string> merge(std::vector<std::string> symbols, const Ranks &ranks) {
    while (symbols.size() >= 2) {
        const auto at = bestPair(symbols, ranks);
        if (!at)
            break;
        symbols[*at] += symbols[*at + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(*at) + 1);
    }
    return symbols;
}

} // namespace sonvale::BpeRankMerger

#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace sonvale::BpeRankMerger {

// Merge ranks by key: the two symbols joined by one space ("a b"); lower ranks merge first.
using Ranks = std::unordered_map<std::string, int>;

// Byte-pair merging of one word's symbols: each round joins the single adjacent pair with the lowest
// rank (the leftmost among equal ranks), until no adjacent pair has a rank or one symbol is left.
// Costs O(n log n) for n symbols.
std::vector<std::string> merge(std::vector<std::string> symbols, const Ranks &ranks);

} // namespace sonvale::BpeRankMerger

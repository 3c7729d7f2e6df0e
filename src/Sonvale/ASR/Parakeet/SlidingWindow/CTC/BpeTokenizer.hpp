#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sonvale {

// A byte-pair-encoding tokenizer read from a "tokenizer.json" file; immutable once loaded, so it may
// be used from any thread at once.
class BpeTokenizer {
public:
    using Merge = std::pair<std::string, std::string>;

    BpeTokenizer(std::unordered_map<std::string, int> vocab, std::vector<Merge> merges,
                 std::unordered_map<std::string, int> addedTokens);

    // Reads <directory>/tokenizer.json. Throws BpeTokenizerError for a missing file or member, and the
    // JSON parser's error for text that is not JSON.
    static std::shared_ptr<const BpeTokenizer> load(const std::filesystem::path &directory);

    // The token ids of `text`: lower-cased and NFKC-folded, spaces written as "▁" (one more in front
    // when `prependWordBoundary`), split into characters and merged by rule rank. Pieces outside both
    // maps take the id of "<unk>", or 0. No special tokens are ever added, whatever `addSpecialTokens`.
    std::vector<int> encode(std::string_view text, bool addSpecialTokens = false,
                            bool prependWordBoundary = true) const;

    const std::unordered_map<std::string, int> &vocab() const noexcept { return vocab_; }
    const std::vector<Merge> &merges() const noexcept { return merges_; }
    const std::unordered_map<std::string, int> &addedTokens() const noexcept { return addedTokens_; }

private:
    std::vector<std::string> mergedPieces(std::vector<std::string> pieces) const;
    int idOf(const std::string &piece) const;

    std::unordered_map<std::string, int> vocab_;
    std::vector<Merge> merges_;
    std::unordered_map<std::string, int> addedTokens_;
    // Left piece, then right piece, to the rank of the rule's first occurrence.
    std::map<std::pair<std::string, std::string>, std::size_t> ranks_;
};

} // namespace sonvale

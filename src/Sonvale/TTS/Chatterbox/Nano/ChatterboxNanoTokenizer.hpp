#pragma once

#include "Sonvale/TTS/Chatterbox/Tokenizer/ChatterboxAddedTokens.hpp"
#include "Sonvale/TTS/Shared/BpeRankMerger.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonvale {
namespace platform::text {
class Regex;
}

// The byte-level byte-pair tokenizer of Chatterbox Nano, read from "vocab.json", "merges.txt" and
// "added_tokens.json". Added tokens are cut out wherever they occur (longest first), the rest is split
// into words, numbers, punctuation and white space, each piece's UTF-8 bytes become byte characters,
// and those are merged by rank. Symbols missing from the vocabulary are dropped. Immutable once made;
// safe to share between threads.
class ChatterboxNanoTokenizer {
public:
    using AddedToken = ChatterboxAddedTokens::Token;

    // Throws the files' read and JSON syntax errors unchanged (a "merges.txt" that is not UTF-8
    // included), and ChatterboxError::malformedAsset for a file whose root is not an object or a
    // non-integer id.
    ChatterboxNanoTokenizer(const std::filesystem::path &vocabURL, const std::filesystem::path &mergesURL,
                            const std::filesystem::path &addedTokensURL);
    ~ChatterboxNanoTokenizer();

    // The token ids of `text`; never fails.
    std::vector<std::int64_t> encode(std::string_view text) const;
    // Throws ChatterboxError::malformedAsset unless every vocabulary and added-token id addresses one
    // of `embeddingRows` rows.
    void validate(std::int64_t embeddingRows) const;

    // The caller's text as it is spoken: capitalised, white space collapsed, dashes, quotes and
    // ellipses written the way the model was trained on, and closed with a sentence mark.
    static std::string puncNorm(std::string_view text);

    const std::vector<AddedToken> &addedTokens() const noexcept { return addedTokens_.tokens(); }
    const BpeRankMerger::Ranks &mergeRanks() const noexcept { return mergeRank_; }

private:
    void appendPieces(const std::string &text, std::vector<std::int64_t> &ids) const;

    std::unordered_map<std::string, std::int64_t> vocab_;
    ChatterboxAddedTokens addedTokens_;
    BpeRankMerger::Ranks mergeRank_;
    std::unique_ptr<platform::text::Regex> splitRegex_;
};

} // namespace sonvale

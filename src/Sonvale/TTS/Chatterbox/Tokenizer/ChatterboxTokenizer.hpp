#pragma once

#include "Sonvale/TTS/Chatterbox/Tokenizer/ChatterboxAddedTokens.hpp"
#include "Sonvale/TTS/Shared/BpeRankMerger.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonvale {

// The grapheme-level byte-pair tokenizer of Chatterbox, read from its JSON tokenizer file. Text is
// lower-cased and decomposed (NFKD), tagged with its language ("[en]"), every space becomes "[SPACE]",
// added tokens are cut out where they begin with "[", and the remaining word and punctuation runs are
// merged by rank from single Unicode scalars. Immutable once made; safe to share between threads.
class ChatterboxTokenizer {
public:
    using AddedToken = ChatterboxAddedTokens::Token;

    // Throws the file's read error or the JSON reader's syntax error unchanged, and
    // ChatterboxError::malformedAsset for a file without "model"/"vocab", a non-integer vocabulary id
    // or a malformed added token.
    explicit ChatterboxTokenizer(const std::filesystem::path &tokenizerJsonURL);

    // The token ids of `text` in the language `languageId` (e.g. "en"); never fails: what no token
    // covers becomes unkId().
    std::vector<std::int64_t> encode(std::string_view text, std::string_view languageId) const;
    // Throws ChatterboxError::malformedAsset unless every id this tokenizer can produce addresses one of
    // `embeddingRows` rows.
    void validate(std::int64_t embeddingRows) const;

    // The caller's text as it is spoken: capitalised, white space collapsed, dashes, quotes and pauses
    // written the way the model was trained on, and closed with a sentence mark.
    static std::string puncNorm(std::string_view text);

    std::int64_t unkId() const noexcept { return unkId_; }
    const std::vector<AddedToken> &addedTokens() const noexcept { return addedTokens_.tokens(); }
    const BpeRankMerger::Ranks &mergeRanks() const noexcept { return mergeRank_; }

private:
    void appendRuns(const std::string &text, std::vector<std::int64_t> &ids) const;
    void appendWord(const std::u32string &word, std::vector<std::int64_t> &ids) const;

    std::unordered_map<std::string, std::int64_t> vocab_;
    ChatterboxAddedTokens addedTokens_;
    BpeRankMerger::Ranks mergeRank_;
    std::int64_t unkId_ = 1;
};

} // namespace sonvale

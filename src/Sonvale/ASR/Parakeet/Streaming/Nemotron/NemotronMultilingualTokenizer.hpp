#pragma once

#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualDecoded.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Tokenizer.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sonvale {

// The multilingual model's vocabulary: text pieces and language tags ("<fr>"). Tags never reach the
// text; the first one that has a piece names the detected language. Immutable, so several recognizers
// share one without a lock.
class NemotronMultilingualTokenizer {
public:
    // Throws what reading the vocabulary throws.
    NemotronMultilingualTokenizer(const std::filesystem::path &vocabPath, std::set<std::int64_t> langTagTokenIds);
    NemotronMultilingualTokenizer(Tokenizer base, std::set<std::int64_t> langTagTokenIds);

    // The pieces of the known non-tag ids joined, "▁" made a blank, blanks and tabs trimmed at both ends
    // and runs of blanks made one.
    NemotronMultilingualDecoded decode(const std::vector<std::int64_t> &ids) const;
    // The piece as stored (brackets and "▁" kept), or none for an unknown id.
    std::optional<std::string> rawToken(std::int64_t id) const { return base_.piece(id); }
    // The tag id whose piece is "<code>", the code taken as given; the smallest such id.
    std::optional<std::int64_t> langTagTokenId(const std::string &languageCode) const;

    const Tokenizer &base() const noexcept { return base_; }
    const std::set<std::int64_t> &langTagTokenIds() const noexcept { return langTagTokenIds_; }

    // The text without one enclosing pair of angle brackets.
    static std::string stripAngleBrackets(const std::string &text);

private:
    Tokenizer base_;
    std::set<std::int64_t> langTagTokenIds_;
};

} // namespace sonvale

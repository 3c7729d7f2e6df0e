#pragma once

#include "Sonvale/TTS/Shared/BpeRankMerger.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonvale {
namespace platform::text {
class Regex;
}

// The byte-level byte-pair tokenizer of the NeuTTS language model, read from its "tokenizer.json": the
// text is cut by the pre-tokenizer's split pattern (or the built-in one), each piece's UTF-8 bytes become
// byte characters, those are merged by rank and looked up in the vocabulary; symbols without an id are
// dropped. Special tokens are never recognised inside text: the prompt inserts them by id. Immutable once
// made; safe to share between threads.
class NeuTtsBpeTokenizer {
public:
    // ICU match-engine steps one split match may take: the pattern comes with a downloaded file.
    static constexpr std::int32_t splitTimeLimit = 2000;

    // Throws the file's read error, the JSON syntax error, NeuTtsTokenizerError::malformedTokenizerJson
    // ("root is not an object", "missing model.vocab", "missing model.merges") and the pattern's compile
    // error (std::invalid_argument).
    explicit NeuTtsBpeTokenizer(const std::filesystem::path &tokenizerJsonURL);
    ~NeuTtsBpeTokenizer();

    // The ids of `text`. Throws NeuTtsTokenizerError::malformedTokenizerJson only when the file's split
    // pattern runs past its time limit.
    std::vector<std::int64_t> encode(std::string_view text) const;
    // A token's id: the added tokens first, then the vocabulary.
    std::optional<std::int64_t> tokenId(std::string_view token) const;

    // The split pattern of a parsed "tokenizer.json": the pre-tokenizer's own Split regular expression,
    // else the first one among the steps of its sequence; none when there is neither.
    static std::optional<std::string> extractSplitPattern(const nlohmann::json &root);
    // The pattern used when the file names none.
    static const std::string &builtInPattern();

private:
    std::unordered_map<std::string, std::int64_t> vocab_;
    std::unordered_map<std::string, std::int64_t> addedTokens_;
    BpeRankMerger::Ranks mergeRank_;
    std::unique_ptr<platform::text::Regex> splitRegex_;
};

} // namespace sonvale

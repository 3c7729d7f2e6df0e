#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonvale {

// The added tokens of a Chatterbox tokenizer, longest first (file order among equals), and the cutting of a
// text at them. Immutable once made.
class ChatterboxAddedTokens {
public:
    struct Token {
        std::string content;
        std::int64_t id = 0;
    };
    // Receives a run of text between added tokens (never empty for a run that holds characters).
    using AppendText = std::function<void(const std::string &, std::vector<std::int64_t> &)>;

    ChatterboxAddedTokens() = default;
    explicit ChatterboxAddedTokens(std::vector<Token> tokens);

    const std::vector<Token> &tokens() const noexcept { return tokens_; }

    // Cuts `text` at the added tokens, trying the longest first at each character (only at characters equal
    // to `lead` when one is given): each token appends its id, the text between them goes to `appendText`.
    // An empty token never matches.
    void split(std::string_view text, std::string_view lead, std::vector<std::int64_t> &ids,
               const AppendText &appendText) const;

    // Throws ChatterboxError::malformedAsset, naming the first id outside 0..<`embeddingRows`, unless every id
    // of `vocab` and then of the added tokens addresses an embedding row. `prefix` leads each message.
    void checkIdsInRange(const std::unordered_map<std::string, std::int64_t> &vocab, std::int64_t embeddingRows,
                         std::string_view prefix) const;

private:
    std::vector<Token> tokens_;        // longest first, file order among equals
    std::vector<std::size_t> lengths_; // in characters, parallel to tokens_
};

} // namespace sonvale

/*
 * Cuts a text at fixed tokens and checks that token ids fit an embedding table. The constructor
 * fixes the order of search once, and split() depends on it: the first token that matches at a
 * position is taken, so the order alone decides between tokens that share a beginning. Lengths are
 * kept in the characters that charactersAsWritten() yields, the same units split() steps through.
 */
#include "Sonvale/TTS/Chatterbox/Tokenizer/ChatterboxAddedTokens.hpp"

#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <numeric>
#include <optional>

namespace sonvale {

ChatterboxAddedTokens::ChatterboxAddedTokens(std::vector<Token> tokens) {
    std::vector<std::size_t> lengths;
    for (const auto &token : tokens)
        lengths.push_back(platform::text::charactersAsWritten(token.content).size());
    // Sorting indices keeps each token and its length together. With lengths 4, 7, 4 the order
    // becomes 1, 0, 2; the stable sort leaves equal lengths in file order, so of two tokens with
    // the same content the earlier one wins.
    std::vector<std::size_t> order(tokens.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lengths[a] > lengths[b]; });
    for (const auto index : order) {
        tokens_.push_back(std::move(tokens[index]));
        lengths_.push_back(lengths[index]);
    }
}

void ChatterboxAddedTokens::split(std::string_view text, std::string_view lead, std::vector<std::int64_t> &ids,
                                  const AppendText &appendText) const {
    const auto characters = platform::text::charactersAsWritten(text);
    std::string pending;
    for (std::size_t i = 0; i < characters.size();) {
        std::optional<std::size_t> matched;
        if (lead.empty() || characters[i] == lead) {
            for (std::size_t t = 0; t < tokens_.size() && !matched; ++t) {
                const std::size_t length = lengths_[t];
                // The second test keeps characters[i + k] inside the text. A zero length would
                // match without moving i, and the loop would not end.
                if (length == 0 || length > characters.size() - i)
                    continue;
                std::string candidate;
                for (std::size_t k = 0; k < length; ++k)
                    candidate += characters[i + k];
                if (candidate == tokens_[t].content)
                    matched = t;
            }
        }
        if (!matched) {
            pending += characters[i++];
            continue;
        }
        // The text before a token goes out first, so the ids stay in text order. Two adjacent
        // tokens hand over an empty run, which the callback must accept.
        appendText(pending, ids);
        pending.clear();
        ids.push_back(tokens_[*matched].id);
        i += lengths_[*matched];
    }
    appendText(pending, ids);
}

void ChatterboxAddedTokens::checkIdsInRange(const std::unordered_map<std::string, std::int64_t> &vocab,
                                            std::int64_t embeddingRows, std::string_view prefix) const {
    const auto inRange = [embeddingRows](std::int64_t id) { return id >= 0 && id < embeddingRows; };
    const std::string bound = std::to_string(embeddingRows);
    for (const auto &[token, id] : vocab)
        if (!inRange(id))
            throw ChatterboxError::malformedAsset(std::string(prefix) + "vocab id " + std::to_string(id) + " for '" +
                                                  token + "' outside 0..<" + bound);
    for (const auto &token : tokens_)
        if (!inRange(token.id))
            throw ChatterboxError::malformedAsset(std::string(prefix) + "added-token id " + std::to_string(token.id) +
                                                  " for '" + token.content + "' outside 0..<" + bound);
}

} // namespace sonvale

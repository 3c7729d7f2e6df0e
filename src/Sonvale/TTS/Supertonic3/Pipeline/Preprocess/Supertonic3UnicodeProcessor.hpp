#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

// Normalizes a chunk, wraps it in its language tags and encodes it as a fixed row of 128 token ids, one
// per Unicode scalar, looked up in the repository's unicode indexer ("unicode_indexer.json": entry v is
// the id of the scalar whose value is v).
class Supertonic3UnicodeProcessor {
public:
    struct Encoded {
        std::vector<std::vector<std::int64_t>> ids;        // per text, 128 ids
        std::vector<std::vector<std::vector<float>>> mask; // per text, one row of 128
    };

    explicit Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer) : indexer_(std::move(indexer)) {}

    // NFKD; emoji and pictograph ranges removed; dashes, quotes and separators replaced; decorative
    // symbols removed; "@", "e.g.," and "i.e.," spelled out; blanks before punctuation and doubled quotes
    // removed; whitespace runs collapsed; a full stop added when the text ends without closing
    // punctuation; then "<lang>" + text + "</lang>", even when the text is empty.
    static std::string preprocess(std::string_view text, std::string_view language);

    // One id row and mask row per text. A code outside the available languages is
    // Supertonic3Error::unsupportedLanguage and a text that normalizes to nothing is emptyText, each
    // checked text by text in order. Scalars past the 128th are dropped; a scalar past the end of the
    // indexer is -1 and positions after the text are 0. The two lists must be equally long
    // (std::invalid_argument otherwise).
    Encoded encode(const std::vector<std::string> &texts, const std::vector<std::string> &languages) const;

    // For each length n, a row of maxLen values: 1 in the first min(n, maxLen) places, 0 after them
    // (a negative n counts as 0).
    static std::vector<std::vector<std::vector<float>>> mask(const std::vector<int> &lengths, int maxLen);

    const std::vector<std::int64_t> &indexer() const noexcept { return indexer_; }

private:
    std::vector<std::int64_t> indexer_;
};

} // namespace sonvale

#pragma once

#include "platform/core/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace sonvale {

// Turns a Mandarin sentence into the input ids of the BERT-style polyphone model: one id per character
// from "vocab.txt" (a token's id is its zero-based line number), between [CLS] and [SEP], padded with
// [PAD]. No case folding and no sub-word splitting: a character the vocabulary lacks is [UNK].
class MandarinBertTokenizer {
public:
    static constexpr int defaultMaxLength = 512;

    enum class LoadErrorCode { missingSpecialToken, emptyVocab };

    class LoadError : public platform::Error {
    public:
        static constexpr const char *errorDomain = "Sonvale.MandarinBertTokenizer.LoadError";

        // "BERT vocab is missing required special token '<token>'"
        static LoadError missingSpecialToken(const std::string &token);
        // "BERT vocab at <path> is empty"
        static LoadError emptyVocab(const std::filesystem::path &file);

        LoadErrorCode kind() const noexcept { return static_cast<LoadErrorCode>(code()); }

    private:
        LoadError(LoadErrorCode kind, std::string description);
    };

    struct Encoded {
        std::vector<std::int32_t> inputIds;
        std::vector<std::int32_t> attentionMask;
        std::vector<std::int32_t> tokenTypeIds;
        // Character i is at token i + 1.
        std::vector<std::int32_t> tokenPositionForChar;

        bool operator==(const Encoded &) const = default;
    };

    // Looks up [CLS], [SEP], [PAD] and [UNK] in that order; the first one missing throws.
    explicit MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab);
    // Reads "vocab.txt" (LF lines, a CR before the LF dropped, a later duplicate winning); a read failure
    // is thrown as it comes.
    static MandarinBertTokenizer load(const std::filesystem::path &vocabFile);

    // The first `maxLength` - 2 characters between [CLS] and [SEP], padded to `maxLength` tokens.
    Encoded encode(const std::vector<std::string> &chars, int maxLength = defaultMaxLength) const;

    const std::unordered_map<std::string, std::int32_t> &vocab() const noexcept { return vocab_; }
    std::int32_t clsId() const noexcept { return clsId_; }
    std::int32_t sepId() const noexcept { return sepId_; }
    std::int32_t padId() const noexcept { return padId_; }
    std::int32_t unkId() const noexcept { return unkId_; }

private:
    std::unordered_map<std::string, std::int32_t> vocab_;
    std::int32_t clsId_ = 0;
    std::int32_t sepId_ = 0;
    std::int32_t padId_ = 0;
    std::int32_t unkId_ = 0;
};

} // namespace sonvale

#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

// The LuxTTS phoneme token table from "tokens.txt": one line per token, the token (everything before the
// first tab, taken as it is), a tab and a decimal id. One Unicode scalar of a phoneme string is one
// token, so lookups need no segmentation. The table must hold the pad token "_".
class LuxTtsTokenizer {
public:
    // Reads and checks the file; any unreadable file or bad line throws LuxTtsError::tokenizerFailed.
    explicit LuxTtsTokenizer(const std::filesystem::path &tokensFile);

    const std::map<std::string, std::int64_t> &tokenToId() const noexcept { return tokenToId_; }
    std::int64_t padId() const noexcept { return padId_; }
    std::int64_t vocabSize() const noexcept { return static_cast<std::int64_t>(tokenToId_.size()); }

    // The ids of the text's Unicode scalars that are tokens, in order. Unknown scalars are dropped with
    // one warning per call that lists each of them once, sorted. No pad is added and nothing is cut.
    std::vector<std::int64_t> tokenIds(std::string_view phonemes) const;
    // The ids of the given whole strings that are tokens, in order; others are skipped silently.
    std::vector<std::int64_t> tokenIds(const std::vector<std::string> &tokens) const;

private:
    std::map<std::string, std::int64_t> tokenToId_;
    std::int64_t padId_ = 0;
};

} // namespace sonvale

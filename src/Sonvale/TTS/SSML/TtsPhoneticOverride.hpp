#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sonvale {

// The pronunciation that an SSML phoneme element gives for the word at one position of the spoken text.
struct TtsPhoneticOverride {
    // Number of words of the processed text in front of the element's word.
    std::int64_t wordIndex = 0;
    // The pronunciation cut at blanks.
    std::vector<std::string> tokens;
    // One entry per Unicode scalar of the pronunciation, blanks included.
    std::vector<std::string> scalarTokens;
    // The pronunciation exactly as the ph attribute gives it.
    std::string raw;
    // The element's content without leading and trailing blanks.
    std::string word;

    bool operator==(const TtsPhoneticOverride &) const = default;
};

} // namespace sonvale

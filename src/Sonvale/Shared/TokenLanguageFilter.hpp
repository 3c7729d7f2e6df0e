#pragma once

#include "Sonvale/Shared/Language.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonvale {

// Keeps multilingual decoding in the caller's alphabet: among the joint network's top candidates it
// picks the most likely one written in the preferred script.
class TokenLanguageFilter {
public:
    struct Choice {
        int tokenId;
        float probability; // softmax over the candidate list only
    };

    // True when every Unicode scalar of the UTF-8 text belongs to the script (empty text matches).
    static bool matches(std::string_view text, Script script);

    // The best candidate in the script, or none. Only the common prefix of the two lists counts;
    // candidates missing from the vocabulary are skipped; a bare word-start mark passes any script.
    static std::optional<Choice> filterTopK(const std::vector<int> &topKIds, const std::vector<float> &topKLogits,
                                            const std::unordered_map<int, std::string> &vocabulary,
                                            Script preferredScript);
};

} // namespace sonvale

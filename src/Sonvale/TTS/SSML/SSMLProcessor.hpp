#pragma once

#include "Sonvale/TTS/SSML/SSMLProcessingResult.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

// Resolves the SSML subset that speech synthesis understands: say-as elements become the words of their
// content, sub elements their alias, phoneme elements their content plus a phonetic override for the
// word they stand at. Other markup and stray "<" stay as written. Never fails; no state; every member may
// be used from any thread.
class SSMLProcessor {
public:
    SSMLProcessor() = delete;

    static SSMLProcessingResult process(std::string_view text);

    // Words that end before the byte offset `index` of the text: runs of letters, number characters,
    // apostrophes and emoji, each closed by another character. A word still open at `index` is not
    // counted.
    static std::int64_t countWordsBeforeIndex(std::string_view text, std::size_t index);

    // The trimmed pronunciation cut at blanks; one entry (possibly empty) when it has no blank.
    static std::vector<std::string> tokenizePhonemes(std::string_view ph);
};

} // namespace sonvale

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

// Cuts text into chunks of at most `maxLen` user-perceived characters (grapheme clusters): paragraphs
// (split at blank lines) are never joined; an over-long paragraph packs its sentences, not cutting after
// an abbreviation such as "Dr."; an over-long sentence packs its comma parts (rejoined with ", "); an
// over-long comma part packs its words. A single word longer than the limit stays whole. Never fails.
class Supertonic3TextChunker {
public:
    Supertonic3TextChunker() = delete;

    static std::vector<std::string> chunk(std::string_view text, int maxLen);
};

} // namespace sonvale

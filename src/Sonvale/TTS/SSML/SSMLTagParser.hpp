#pragma once

#include "Sonvale/TTS/SSML/SSMLParsedTag.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace sonvale {

namespace platform::text {
class Regex;
}

// Finds the phoneme, sub and say-as elements of a text. An element is recognized only when its content
// holds no "<" and its required attribute is quoted; everything else is left to the caller as text. No
// entities are expanded and nothing nests; the work grows linearly with the text. No state; every member
// may be used from any thread.
class SSMLTagParser {
public:
    // Builds the type of one element from its match (group 1 the attribute text, group 2 the content),
    // or gives none when the element lacks its required attribute.
    using TagBuilder = std::optional<SSMLParsedTag::TagType> (*)(const std::optional<std::string> &attributes,
                                                                 const std::optional<std::string> &content);

    SSMLTagParser() = delete;

    // The elements, the one that starts last first (stable for equal starts).
    static std::vector<SSMLParsedTag> parse(std::string_view text);

    // The elements of one name that its pattern matches in the text and the builder accepts, left to
    // right: the same elements as a search with the pattern alone, found in time linear in the text.
    static std::vector<SSMLParsedTag> enumerateMatches(const platform::text::Regex &pattern,
                                                       std::string_view elementName, std::string_view text,
                                                       TagBuilder createTagType);

    // The element patterns, case-insensitive; group 1 is the attribute text, group 2 the content.
    static const platform::text::Regex &phonemePattern();
    static const platform::text::Regex &subPattern();
    static const platform::text::Regex &sayAsPattern();
};

} // namespace sonvale

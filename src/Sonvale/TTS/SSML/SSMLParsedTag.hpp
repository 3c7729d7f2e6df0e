#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

namespace sonvale {

// One supported element found in a text by `SSMLTagParser`.
struct SSMLParsedTag {
    // A pronunciation given for the content.
    struct Phoneme {
        std::string alphabet;
        std::string ph;
        std::string content;
    };
    // An alias spoken instead of the content.
    struct Sub {
        std::string alias;
        std::string content;
    };
    // The content read by an interpret-as value.
    struct SayAs {
        std::string interpretAs;
        std::optional<std::string> format;
        std::string content;
    };
    using TagType = std::variant<Phoneme, Sub, SayAs>;

    // Byte offsets [begin, end) of the text that the element covers, from its opening "<" to the end of
    // its closing tag.
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    TagType type;
    Range range;
};

} // namespace sonvale

#pragma once

#include <array>
#include <ostream>
#include <string_view>

namespace sonvale::testing {

// A text with nothing to speak, and the name a test reports it by.
struct BlankText {
    std::string_view name;
    std::string_view text;
    friend std::ostream &operator<<(std::ostream &out, const BlankText &blank) { return out << blank.name; }
};

// Blank texts written every way a caller may send one: empty, ASCII white space, the other Unicode
// spaces and separators, and zero-width or format characters alone. Every synthesis engine's tests run
// each of its entry points over all of them, and each must give the engine's outcome for a blank text
// without running a model.
inline constexpr std::array<BlankText, 12> blankTexts{{
    {"empty", ""},
    {"space", " "},
    {"lineTabSpace", "\n\t "},
    {"noBreakSpace", "\u00A0"},
    {"emSpace", "\u2003"},
    {"ideographicSpace", "\u3000"},
    {"lineSeparator", "\u2028"},
    {"zeroWidthSpace", "\u200B"},
    {"byteOrderMark", "\uFEFF"},
    {"joinersAndSoftHyphen", " \u200C\u200D\u2060\u00AD "},
    {"paragraphSeparatorAndVariationSelector", "\u2029\uFE0F"},
    {"hangulFillers", "\u3164 \uFFA0"},
}};

} // namespace sonvale::testing

/*
 * Turns a spoken name into its punctuation mark by comparing the whole text, trimmed and in lower
 * case, with a fixed table. Extra words give nothing, so "question mark please" is not converted.
 */
#include "itn/en/Punctuation.hpp"

#include "itn/en/Words.hpp"

#include <array>

namespace dictel::itn::en::punctuation {

namespace {

struct Mark {
    std::string_view spoken;
    std::string_view written;
};

// The size must equal the number of entries. A larger size would leave blank entries at the end,
// and empty text would then match one and return an empty string instead of nothing.
constexpr std::array<Mark, 38> marks = {{
    {"exclamation point", "!"},
    {"exclamation mark", "!"},
    {"question mark", "?"},
    {"open parenthesis", "("},
    {"close parenthesis", ")"},
    {"left parenthesis", "("},
    {"right parenthesis", ")"},
    {"open bracket", "["},
    {"close bracket", "]"},
    {"left bracket", "["},
    {"right bracket", "]"},
    {"open brace", "{"},
    {"close brace", "}"},
    {"left brace", "{"},
    {"right brace", "}"},
    {"double quote", "\""},
    {"single quote", "'"},
    {"forward slash", "/"},
    {"back slash", "\\"},
    {"period", "."},
    {"dot", "."},
    {"comma", ","},
    {"colon", ":"},
    {"semicolon", ";"},
    {"hyphen", "-"},
    {"dash", "-"},
    {"ellipsis", "..."},
    {"ampersand", "&"},
    {"asterisk", "*"},
    {"at sign", "@"},
    {"hash", "#"},
    {"percent", "%"},
    {"plus", "+"},
    {"equals", "="},
    {"tilde", "~"},
    {"underscore", "_"},
    {"pipe", "|"},
    {"slash", "/"},
}};

} // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string key = trim(lower_case(text));
    for (const Mark &mark : marks)
        if (mark.spoken == key)
            return std::string(mark.written);
    return std::nullopt;
}

} // namespace dictel::itn::en::punctuation

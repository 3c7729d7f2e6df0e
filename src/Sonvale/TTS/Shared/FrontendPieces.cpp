#include "Sonvale/TTS/Shared/FrontendPieces.hpp"

#include <algorithm>

namespace sonvale::FrontendPieces {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Whether a piece may end just before `at`: after a line end, or after a sentence mark and white space.
bool endsSentenceBefore(std::string_view text, std::size_t at) {
    if (at == 0 || at >= text.size() || isSpace(text[at]))
        return false;
    std::size_t mark = at;
    while (mark > 0 && isSpace(text[mark - 1])) {
        if (text[mark - 1] == '\n')
            return true;
        --mark;
    }
    if (mark == at || mark == 0)
        return false;
    const char last = text[mark - 1];
    return last == '.' || last == '!' || last == '?' || text.substr(0, mark).ends_with(kEllipsis);
}

} // namespace

std::vector<std::string_view> split(std::string_view text, std::size_t targetBytes) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    targetBytes = std::max<std::size_t>(targetBytes, 1);
    for (std::size_t at = start + targetBytes; at < text.size(); ++at) {
        if (!endsSentenceBefore(text, at))
            continue;
        pieces.push_back(text.substr(start, at - start));
        start = at;
        at = start + targetBytes - 1; // the loop's increment brings it to start + targetBytes
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

} // namespace sonvale::FrontendPieces

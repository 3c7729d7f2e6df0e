// The Hindi post-processor. The normalizer's own spacing fixes know ASCII punctuation only, so the
// blank that joins a token to a following danda ("।") or double danda ("॥") is removed here. The
// letters with a nukta that Unicode keeps out of its composed forms (क़ ख़ ग़ ज़ ड़ ढ़ फ़ य़) are
// written as the base letter and the nukta sign, the spelling of the number words, so a sentence
// never mixes both spellings. Every text is accepted.
#include "HindiGrammars.hpp"

#include "toolkit/Builders.hpp"
#include "toolkit/Rewrite.hpp"

#include <string>
#include <vector>

namespace dictel::grammars::hi {

namespace {

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

constexpr char32_t kNukta = 0x093C;

} // namespace

Fst build_post_processor(const std::filesystem::path &) {
    std::vector<Fst> changes{cross(" \u0964", "\u0964"), cross(" \u0965", "\u0965")};
    // U+0958..U+095F and their base letters.
    const char32_t bases[] = {0x0915, 0x0916, 0x0917, 0x091C, 0x0921, 0x0922, 0x092B, 0x092F};
    for (char32_t i = 0; i < 8; ++i)
        changes.push_back(cross(utf8(0x0958 + i), utf8(bases[i]) + utf8(kNukta)));
    return optimize(rewrite_everywhere(union_of(changes)));
}

} // namespace dictel::grammars::hi

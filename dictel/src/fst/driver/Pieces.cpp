#include "fst/driver/Pieces.hpp"

#include "lib/Unicode.hpp"

#include <algorithm>

namespace dictel::fst::driver {

namespace {

// The length in bytes of the UTF-8 sequence that `lead` starts (1 for a stray continuation byte).
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

struct Character {
    char32_t code_point;
    std::size_t length;
};

Character character_at(std::string_view text, std::size_t at) {
    const std::size_t length = std::min(sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
    const std::u32string decoded = unicode::decode_lossy(text.substr(at, length));
    return {decoded.empty() ? U'\uFFFD' : decoded.front(), length};
}

bool ends_sentence(char32_t c) {
    return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026' || c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
}

// Full-width sentence ends close a sentence without white space after them.
bool ends_sentence_without_space(char32_t c) {
    return c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
}

} // namespace

std::vector<TextPiece> cut_into_pieces(std::string_view text, std::size_t preferred, std::size_t longest) {
    std::vector<TextPiece> pieces;
    if (text.size() <= preferred)
        return {{text, {}}};
    const std::size_t unbroken_limit = 2 * longest;
    std::size_t start = 0;
    char32_t previous = U' ';
    std::size_t at = 0;
    while (at < text.size()) {
        const Character here = character_at(text, at);
        const std::size_t length = at - start;
        if (unicode::is_white_space(here.code_point) && !unicode::is_white_space(previous) && at > start) {
            std::size_t run_end = at;
            bool line_break = false;
            while (run_end < text.size()) {
                const Character blank = character_at(text, run_end);
                if (!unicode::is_white_space(blank.code_point))
                    break;
                line_break = line_break || blank.code_point == U'\n';
                run_end += blank.length;
            }
            if (run_end == text.size())
                break;
            const bool sentence_end = line_break || ends_sentence(previous);
            if ((length >= preferred && sentence_end) || length >= longest) {
                pieces.push_back({text.substr(start, length), text.substr(at, run_end - at)});
                start = run_end;
            }
            previous = U' ';
            at = run_end;
            continue;
        }
        const bool cut_here =
            !unicode::is_white_space(here.code_point) && at > start &&
            ((length >= preferred && ends_sentence_without_space(previous)) || length >= unbroken_limit);
        if (cut_here) {
            pieces.push_back({text.substr(start, length), {}});
            start = at;
        }
        previous = here.code_point;
        at += here.length;
    }
    pieces.push_back({text.substr(start), {}});
    return pieces;
}

} // namespace dictel::fst::driver

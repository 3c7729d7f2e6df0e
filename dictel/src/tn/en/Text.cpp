/*
 * Trims, splits, lower-cases and joins UTF-8 text for the other parsers. The white space and case
 * functions work directly on bytes where ASCII is enough to decide the result, and otherwise go
 * through the Unicode library, mostly by decoding to code points and encoding the result again.
 * They keep no state and return strings of their own, so a result does not depend on the life of
 * the text passed in.
 */
#include "tn/en/Text.hpp"

#include "lib/Unicode.hpp"

#include <algorithm>

namespace dictel::tn::en::text {

namespace {

bool is_ascii(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
    // the cast.
    return static_cast<unsigned char>(c) < 0x80;
}

// U+0009..U+000D and U+0020, the ASCII members of White_Space.
bool is_ascii_white_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool all_ascii(std::string_view text) {
    // One byte of 0x80 or more leaves the top bit set in the combined value. An empty text counts
    // as ASCII.
    unsigned char high_bits = 0;
    for (char c : text)
        high_bits |= static_cast<unsigned char>(c);
    return high_bits < 0x80;
}

} // namespace

std::string trim(std::string_view text) {
    // Most spans are ASCII at both ends: trim those bytes without decoding the text.
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_ascii_white_space(text[begin]))
        ++begin;
    while (end > begin && is_ascii_white_space(text[end - 1]))
        --end;
    // In UTF-8 a byte below 0x80 is a whole character, so an ASCII byte that is not white space
    // ends the trimming for good. Any other byte may belong to a wide blank such as U+00A0,
    // possibly with more ASCII blanks behind it, so the whole text is trimmed again by code
    // points.
    if (begin == end || (is_ascii(text[begin]) && is_ascii(text[end - 1])))
        return std::string(text.substr(begin, end - begin));
    return unicode::trim_white_space(text);
}

std::string trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && is_ascii_white_space(text[end - 1]))
        --end;
    if (end == 0 || is_ascii(text[end - 1]))
        return std::string(text.substr(0, end));
    std::u32string decoded = unicode::decode_lossy(text);
    while (!decoded.empty() && unicode::is_white_space(decoded.back()))
        decoded.pop_back();
    return unicode::encode(decoded);
}

std::vector<std::string> split_white_space(std::string_view text) {
    std::vector<std::string> pieces;
    if (all_ascii(text)) {
        std::size_t at = 0;
        while (at < text.size()) {
            while (at < text.size() && is_ascii_white_space(text[at]))
                ++at;
            const std::size_t start = at;
            while (at < text.size() && !is_ascii_white_space(text[at]))
                ++at;
            // False only after trailing white space: "a  b " gives "a" and "b", then start and at
            // both stop at 5, the end.
            if (at > start)
                pieces.emplace_back(text.substr(start, at - start));
        }
        return pieces;
    }
    std::u32string piece;
    for (char32_t code_point : unicode::decode_lossy(text)) {
        if (!unicode::is_white_space(code_point)) {
            piece.push_back(code_point);
            continue;
        }
        // In a run of white space, piece is already empty from the second character on, so no
        // empty pieces arise.
        if (!piece.empty())
            pieces.push_back(unicode::encode(piece));
        piece.clear();
    }
    if (!piece.empty())
        pieces.push_back(unicode::encode(piece));
    return pieces;
}

std::optional<std::pair<std::string, std::string>> split_at_last_white_space(std::string_view text) {
    if (all_ascii(text)) {
        const auto last = std::find_if(text.rbegin(), text.rend(), is_ascii_white_space);
        if (last == text.rend())
            return std::nullopt;
        // Turns the reverse iterator into a forward index: in "5 pm" the blank is 3 steps from
        // rend, less 1 is index 2 - 1 = 1 counted from the front.
        const auto at = static_cast<std::size_t>(text.rend() - last - 1);
        return std::pair{std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
    }
    const std::u32string decoded = unicode::decode_lossy(text);
    const auto last = std::find_if(decoded.rbegin(), decoded.rend(), unicode::is_white_space);
    if (last == decoded.rend())
        return std::nullopt;
    const auto at = static_cast<std::size_t>(decoded.rend() - last - 1);
    const std::u32string_view view(decoded);
    return std::pair{unicode::encode(view.substr(0, at)), unicode::encode(view.substr(at + 1))};
}

bool contains_white_space(std::string_view text) {
    if (all_ascii(text))
        return std::any_of(text.begin(), text.end(), is_ascii_white_space);
    const std::u32string decoded = unicode::decode_lossy(text);
    return std::any_of(decoded.begin(), decoded.end(), unicode::is_white_space);
}

std::string to_lower(std::string_view text) {
    if (!all_ascii(text))
        return unicode::to_lower(text);
    std::string lower(text);
    for (char &c : lower)
        if (is_upper(c))
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool all_digits(std::string_view text) {
    // all_of is true for an empty text, hence the separate check.
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

void append_word(std::string &out, std::string_view word) {
    if (word.empty())
        return;
    if (!out.empty())
        out += ' ';
    out += word;
}

std::string without(std::string_view text, char removed) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if (c != removed)
            kept += c;
    return kept;
}

} // namespace dictel::tn::en::text

/*
 * Splits text at white space and punctuation into pieces that each record the separator before
 * them, and joins pieces back into text. A word's first piece carries the blank that parts it from
 * the word before; its other pieces carry an empty separator. White space is not kept as written:
 * a run of it becomes one blank, and runs at either end of the text vanish.
 */
#include "lib/Pretoken.hpp"

#include "lib/Unicode.hpp"

#include <algorithm>

namespace dictel {

namespace {

constexpr std::u32string_view boundary_characters = U"!\"(),.:;?[]`{}";
constexpr std::u32string_view inner_split_characters = U"!'()?[]{}\u00a7\u2013";
constexpr std::u32string_view spacing_characters = U"!)?]}\u2013";

bool is_one_of(std::u32string_view set, char32_t c) {
    return set.find(c) != std::u32string_view::npos;
}

bool is_ascii_alphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The last UTF-8 character of a non-empty text.
char32_t last_character(std::string_view text) {
    // Needs a non-empty text, as the index would wrap around on an empty one.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    const std::u32string decoded = unicode::decode_lossy(text.substr(start));
    return decoded.empty() ? U'\uFFFD' : decoded.back();
}

void add_word(std::vector<Pretoken> &pretokens, std::u32string_view word, std::string separator) {
    const auto add = [&](std::u32string_view piece) {
        // The first piece takes the separator; clearing the moved-from string makes sure that
        // later pieces of the word get an empty one.
        pretokens.push_back({unicode::encode(piece), std::move(separator)});
        separator.clear();
    };
    // A word made only of marks has to leave here: the two trimming loops below have no bounds
    // check and rely on some other character to stop them.
    if (std::all_of(word.begin(), word.end(), [](char32_t c) { return is_one_of(boundary_characters, c); })) {
        for (std::size_t i = 0; i < word.size(); ++i)
            add(word.substr(i, 1));
        return;
    }
    std::size_t begin = 0;
    std::size_t end = word.size();
    while (is_one_of(boundary_characters, word[begin]))
        ++begin;
    while (is_one_of(boundary_characters, word[end - 1]))
        --end;
    for (std::size_t i = 0; i < begin; ++i)
        add(word.substr(i, 1));
    std::size_t piece_start = begin;
    // "(don't)" becomes "(", "don", "'", "t", ")", while "3.5" stays whole, since a point splits
    // only at a word's edges.
    for (std::size_t i = begin; i < end; ++i) {
        if (!is_one_of(inner_split_characters, word[i]))
            continue;
        // Two split marks side by side leave nothing between them, and no empty piece is added.
        if (i > piece_start)
            add(word.substr(piece_start, i - piece_start));
        add(word.substr(i, 1));
        piece_start = i + 1;
    }
    if (end > piece_start)
        add(word.substr(piece_start, end - piece_start));
    for (std::size_t i = end; i < word.size(); ++i)
        add(word.substr(i, 1));
}

} // namespace

std::vector<Pretoken> pretokenize(std::string_view text) {
    std::vector<Pretoken> pretokens;
    const std::u32string decoded = unicode::decode_lossy(text);
    const std::u32string_view characters(decoded);
    std::size_t at = 0;
    bool first_word = true;
    while (at < characters.size()) {
        while (at < characters.size() && unicode::is_white_space(characters[at]))
            ++at;
        const std::size_t start = at;
        while (at < characters.size() && !unicode::is_white_space(characters[at]))
            ++at;
        if (at == start)
            continue;
        add_word(pretokens, characters.substr(start, at - start), first_word ? "" : " ");
        first_word = false;
    }
    return pretokens;
}

void push_detokenized(std::string &output, std::string_view separator, std::string_view piece) {
    if (!separator.empty()) {
        output += separator;
        output += piece;
        return;
    }
    // With an empty separator, "Hi!" and "you" join as "Hi! you", but "Hi!" and ")" as "Hi!)".
    if (!output.empty() && !piece.empty() && is_ascii_alphanumeric(piece.front()) &&
        is_one_of(spacing_characters, last_character(output)))
        output += ' ';
    output += piece;
}

} // namespace dictel

#pragma once

// Random texts for checking that a classifier accepts every text: words, digits, punctuation, other
// scripts and emoji, with blanks of several kinds between them.
#include <random>
#include <string>
#include <vector>

namespace dictel::test {

inline const std::vector<std::string> &common_text_pieces() {
    static const std::vector<std::string> pieces = {
        "word", "The", "42", "-7", "3.5", "$", "\u20ac9", "1/2", "21st", ",", ".", "!?", "\"", "'", "(", ")", "{", "}",
        ":", "-", "\u65e5\u672c", "\u0645\u0631\u062d\u0628\u0627", "\u00e9t\u00e9", "\U0001F600",
        "\U0001F44D\U0001F3FD", "tokens", "name:", "\\", "%", "#", "0", "007", "1,000", "\u00a0", "  ", "\t", "\n",
        "\u2026", "\u2014", "a", "A", "US$", "5M"};
    return pieces;
}

// One to twelve pieces, most followed by a blank (with `blanks` false, none: the way Mandarin and
// Japanese are written, blanks then come only from the pieces themselves).
inline std::string random_text(std::mt19937 &random, const std::vector<std::string> &pieces, bool blanks = true) {
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 12);
    std::string text;
    for (int n = length(random); n > 0; --n) {
        text += pieces[pick(random)];
        if (blanks && random() % 3 != 0)
            text += ' ';
    }
    return text;
}

// Whether the text holds anything but blanks, tabs, newlines and no-break spaces.
inline bool has_visible_character(const std::string &text) {
    for (unsigned char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != 0xC2 && c != 0xA0)
            return true;
    return false;
}

} // namespace dictel::test

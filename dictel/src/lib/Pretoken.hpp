#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dictel {

// One piece of a sentence: text without white space, and the separator that stood before it (one
// blank for the first piece of every word but the sentence's first, empty otherwise).
struct Pretoken {
    std::string text;
    std::string separator;

    bool operator==(const Pretoken &) const = default;
};

// Cuts a sentence at Unicode white space into words and each word into pieces: punctuation at a word's
// ends ( ! " ( ) , . : ; ? [ ] ` { } ) one character at a time, and inside it the characters
// ! ' ( ) ? [ ] { } § and the en dash.
std::vector<Pretoken> pretokenize(std::string_view text);

// Appends a piece with its separator. A piece without a separator that begins with an ASCII letter or
// digit gets a blank after ! ) ? ] } or the en dash.
void push_detokenized(std::string &output, std::string_view separator, std::string_view piece);

} // namespace dictel

/*
 * Tries two shapes in turn, letters closed by a number word and then a number with one ASCII mark
 * stuck to its end, and gives nothing when neither fits.
 */
#include "itn/en/Word.hpp"

#include "itn/en/Cardinal.hpp"
#include "itn/en/Words.hpp"

#include <algorithm>

namespace dictel::itn::en::word {

namespace {

bool is_single_letter(const std::string &word) {
    return word.size() == 1 && ((word[0] >= 'a' && word[0] <= 'z') || (word[0] >= 'A' && word[0] <= 'Z'));
}

bool is_ascii_mark(char c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

} // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::vector<std::string> words = split_words(text);
    // Only the last word is read as the number, so "b five" passes while "b twenty five" fails on
    // "twenty", which is no single letter.
    if (words.size() >= 2 && std::all_of(words.begin(), words.end() - 1, is_single_letter))
        if (const auto number = cardinal::words_to_number(words.back())) {
            std::string letters;
            for (std::size_t i = 0; i + 1 < words.size(); ++i)
                letters += words[i];
            return letters + to_decimal(*number);
        }
    // The size test keeps a lone mark from passing on an empty number.
    if (text.size() > 1 && is_ascii_mark(text.back()))
        if (const auto number =
                cardinal::parse_with_reading(text.substr(0, text.size() - 1), cardinal::words_to_number))
            return *number + " " + text.back();
    return std::nullopt;
}

} // namespace dictel::itn::en::word

/*
 * Cuts, trims, lower-cases and compares text, and turns digit strings into 128-bit values and
 * back. Splitting, trimming and lower-casing first test whether the text is all ASCII: if so they
 * work byte by byte, otherwise they go through the Unicode library. Functions that return a view
 * point into the caller's text, which must outlive the result.
 */
#include "itn/en/Words.hpp"

#include "lib/Unicode.hpp"

#include <algorithm>

namespace dictel::itn::en {

namespace {

// The ASCII characters with the Unicode White_Space property.
bool is_ascii_white_space(char c) {
    // The range from '\t' to '\r' takes in line feed, vertical tab and form feed as well.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

bool is_ascii(std::string_view text) {
    unsigned char bits = 0;
    // Every byte of a multi-byte UTF-8 character has its top bit set, so one such byte anywhere
    // lifts the combined bits to 0x80 or more. Empty text counts as ASCII.
    for (char c : text) // no early exit, so the loop vectorizes
        bits |= static_cast<unsigned char>(c);
    return bits < 0x80;
}

std::string_view first_ascii_word(std::string_view text) {
    const auto end = std::find_if(text.begin(), text.end(), is_ascii_white_space);
    return text.substr(0, static_cast<std::size_t>(end - text.begin()));
}

std::string_view last_ascii_word(std::string_view text) {
    while (!text.empty() && is_ascii_white_space(text.back()))
        text.remove_suffix(1);
    // The distance from the found blank to rend() counts the bytes up to and including that blank,
    // so it is where the word starts: 3 for "go at". Without a blank it is 0 and the whole text is
    // kept.
    const auto begin = std::find_if(text.rbegin(), text.rend(), is_ascii_white_space);
    return text.substr(static_cast<std::size_t>(text.rend() - begin));
}

std::string lower_case(std::string_view text) {
    return is_ascii(text) ? ascii_lower(text) : unicode::to_lower(text);
}

std::string trim(std::string_view text) {
    if (!is_ascii(text))
        return unicode::trim_white_space(text);
    while (!text.empty() && is_ascii_white_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_white_space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

std::vector<std::string> split_words(std::string_view text) {
    if (is_ascii(text)) {
        std::vector<std::string> words;
        words.reserve(8);
        std::size_t at = 0;
        while (at < text.size()) {
            while (at < text.size() && is_ascii_white_space(text[at]))
                ++at;
            const std::size_t begin = at;
            while (at < text.size() && !is_ascii_white_space(text[at]))
                ++at;
            if (at > begin)
                words.emplace_back(text.substr(begin, at - begin));
        }
        return words;
    }
    // Decoded first so that white space taking several bytes is tested as one character; each word
    // is encoded again on its own.
    const std::u32string decoded = unicode::decode_lossy(text);
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < decoded.size()) {
        while (at < decoded.size() && unicode::is_white_space(decoded[at]))
            ++at;
        const std::size_t begin = at;
        while (at < decoded.size() && !unicode::is_white_space(decoded[at]))
            ++at;
        if (at > begin)
            words.push_back(unicode::encode(std::u32string_view(decoded).substr(begin, at - begin)));
    }
    return words;
}

std::string join_words(const std::vector<std::string> &words, std::size_t begin, std::size_t end) {
    std::string out;
    // An end beyond the list is cut to its size, and a begin at or past the end gives an empty
    // string.
    for (std::size_t i = begin; i < end && i < words.size(); ++i) {
        if (i > begin)
            out += ' ';
        out += words[i];
    }
    return out;
}

std::string join_words(const std::vector<std::string> &words) {
    return join_words(words, 0, words.size());
}

std::string to_decimal(Int128 value) {
    // Work on the negative side, which holds every value including the smallest.
    const bool negative = value < 0;
    Int128 rest = negative ? value : -value;
    std::string digits;
    do {
        // The remainder of a negative value is zero or negative, so subtracting it from '0' gives
        // the digit: -42 yields '2', then '4', then the sign, and the reversal makes "-42". The
        // loop tests last so that zero still writes "0".
        digits.push_back(static_cast<char>('0' - static_cast<int>(rest % 10)));
        rest /= 10;
    } while (rest != 0);
    if (negative)
        digits.push_back('-');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::optional<Int128> read_digits(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    Int128 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Both steps are checked because either can pass the 128-bit limit; the value left by a
        // failed step is dropped.
        if (__builtin_mul_overflow(value, Int128{10}, &value) || __builtin_add_overflow(value, Int128{c - '0'}, &value))
            return std::nullopt;
    }
    return value;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string typed_suffix(std::string_view typed, std::string_view lower_suffix) {
    if (typed.size() >= lower_suffix.size()) {
        // Compares as many bytes as the suffix has: "5 PM" with "pm" gives "PM".
        const std::string_view tail = typed.substr(typed.size() - lower_suffix.size());
        if (ascii_lower(tail) == lower_suffix)
            return std::string(tail);
    }
    return std::string(lower_suffix);
}

std::string_view strip_suffixes(std::string_view text, std::string_view suffix) {
    // Each text ends with the empty suffix, so without the first test the loop would never finish.
    while (!suffix.empty() && ends_with(text, suffix))
        text.remove_suffix(suffix.size());
    return text;
}

std::string_view strip_prefixes(std::string_view text, std::string_view prefix) {
    while (!prefix.empty() && starts_with(text, prefix))
        text.remove_prefix(prefix.size());
    return text;
}

std::size_t count_occurrences(std::string_view text, std::string_view pattern) {
    std::size_t count = 0;
    // The search resumes after the whole match, so "aa" is found twice in "aaaa". An empty pattern
    // would match at the same place forever, hence its test.
    for (std::size_t at = text.find(pattern); !pattern.empty() && at != std::string_view::npos;
         at = text.find(pattern, at + pattern.size()))
        ++count;
    return count;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr stops at the end of the text, so a text shorter than the prefix compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    // Settled first because back() must not be called on an empty view; the size test below then
    // protects the text's own back().
    if (suffix.empty())
        return true;
    // The last bytes differ for most texts the parsers are offered: compare them first.
    return text.size() >= suffix.size() && text.back() == suffix.back() &&
           text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace dictel::itn::en

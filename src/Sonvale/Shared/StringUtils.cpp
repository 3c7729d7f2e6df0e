/*
 * Small text routines that work on bytes, apart from the edit distance, which first splits its
 * UTF-8 input into characters. They share no state; replaceAll changes its argument in place,
 * while the others return their result.
 */
#include "Sonvale/Shared/StringUtils.hpp"

#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>

namespace sonvale {

std::string StringUtils::asciiLowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string StringUtils::joined(const std::vector<std::string> &items, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += separator;
        text += items[i];
    }
    return text;
}

void StringUtils::replaceAll(std::string &text, std::string_view from, std::string_view to) {
    if (from.empty())
        return;
    // Resuming after the inserted text keeps a replacement that contains the search text from
    // matching itself: "a" to "aa" turns "aa" into "aaaa" and stops.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

int StringUtils::levenshteinDistance(std::string_view first, std::string_view second) {
    return levenshteinDistance(platform::text::characters(first), platform::text::characters(second));
}

std::optional<int> StringUtils::decimalInt(std::string_view key) {
    const std::size_t digitsStart = (!key.empty() && (key[0] == '+' || key[0] == '-')) ? 1 : 0;
    // An empty key or a lone sign ends here, so the reads of key[0] below have a character.
    if (digitsStart == key.size())
        return std::nullopt;
    // Checking every character after the sign also rejects "+-5", which from_chars would read as
    // -5 once the plus is skipped.
    for (std::size_t i = digitsStart; i < key.size(); ++i)
        if (key[i] < '0' || key[i] > '9')
            return std::nullopt;
    // from_chars takes a "-" but no "+"; reading into 64 bits tells a number too large for int apart.
    const char *first = key.data() + (key[0] == '+' ? 1 : 0);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(first, key.data() + key.size(), value);
    // 2147483648 parses into 64 bits but fails the int limit; a number too long even for 64 bits
    // comes back as an error.
    if (error != std::errc() || end != key.data() + key.size() || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace sonvale

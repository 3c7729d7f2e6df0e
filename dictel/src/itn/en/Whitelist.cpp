/*
 * Swaps fixed spoken phrases for written forms from one table, ignoring ASCII letter case. parse
 * walks the table in order: a whole-text entry equal to the trimmed text is returned at once,
 * while inside entries edit a copy one after another, so several can apply to one sentence.
 * parse_phrase first requires the entire text to be one entry, then leaves the writing to parse.
 */
#include "itn/en/Whitelist.hpp"

#include "itn/en/Words.hpp"

#include <array>

namespace dictel::itn::en::whitelist {

namespace {

enum class Match { inside, whole_text };

// The spoken phrase must be lower-case ASCII, since it is compared with lower-cased text.
struct Replacement {
    std::string_view spoken;
    std::string_view written;
    Match match;
};

constexpr std::array<Replacement, 12> replacements = {{
    {"l g a eleven fifty", "LGA 1150", Match::inside},
    {"p c i e x eight", "PCIe x8", Match::whole_text},
    {"s and p five hundred", "S&P 500", Match::inside},
    {"seven eleven", "7-eleven", Match::inside},
    {"cat five e", "CAT5e", Match::whole_text},
    {"c u d n n", "cuDNN", Match::whole_text},
    {"r t x", "RTX", Match::whole_text},
    {"for example", "e.g.", Match::inside},
    {"doctor", "dr.", Match::inside},
    {"misses", "mrs.", Match::inside},
    {"mister", "mr.", Match::inside},
    {"saint", "st.", Match::inside},
}};

// Non-ASCII bytes count as word bytes, so a phrase touching an accented letter is no match.
bool is_word_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || byte >= 0x80;
}

// The first place where the phrase stands as whole words, ignoring ASCII letter case. The phrase is
// ASCII, so positions in the lower-cased copy are positions in the text.
std::size_t find_whole_words(std::string_view lower, std::string_view phrase) {
    // In "saints saint" the hit at 0 fails because "s" follows, and the search resumes at 1 and
    // finds 7.
    for (std::size_t at = lower.find(phrase); at != std::string::npos; at = lower.find(phrase, at + 1)) {
        const std::size_t end = at + phrase.size();
        const bool starts_word = at == 0 || !is_word_byte(lower[at - 1]);
        const bool ends_word = end == lower.size() || !is_word_byte(lower[end]);
        if (starts_word && ends_word)
            return at;
    }
    return std::string::npos;
}

} // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string key = trim(lower_case(text));
    std::string result(text);
    std::string result_lower = ascii_lower(result);
    bool replaced = false;
    for (const Replacement &replacement : replacements) {
        if (replacement.match == Match::whole_text) {
            if (key == replacement.spoken)
                return std::string(replacement.written);
            continue;
        }
        const std::size_t at = find_whole_words(result_lower, replacement.spoken);
        if (at == std::string::npos)
            continue;
        std::string written(replacement.written);
        // A capital carries over: "Doctor" gives "Dr.", while "7-eleven" starts with a digit and
        // stays as it is.
        if (result[at] >= 'A' && result[at] <= 'Z' && written[0] >= 'a' && written[0] <= 'z')
            written[0] = static_cast<char>(written[0] - 'a' + 'A');
        result.replace(at, replacement.spoken.size(), written);
        // The replacement can change the length, so later entries need positions from a fresh
        // copy.
        result_lower = ascii_lower(result);
        replaced = true;
    }
    if (!replaced)
        return std::nullopt;
    return result;
}

std::optional<std::string> parse_phrase(std::string_view text) {
    const std::string key = trim(lower_case(text));
    for (const Replacement &replacement : replacements)
        if (key == replacement.spoken)
            return parse(text);
    return std::nullopt;
}

} // namespace dictel::itn::en::whitelist

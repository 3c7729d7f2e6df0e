#include "itn/en/Electronic.hpp"

#include "itn/en/Cardinal.hpp"
#include "itn/en/Words.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace dictel::itn::en::electronic {

namespace {

constexpr std::array<std::string_view, 39> stop_words = {
    "or",   "an",   "is",   "in",   "on",   "at",   "to",   "of",   "by",    "as",    "it",    "be",    "do",
    "and",  "the",  "for",  "but",  "not",  "are",  "was",  "has",  "had",   "did",   "may",   "can",   "with",
    "from", "this", "that", "were", "been", "have", "does", "will", "would", "could", "might", "shall", "should",
};

// Pronouns, which in a sentence are the person spoken to or of, never the user of an address: "mail
// me at example dot com".
constexpr std::array<std::string_view, 6> object_pronouns = {"me", "us", "you", "him", "her", "them"};

struct Prefix {
    std::string_view spoken;
    std::string_view written;
};

constexpr std::array<Prefix, 4> protocols = {{
    {"h t t p s colon slash slash ", "https://"},
    {"h t t p colon slash slash ", "http://"},
    {"https colon slash slash ", "https://"},
    {"http colon slash slash ", "http://"},
}};

constexpr std::array<std::string_view, 3> web_prefixes = {"w w w dot ", "w w w. ", "w w w . "};

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_letters(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), is_letter);
}

// The mark of a domain key word ("dot", "dash", "slash", "colon", "hyphen"), or 0.
char domain_mark(std::string_view lower) {
    if (lower == "dot")
        return '.';
    if (lower == "dash" || lower == "hyphen")
        return '-';
    if (lower == "slash")
        return '/';
    if (lower == "colon")
        return ':';
    return 0;
}

// The words from `from` on, joined with single blanks, behind what was written so far.
std::string end_with_rest(std::string written, const std::vector<std::string> &words, std::size_t from) {
    if (!written.empty())
        written += ' ';
    return written + join_words(words, from, words.size());
}

// "john underscore doe one two three": words glued together, key words as their marks.
std::string local_part(std::string_view text) {
    const std::vector<std::string> words = split_words(text);
    std::string out;
    bool pending_blank = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string &word = words[i];
        const std::string lower = lower_case(word);
        if (i == 0 && lower == "dot") {
            out += word + " ";
        } else if (lower == "dot" || lower == "dash" || lower == "hyphen" || lower == "underscore") {
            out += lower == "dot" ? "." : lower == "underscore" ? "_" : "-";
            pending_blank = false;
        } else if (const auto digit = lower == "o" ? std::nullopt : cardinal::single_digit_char(lower)) {
            out += pending_blank ? std::string(" ") + *digit : std::string(1, *digit);
            pending_blank = false;
        } else {
            out += (pending_blank ? " " : "") + word;
            pending_blank = word.size() > 1 && word.find('.') != std::string::npos;
        }
    }
    return out;
}

// The words an address is spoken with between its parts.
bool is_key_word(std::string_view lower) {
    return domain_mark(lower) != 0 || lower == "underscore" || lower == "at";
}

// A word of the user's part that is spelled out: one letter or one digit's name.
bool is_spelled_item(std::string_view lower) {
    return lower.size() == 1 || cardinal::single_digit_char(lower).has_value();
}

// Two whole words side by side without a key word between them ("email is", "is j", "com today") are
// words of the sentence, not of an address: spelled letters and digits may follow each other or a word.
bool reads_as_one_address(std::string_view spoken) {
    const std::vector<std::string> words = split_words(spoken);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string first = lower_case(words[i]);
        const std::string second = lower_case(words[i + 1]);
        if (is_key_word(first) || is_key_word(second))
            continue;
        const bool first_word = !is_spelled_item(first);
        const bool second_word = !is_spelled_item(second);
        const bool second_digit = cardinal::single_digit_char(second).has_value();
        if ((first_word && !second_digit) || (second_word && !cardinal::single_digit_char(first)))
            return false;
    }
    return true;
}

// Whether the address written so far ends in a whole last part: a host in its top-level label, or a
// path in a segment of a word, which hold letters only. A digit after it, with no "dot" and, in a
// path, no "slash" to come, ends the address ("example dot com one more question", "example dot org
// slash pricing one more time").
bool ends_in_last_part(std::string_view out, bool dot_to_come, bool slash_to_come) {
    if (dot_to_come)
        return false;
    if (const std::size_t slash = out.rfind('/'); slash != std::string_view::npos)
        return !slash_to_come && out.substr(slash + 1).size() >= 2 && all_letters(out.substr(slash + 1));
    const std::size_t dot = out.rfind('.');
    if (dot == std::string_view::npos || out.find(':') != std::string_view::npos)
        return false;
    return all_letters(out.substr(dot + 1));
}

// Whether the word right before the first " at " is a word of the sentence, not a user's name: a stop
// word or a pronoun ("the docs are at example dot com", "mail me at example dot com").
bool at_follows_a_sentence_word(std::string_view lower) {
    const std::size_t at = lower.find(" at ");
    if (at == std::string_view::npos)
        return false;
    const std::string_view before = lower.substr(0, at);
    const std::size_t blank = before.rfind(' ');
    const std::string_view word = blank == std::string_view::npos ? before : before.substr(blank + 1);
    return std::find(stop_words.begin(), stop_words.end(), word) != stop_words.end() ||
           std::find(object_pronouns.begin(), object_pronouns.end(), word) != object_pronouns.end();
}

} // namespace

std::string parse_domain_part_with_case(std::string_view text) {
    const std::vector<std::string> words = split_words(text);
    std::size_t dots_left = 0;
    std::size_t slashes_left = 0;
    for (const std::string &word : words) {
        const std::string lower = lower_case(word);
        dots_left += lower == "dot" ? 1 : 0;
        slashes_left += lower == "slash" ? 1 : 0;
    }
    std::string out;
    std::size_t i = 0;
    while (i < words.size()) {
        const std::string &word = words[i];
        const std::string lower = lower_case(word);
        if (word.size() >= 2 && std::find(stop_words.begin(), stop_words.end(), lower) != stop_words.end())
            return end_with_rest(out, words, i);
        if (word.size() >= 2 && domain_mark(lower) != 0) {
            dots_left -= lower == "dot" ? 1 : 0;
            slashes_left -= lower == "slash" ? 1 : 0;
            out += domain_mark(lower);
            ++i;
            continue;
        }
        char c = 0;
        if (word.size() == 1 && (is_letter(word[0]) || is_digit(word[0])))
            c = word[0];
        else if (lower != "o")
            if (const auto digit = cardinal::single_digit_char(lower))
                c = *digit;
        if (is_digit(c) && ends_in_last_part(out, dots_left != 0, slashes_left != 0))
            return end_with_rest(out, words, i);
        if (c == 0) {
            if (word.size() < 2 || !all_letters(word))
                return end_with_rest(out, words, i);
            out += word;
            ++i;
            continue;
        }
        const bool glue = is_letter(c) && i + 1 < words.size() && words[i + 1].size() >= 2 &&
                          all_letters(words[i + 1]) && domain_mark(lower_case(words[i + 1])) == 0;
        if (glue) {
            out += static_cast<char>(c | 0x20); // ASCII lower case
            out += words[i + 1];
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::optional<std::string> parse(std::string_view text) {
    const std::string trimmed = trim(text);
    // Key words are ASCII: found in a copy of the same length, their positions hold in the text.
    const std::string lower = ascii_lower(trimmed);
    const std::string_view rest_view(trimmed);

    if (const std::size_t at = lower.find(" at ");
        at != std::string::npos && lower.find(" dot ", at + 4) != std::string::npos)
        return local_part(rest_view.substr(0, at)) + "@" + parse_domain_part_with_case(rest_view.substr(at + 4));
    for (const Prefix &protocol : protocols)
        if (starts_with(lower, protocol.spoken))
            return std::string(protocol.written) +
                   parse_domain_part_with_case(rest_view.substr(protocol.spoken.size()));
    for (std::string_view prefix : web_prefixes)
        if (starts_with(lower, prefix))
            return "www." + parse_domain_part_with_case(rest_view.substr(prefix.size()));
    if (lower.find(" dot ") == std::string::npos)
        return std::nullopt;
    std::string domain = parse_domain_part_with_case(trimmed);
    if (domain.find('.') == std::string::npos)
        return std::nullopt;
    return domain;
}

std::optional<std::string> parse_address_span(std::string_view text) {
    const std::string trimmed = trim(text);
    if (!reads_as_one_address(trimmed) || at_follows_a_sentence_word(ascii_lower(trimmed)))
        return std::nullopt;
    auto written = parse(trimmed);
    if (!written || written->find(' ') != std::string::npos)
        return std::nullopt;
    return written;
}

} // namespace dictel::itn::en::electronic

/*
 * Reads an equation aloud token by token, from left to right, without checking that it is well
 * formed or true. parse demands an "=", spaced_operators sets each operator apart with blanks, and
 * token_words turns each piece into words; one piece it cannot speak rejects the whole text.
 */
#include "tn/en/Math.hpp"

#include "tn/en/Integers.hpp"
#include "tn/en/NumberWords.hpp"
#include "tn/en/Text.hpp"

#include <algorithm>

namespace dictel::tn::en::math {

namespace {

// An empty result doubles as the test for "not an operator" in both callers.
std::string_view operator_word(char c) {
    switch (c) {
    case '=':
        return "equals";
    case '+':
        return "plus";
    case '-':
        return "minus";
    case '*':
        return "times";
    case '/':
        return "divided by";
    default:
        return {};
    }
}

// Every operator becomes a token of its own.
std::string spaced_operators(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        if (operator_word(c).empty()) {
            out += c;
            continue;
        }
        out += ' ';
        out += c;
        out += ' ';
    }
    return out;
}

std::optional<std::string> token_words(const std::string &token) {
    if (token.size() == 1 && !operator_word(token.front()).empty())
        return std::string(operator_word(token.front()));
    // A sign was already split off, so "x=-5" arrives as "x", "=", "-", "5" and ends in "minus
    // five". A number beyond the signed 64-bit range gives nothing.
    if (text::all_digits(token)) {
        const auto value = read_int64(token);
        if (!value)
            return std::nullopt;
        return number_to_words(*value);
    }
    // Letters pass through as written; mixed tokens such as "2x" or "2.5" fall to the refusal
    // below.
    if (std::all_of(token.begin(), token.end(), text::is_letter))
        return token;
    return std::nullopt;
}

} // namespace

std::optional<std::string> parse(std::string_view input) {
    const std::string trimmed = text::trim(input);
    if (trimmed.find('=') == std::string::npos)
        return std::nullopt;
    std::string out;
    for (const std::string &token : text::split_white_space(spaced_operators(trimmed))) {
        const auto words = token_words(token);
        if (!words)
            return std::nullopt;
        text::append_word(out, *words);
    }
    return out;
}

} // namespace dictel::tn::en::math

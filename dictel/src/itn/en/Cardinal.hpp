#pragma once

#include "itn/en/Words.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Spoken English cardinal numbers ("twenty one", "two hundred and five", "one two three",
// "minus seven") read as values, and the cardinal class parser built on them.
namespace dictel::itn::en::cardinal {

// One way of reading number words: the ordinary or the aviation reading.
using Reading = std::optional<Int128> (*)(std::string_view text);

// The ordinary reading: one word or a list of scale words read additively, or a run of digit
// words read as a digit string. Nothing when the words name no number or the value leaves the
// signed 128-bit range.
std::optional<Int128> words_to_number(std::string_view text);

// The aviation reading: as the ordinary one, except that number groups without a scale word are
// written one after another ("seventeen fifty" is 1750).
std::optional<Int128> words_to_number_aviation(std::string_view text);

// The additive reading of lower-case words, with the year form ("nineteen hundred eighty four").
std::optional<Int128> grammatical_words_to_number(const std::vector<std::string> &words);

// Whether lower-case words name one number as English speaks it: digit words one by one ("one two
// three"), or groups below a thousand ("two hundred and five") each before a larger scale word than
// the next ("one million two hundred thousand"). "a" counts only in front of the first hundred or
// scale ("a hundred"), "and" only inside. "ten thirty", "twenty twenty" and "one twenty" are two
// numbers side by side, which the additive reading would add up.
bool is_one_number(const std::vector<std::string> &words);

// The ordinary reading of words that name one number (see `is_one_number`); nothing for any other
// words, so that no reader adds up two numbers side by side or drops a word of the sentence.
std::optional<Int128> one_number_value(std::string_view text);

// A lower-case word that a number can end with: a ones, tens or scale word, "o" or "oh".
bool is_number_word(std::string_view word);

// The value of a lower-case ones or tens word ("zero" to "nineteen", "twenty" to "ninety").
std::optional<int> small_number_value(std::string_view word);

// A lower-case scale word, "hundred" included.
bool is_scale_word(std::string_view word);

// '0' to '9' for the digit words "o", "oh", "zero", "one" ... "nine".
std::optional<char> single_digit_char(std::string_view word);

// The lower-cased words of the text with every "a" and "and" dropped.
std::vector<std::string> number_words(std::string_view text);

// The cardinal class parser: the value in decimal, with "minus "/"negative " read as a sign. A
// lone "zero" and a lone capitalised "Twelve" come back as typed.
std::optional<std::string> parse_with_reading(std::string_view text, Reading reading);

} // namespace dictel::itn::en::cardinal

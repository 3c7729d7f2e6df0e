#pragma once

#include <string_view>
#include <vector>

// Years after a telephone word used as a noun of the sentence ("The phone 2019 2020 figures are up",
// "Die Karte 2019 2020 Zahlen stiegen"): no reading joins the word to them. Groups of a line's shape
// there are the line's digits where they cannot be years ("Le numéro 979 430 8883 appartient à Anne")
// or where the word after them is the sentence's verb ("The hotline 1800 1234 opens at nine", "Die
// Hotline 1800 1950 hilft sofort"). Both the grammar driver and the rule engine ask this.
namespace dictel::noun_before_years {

// The digit groups right after some words in a sentence (the last may carry a closing mark, "2020."),
// and the two words after them ("figures", "are"), empty where the sentence ends sooner.
struct GroupsInSentence {
    std::vector<std::string_view> groups;
    std::string_view word_after, second_word_after;
};

// Whether the groups are two years in order, the second not before the first ("2019 2020", "2022-2023"):
// far likelier a span of years than a line's number ("1800 1234" is a line).
bool are_years_in_order(const std::vector<std::string_view> &groups);

// Whether the words right before `digits` end with a telephone word used as a noun of the sentence
// (`telephone_words::is_noun_before_digits`) that names something other than the digits after it.
bool parts_noun_from_digits(const std::vector<std::string_view> &words_before, const GroupsInSentence &digits);

} // namespace dictel::noun_before_years

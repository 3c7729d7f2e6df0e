#include "lib/NounBeforeYears.hpp"

#include "itn/en/WordClasses.hpp"
#include "lib/NumberColumns.hpp"
#include "lib/TelephoneWords.hpp"
#include "lib/Unicode.hpp"

#include <algorithm>

namespace dictel::noun_before_years {

namespace {

using itn::en::word_classes::Follower;

// "1800", "2020.": four digits from 1000 to 2099, as a year is written.
bool may_be_year(std::string_view group) {
    while (!group.empty() && (group.back() < '0' || group.back() > '9'))
        group.remove_suffix(1);
    return group.size() == 4 && (group.front() == '1' || group.substr(0, 2) == "20") &&
           std::all_of(group.begin(), group.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The year's value of a group that may be a year ("2020." 2020).
int year_value(std::string_view group) {
    int value = 0;
    for (const char c : group.substr(0, 4))
        value = value * 10 + (c - '0');
    return value;
}

// The word without the marks that close it ("works." as "works").
std::string_view without_closing_marks(std::string_view word) {
    while (!word.empty() && std::string_view(".,;:!?)]}\"'").find(word.back()) != std::string_view::npos)
        word.remove_suffix(1);
    return word;
}

bool closes_with_mark(std::string_view word) {
    return !word.empty() && without_closing_marks(word).size() != word.size();
}

// Whether the article before the telephone word opens its sentence or clause: nothing before it, a mark
// that ends a sentence or a clause, or an article written with a capital ("The hotline", "This helpline").
bool article_opens_clause(const std::vector<std::string_view> &words_before) {
    const std::string_view article = words_before[words_before.size() - 2];
    if (words_before.size() == 2 || (article.front() >= 'A' && article.front() <= 'Z'))
        return true;
    const std::string_view before = words_before[words_before.size() - 3];
    return closes_with_mark(before) || without_closing_marks(before).empty();
}

// Whether the English word after the digits is the sentence's verb, as the lists of English words have
// it: a verb form only ("seems"), a finite one ("opened", "will"), or a form that is a plural noun too
// ("opens", "works", "figures") where the telephone word opens the clause as its subject and the sentence
// goes on after that form with no verb of its own ("The hotline 1800 1234 opens at nine"; not "The phone
// 2019 2020 figures are up", "The phone 2019 2020 results look strong", nor "Check the call 2019 2020
// totals.").
bool is_english_verb(const std::vector<std::string_view> &words_before, const GroupsInSentence &digits) {
    namespace word_classes = itn::en::word_classes;
    const std::string word = unicode::to_lower(without_closing_marks(digits.word_after));
    if (word_classes::is_finite_verb(word))
        return true;
    switch (word_classes::follower_kind(word)) {
    case Follower::verb:
        return true;
    case Follower::noun_or_verb: {
        // "The phone 2019 2020 results look strong": a verb after the form makes it a noun, its subject.
        const std::string next = unicode::to_lower(without_closing_marks(digits.second_word_after));
        return !closes_with_mark(digits.word_after) && !next.empty() &&
               !word_classes::is_verb_after_its_subject(next) && article_opens_clause(words_before);
    }
    case Follower::plural_noun:
    case Follower::other:
        break;
    }
    return false;
}

// Whether the word after the digits is the verb of their sentence, in the language of the article and
// telephone word before them. German writes every noun with a capital, so a word in small letters there
// is no noun of the years ("Die Hotline 1800 1950 hilft sofort"; "Die Karte 2019 2020 Zahlen stiegen").
// Spanish and French put a noun's years after it, before any word ("La cuenta 2019 2020 creció"), and no
// word source here tells their verbs: the years stay.
bool is_verb_after_digits(std::string_view language, const std::vector<std::string_view> &words_before,
                          const GroupsInSentence &digits) {
    if (language == "en")
        return is_english_verb(words_before, digits);
    if (language == "de")
        return unicode::to_lower(digits.word_after) == digits.word_after;
    return false;
}

} // namespace

bool are_years_in_order(const std::vector<std::string_view> &groups) {
    return groups.size() == 2 && may_be_year(groups[0]) && may_be_year(groups[1]) &&
           year_value(groups[0]) <= year_value(groups[1]);
}

bool parts_noun_from_digits(const std::vector<std::string_view> &words_before, const GroupsInSentence &digits) {
    if (!telephone_words::is_noun_before_digits(words_before, digits.word_after))
        return false;
    if (!number_columns::has_line_shape(digits.groups))
        return true;
    return std::all_of(digits.groups.begin(), digits.groups.end(), may_be_year) &&
           !is_verb_after_digits(telephone_words::language_of_article_and_noun(words_before), words_before, digits);
}

} // namespace dictel::noun_before_years

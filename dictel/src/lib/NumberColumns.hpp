#pragma once

#include <string_view>
#include <vector>

// Numbers set in columns: a table row ("3\t500 ml", "Totals:  12  500") holds one reading per cell. A
// tab, or blanks in a row, between two numbers parts two readings; only a single blank (or a no-break or
// thin space) groups the thousands of one number ("12 500"). Both the grammar driver and the rule engine
// ask this of the white space between two words, so that both read a table alike.
//
// A telephone or card number typed with blanks in a row ("020  7946  0958", "Card  4111  1111  1111
// 1111") is no table row: its digit groups stay one reading. Both callers gather the run of digit groups
// around the white space (`is_digit_group`, apart by `keeps_digit_groups_together`, at most
// `kLongestGroupRun` of them) and ask `is_one_number_of_groups` before they part it.
namespace dictel::number_columns {

// Whether `white_space`, written between the words `before` and `after`, parts two readings: `after`
// starts a number ("500", "$5", "-3") and the white space holds a tab, or is a run of blanks (not one
// blank, no-break or thin space) after a number ("12", "40%") or a label ("Totals:").
bool parts_readings(std::string_view before, std::string_view white_space, std::string_view after);

// The most digit groups a telephone or card number is written in; a longer run is a row of numbers.
inline constexpr std::size_t kLongestGroupRun = 6;

// "020", "7946", "0958.", "5678。", "+44": ASCII digits, a "+" before them, and at the end of a run of
// groups the marks that close a clause or a sentence.
bool is_digit_group(std::string_view word);

// Whether the digit group `word` ends with a mark ("0958."), so that no group after it joins it.
bool ends_group_run(std::string_view word);

// Blanks (or no-break or thin spaces) without a tab or a line break: white space that may stand
// between the digit groups of one number.
bool keeps_digit_groups_together(std::string_view white_space);

// What stands right before a run of digit groups in its sentence: nothing, words that name the groups
// as a number (`telephone_words::names_digit_groups`: "Call", "Phone:", "Cell", "Contact us on"), or
// another word, a table row's label ("Sales", "Errors:").
enum class Before { nothing, telephone_word, label };

// `Before` for the words passed before a run of groups; `opens_sentence` when none of them is in the
// run's sentence.
Before what_stands_before(const std::vector<std::string_view> &words_before, bool opens_sentence);

// Whether the digit groups `groups`, written in a row, are one telephone or card number whatever blanks
// stand between them: seven digits at least, and a group after the first that starts with 0 ("020  7946
// 0958", "7946  0958"), or a first group with the trunk's 0, or a country code first ("+44  20  7946
// 0958"), after a label only one of one to three digits before a line's number ("Contact:  +1  555  123
// 4567"; "Sales +6547  2885  8367" is a row), or telephone words before groups of a line's or a card's
// shape ("Phone:  138  1234  5678", "Call  9123  4567", "Phone:  867  418  8614"). Elsewhere the groups
// are the cells of a table row whatever their sizes ("Sales  4521  3890  5102  4877", "Errors  125  1500  2750").
bool is_one_number_of_groups(std::vector<std::string_view> groups, Before before);

// Whether digit groups are of a line's or a card's shape, a closing mark after the last allowed: "555
// 1234", "867 418 8614", "9123 4567", "138 1234 5678", "55 1234 5678", "4111 1111 1111 1111".
bool has_line_shape(std::vector<std::string_view> groups);

// Whether the groups of a line's number are of a shape that the grammars read as one number only right
// after the telephone word that names it ("Phone: 867 418 8614"; alone, some read "867 418" as an amount
// grouped by blanks), so that the word and the groups stay in one piece.
bool is_one_number_only_after_telephone_word(std::vector<std::string_view> groups);

} // namespace dictel::number_columns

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

// Whether the digit groups `groups`, written in a row, are one telephone or card number whatever blanks
// stand between them: seven digits at least, and a group that starts with 0 ("020  7946  0958", "7946
// 0958"), or a country code first ("+44  20  7946  0958"), or words that introduce a number before
// groups of a line's or a card's shape ("Phone:  138  1234  5678", "Call  9123  4567";
// `telephone_words::introduces_number`). Elsewhere the groups are the cells of a table row whatever
// their sizes ("Sales  4521  3890  5102  4877", "Errors  125  1500  2750").
bool is_one_number_of_groups(std::vector<std::string_view> groups, bool after_introduction);

} // namespace dictel::number_columns

#pragma once

#include <string_view>

// Numbers set in columns: a table row ("3\t500 ml", "Totals:  12  500") holds one reading per cell. A
// tab, or blanks in a row, between two numbers parts two readings; only a single blank (or a no-break or
// thin space) groups the thousands of one number ("12 500"). Both the grammar driver and the rule engine
// ask this of the white space between two words, so that both read a table alike.
namespace dictel::number_columns {

// Whether `white_space`, written between the words `before` and `after`, parts two readings: `after`
// starts a number ("500", "$5", "-3") and the white space holds a tab, or is a run of blanks (not one
// blank, no-break or thin space) after a number ("12", "40%") or a label ("Totals:").
bool parts_readings(std::string_view before, std::string_view white_space, std::string_view after);

} // namespace dictel::number_columns

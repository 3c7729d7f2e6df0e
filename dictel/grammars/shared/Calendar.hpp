#pragma once

// Calendar pieces of the classifiers that list days, months and clock values as string maps and
// read month names from a table.
#include "toolkit/Fst.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace dictel::grammars::shared {

// The longest day of each month; February has a 29th in leap years.
inline constexpr std::array<int, 12> kDaysInMonth = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The values `first`..`last` written with one leading zero or none (two digits exactly when
// `two_digits`), to words.
Fst calendar_values(int first, int last, const std::function<std::string(int)> &spoken, bool two_digits = false);

struct MonthName {
    std::string written, spoken;
};

// Names and abbreviations by month from rows "written<TAB>spoken<TAB>month"; the first row of a
// month is spoken for its number. Fails unless every month has a name.
std::array<std::vector<MonthName>, 12> read_month_names(const std::filesystem::path &table);

// Names by month from rows "name<TAB>month", for languages that write a month as they speak it.
// Fails unless every month has a name.
std::array<std::vector<std::string>, 12> read_spoken_month_names(const std::filesystem::path &table);

} // namespace dictel::grammars::shared

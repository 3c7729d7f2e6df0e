/*
 * Builds the calendar pieces that classifiers share: string maps from written numbers to words,
 * and month names grouped by month. Both table readers sort the rows of `read_rows` into twelve
 * slots, check each row as it comes and look for empty slots at the end. A caller thus gets twelve
 * lists with at least one name each, or an exception that names the table.
 */
#include "Calendar.hpp"

#include "en/ClassifyParts.hpp"

#include "toolkit/StringMap.hpp"

#include <stdexcept>

namespace dictel::grammars::shared {

Fst calendar_values(int first, int last, const std::function<std::string(int)> &spoken, bool two_digits) {
    std::vector<StringMapRow> rows;
    for (int value = first; value <= last; ++value) {
        const std::string digits = std::to_string(value);
        if (value < 10)
            rows.push_back({"0" + digits, spoken(value), 0.0f});
        // The padded form below ten is added in either mode, so `two_digits` drops just the bare
        // digit: 9 to 10 gives "09", "9" and "10", or "09" and "10" with it.
        if (value >= 10 || !two_digits)
            rows.push_back({digits, spoken(value), 0.0f});
    }
    return string_map(rows);
}

std::array<std::vector<MonthName>, 12> read_month_names(const std::filesystem::path &table) {
    const std::string name = table.filename().string();
    std::array<std::vector<MonthName>, 12> names;
    for (const auto &row : en::classify::read_rows(table)) {
        // A row with the wrong number of columns becomes month 0, so the range check below rejects
        // it too.
        const int month = row.size() == 3 ? std::stoi(row[2]) : 0;
        if (month < 1 || month > 12)
            throw std::runtime_error(name + ": expected a written name, a spoken name and a month from 1 to 12");
        // Rows are appended in table order, which keeps a month's first row at the front.
        names[static_cast<std::size_t>(month - 1)].push_back({row[0], row[1]});
    }
    for (const auto &month : names)
        if (month.empty())
            throw std::runtime_error(name + ": a month has no name");
    return names;
}

std::array<std::vector<std::string>, 12> read_spoken_month_names(const std::filesystem::path &table) {
    const std::string name = table.filename().string();
    std::array<std::vector<std::string>, 12> names;
    for (const auto &row : en::classify::read_rows(table)) {
        const int month = row.size() == 2 ? std::stoi(row[1]) : 0;
        if (month < 1 || month > 12)
            throw std::runtime_error(name + ": expected a name and a month from 1 to 12");
        names[static_cast<std::size_t>(month - 1)].push_back(row[0]);
    }
    for (const auto &month : names)
        if (month.empty())
            throw std::runtime_error(name + ": a month has no name");
    return names;
}

} // namespace dictel::grammars::shared

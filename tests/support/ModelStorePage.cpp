/*
 * Reads a Markdown page line by line and turns the one table that starts with a `Repo` header into
 * rows of cell texts. A page that can't be opened gives no rows, just like one without the table,
 * and the lookup by name then reports a test failure and returns an empty row.
 */
#include "support/ModelStorePage.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace sonvale::testing {
namespace {

// The cell's text between its back-quotes, or as it is without them.
std::string unquotedCell(const std::string &cell) {
    const auto open = cell.find('`');
    const auto close = cell.rfind('`');
    // `close <= open` catches a lone back-quote, where both searches find the same place; such a
    // cell is only trimmed of spaces.
    if (open == std::string::npos || close <= open) {
        const auto first = cell.find_first_not_of(' ');
        return first == std::string::npos ? std::string() : cell.substr(first, cell.find_last_not_of(' ') - first + 1);
    }
    return cell.substr(open + 1, close - open - 1);
}

std::vector<std::string> tableCells(const std::string &row) {
    std::vector<std::string> found;
    // Starts behind the row's leading bar. Each cell ends at the next bar, so "| `a` | b |" gives
    // "a" and "b", and text after the last bar is dropped.
    std::size_t start = 1;
    for (auto bar = row.find('|', start); bar != std::string::npos; bar = row.find('|', start)) {
        found.push_back(unquotedCell(row.substr(start, bar - start)));
        start = bar + 1;
    }
    return found;
}

} // namespace

std::vector<ModelStorePageRow> modelStorePageRows(const std::filesystem::path &page) {
    std::ifstream text(page);
    std::vector<ModelStorePageRow> rows;
    bool inTable = false;
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("| `Repo` |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable || line.rfind("|---", 0) == 0)
            continue;
        // The first line that is no row ends the table, so later tables on the page are not read.
        if (line.rfind("| ", 0) != 0)
            break;
        const auto cells = tableCells(line);
        if (cells.size() >= 4)
            rows.push_back({cells[0], cells[1], cells[2], cells[3]});
    }
    return rows;
}

ModelStorePageRow modelStorePageRow(const std::filesystem::path &page, const std::string &repo) {
    for (const auto &row : modelStorePageRows(page)) {
        if (row.repo == repo)
            return row;
    }
    ADD_FAILURE() << "no row for " << repo << " on " << page;
    return {};
}

} // namespace sonvale::testing

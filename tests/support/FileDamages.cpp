/*
 * Keeps one table, built on first use, of functions that turn a file's whole bytes into a damaged
 * copy. Halving rounds down: 5 bytes leave 2, and 1 byte leaves none.
 */
#include "support/FileDamages.hpp"

namespace sonvale::testing {

const std::vector<FileDamage> &fileDamages() {
    static const std::vector<FileDamage> damages{
        {"cut short", [](const std::string &whole) { return whole.substr(0, whole.size() / 2); }},
        {"emptied", [](const std::string &) { return std::string(); }, true},
        {"one byte left", [](const std::string &whole) { return whole.substr(0, 1); }},
        {"zeroed", [](const std::string &whole) { return std::string(whole.size(), '\0'); }},
    };
    return damages;
}

} // namespace sonvale::testing

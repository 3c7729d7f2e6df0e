/*
 * Reads and writes whole files as bytes and lists the names in a folder.
 */
#include "support/FileContents.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace sonvale::testing {

std::optional<std::string> readFile(const std::filesystem::path &path) {
    std::ifstream input(path, std::ios::binary);
    // A file that cannot be opened gives no value, whereas an empty one gives an empty string.
    if (!input)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(input), {});
}

void writeFile(const std::filesystem::path &path, const std::string &content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> entryNames(const std::filesystem::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order, so sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace sonvale::testing

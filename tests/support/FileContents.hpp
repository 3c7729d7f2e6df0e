#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sonvale::testing {

// The bytes of `path`, or none when it cannot be opened (missing or unreadable), so a
// test can tell an absent file from an empty one.
std::optional<std::string> readFile(const std::filesystem::path &path);

// Replaces `path` with exactly `content`, creating the folders above it first.
void writeFile(const std::filesystem::path &path, const std::string &content);

// The names of the folder's entries, sorted.
std::vector<std::string> entryNames(const std::filesystem::path &folder);

} // namespace sonvale::testing

#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>

namespace sonvale {

// The largest vocabulary file read: vocabularies of a few hundred thousand pieces (some megabytes) stay
// far below it, and parsed it takes a few hundred megabytes at most.
constexpr std::uintmax_t kMaxTokenVocabularyBytes = std::uintmax_t{16} << 20;

// "vocab.json" of a model set: an array of strings (id i is the i-th), or an object of strings whose keys
// read as signed decimal integers (other keys skipped). Anything else fails with ASRError::processingFailed
// "Failed to parse vocab.json (expected array or dict)"; an empty file, and a table that gives no token at
// all, fail with ASRError::processingFailed naming the file; a read failure is thrown as it comes.
std::unordered_map<int, std::string> readTokenVocabulary(const std::filesystem::path &folder);

} // namespace sonvale

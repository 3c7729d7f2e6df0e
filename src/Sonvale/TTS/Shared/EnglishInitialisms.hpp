#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace sonvale::EnglishInitialisms {

// Words the English phonemizers spell as letter names ahead of their lexicon: "AI" and "US", matched
// exactly (case-sensitive). Made once per process.
const std::unordered_set<std::string> &letterNameOverrides();

// True for a word that looks like an initialism: two to five characters, each a capital A to Z.
bool isCandidate(std::string_view word);

} // namespace sonvale::EnglishInitialisms

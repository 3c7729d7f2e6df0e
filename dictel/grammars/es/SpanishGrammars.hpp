#pragma once

#include "toolkit/Fst.hpp"

#include <filesystem>

// The Spanish grammars. Each takes the grammar source folder, whose es/data/ holds the tables.
namespace dictel::grammars::es {

// Raw text to tokens: numbers, ordinals, decimals, fractions, dates, times, money, measures,
// telephone numbers and addresses become class records holding their
// spoken words, agreeing with a known noun that follows; every other word is a `name` token.
Fst build_classifier(const std::filesystem::path &source_folder);
// One serialized token to its spoken words.
Fst build_verbalizer(const std::filesystem::path &source_folder);

} // namespace dictel::grammars::es

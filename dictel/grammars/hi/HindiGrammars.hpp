#pragma once

#include "toolkit/Fst.hpp"

#include <filesystem>

// The Hindi grammars. Each takes the grammar source folder, whose hi/data/ holds the tables.
namespace dictel::grammars::hi {

// Raw text to tokens: cardinals, ordinals, decimals, fractions, dates, times, money, measures,
// telephone numbers and web and e-mail addresses, in ASCII or Devanagari digits, become class records
// holding their spoken words; every other word is a `name` token.
Fst build_classifier(const std::filesystem::path &source_folder);
// One serialized token to its spoken words.
Fst build_verbalizer(const std::filesystem::path &source_folder);
// The spoken sentence's final touches: no blank before a danda, nukta letters in one spelling.
Fst build_post_processor(const std::filesystem::path &source_folder);

} // namespace dictel::grammars::hi

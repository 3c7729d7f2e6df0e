#pragma once

#include "toolkit/Fst.hpp"

#include <filesystem>

// The English grammars. Each takes the grammar source folder, whose en/data/ holds the tables.
namespace dictel::grammars::en {

// Raw text to tokens: numbers, ordinals, decimals, fractions and money become class records holding
// their spoken words; every other word is a `name` token.
Fst build_classifier(const std::filesystem::path &source_folder);
// One serialized token to its spoken words.
Fst build_verbalizer(const std::filesystem::path &source_folder);
// The spoken sentence's final touches ("a eight" becomes "an eight").
Fst build_post_processor(const std::filesystem::path &source_folder);

} // namespace dictel::grammars::en

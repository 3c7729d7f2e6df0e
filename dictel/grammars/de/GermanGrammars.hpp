#pragma once

#include "toolkit/Fst.hpp"

#include <filesystem>

// The German grammars. Each takes the grammar source folder, whose de/data/ holds the tables.
namespace dictel::grammars::de {

// Raw text to tokens: numbers, ordinals, decimals and fractions become class records holding their
// spoken words; every other word is a `name` token.
Fst build_classifier(const std::filesystem::path &source_folder);
// One serialized token to its spoken words.
Fst build_verbalizer(const std::filesystem::path &source_folder);

} // namespace dictel::grammars::de

#pragma once

#include "toolkit/Fst.hpp"

#include <filesystem>

// The Mandarin grammars. Each takes the grammar source folder, whose zh/data/ holds the tables.
namespace dictel::grammars::zh {

// Raw text to tokens: runs of digits, signs and separators become class records holding their spoken
// words; every other character stays in `name` tokens as written.
Fst build_classifier(const std::filesystem::path &source_folder);
// One serialized token to its spoken words, with no blank between tokens.
Fst build_verbalizer(const std::filesystem::path &source_folder);

} // namespace dictel::grammars::zh

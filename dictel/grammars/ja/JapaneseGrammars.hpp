#pragma once

#include "toolkit/Fst.hpp"

#include <filesystem>

// The Japanese grammars. Each takes the grammar source folder, whose ja/data/ holds the tables.
namespace dictel::grammars::ja {

// Raw text to tokens: runs of digits, signs and separators become class records holding their spoken
// words in kanji numerals; every other character stays in `name` tokens as written.
Fst build_classifier(const std::filesystem::path &source_folder);
// One serialized token to its spoken words, with no blank between tokens.
Fst build_verbalizer(const std::filesystem::path &source_folder);

} // namespace dictel::grammars::ja

#pragma once

#include <filesystem>
#include <string>

namespace sonvale::platform::ml::writer {
class ModelWriter;
}

// The stand-in of the Mandarin polyphone model with its hand-made vocabulary and polyphone catalog, and
// the language assets of the Mandarin and Japanese front ends as the hub publishes them.
namespace sonvale::kokorostandins {

// "vocab.txt": the four special tokens, then one line per character of the fixture dictionary.
std::string g2pwVocabText();
// "POLYPHONIC_CHARS.txt": the readings of the fixture polyphones 重, 长, 行 and 好.
std::string g2pwPolyphonicCharsText();

// Reads the token after "target_position" and scores the catalog's labels from a table row of that
// token: 行 before 长 (行长) reads ㄏㄤˊ, and before anything else ㄒㄧㄥˊ; ties elsewhere. Inputs as
// the engine sends them ("input_ids", "attention_mask", "token_type_ids" of [1, 512] and
// "target_position" of [1]), output "logits" [1, labels].
platform::ml::writer::ModelWriter g2pwModel();

// "ANE-zh/assets" (pinyin and jieba tables), "ANE-zh/g2pw" (vocabulary, catalog and the compiled
// stand-in) and "ANE-ja/assets" (the Japanese dictionary) under the repository root.
void writeMandarinAndJapaneseAssets(const std::filesystem::path &root);

} // namespace sonvale::kokorostandins

#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace sonvale::testing {

// Writers of the compiled MeCab-format dictionary files, and a small hand-made Japanese dictionary.

// One word of a word list: its surface, context ids, cost and feature text ("tag,pron,kana").
struct MecabWord {
    std::string surface;
    std::uint16_t leftID = 0;
    std::uint16_t rightID = 0;
    std::int16_t cost = 0;
    std::string feature;
};

// The double-array bytes (8 bytes a unit: i32 base, u32 check) of keys with their values; the keys
// must be distinct and non-empty.
std::string mecabDoubleArray(std::vector<std::pair<std::string, std::uint32_t>> keys);
// One 16-byte token record.
std::string mecabTokenRecord(std::uint16_t leftID, std::uint16_t rightID, std::int16_t cost,
                             std::uint32_t featureOffset);
// The 72-byte lexicon header with the given fields (sizes in bytes).
std::string mecabLexiconHeader(std::uint32_t version, std::uint32_t tokenCount, std::uint32_t leftSize,
                               std::uint32_t rightSize, std::uint32_t dartsSize, std::uint32_t tokensSize,
                               std::uint32_t featuresSize);
// A whole lexicon file of the three sections with a matching header of version 102.
std::string mecabLexiconFile(const std::string &darts, const std::string &tokens, const std::string &features,
                             std::uint32_t leftSize, std::uint32_t rightSize);
// A lexicon file of words: words of one surface share one key, their tokens in list order.
std::string mecabLexiconBytes(const std::vector<MecabWord> &words, std::uint32_t leftSize, std::uint32_t rightSize);

// The category of a range of characters in "char.bin".
struct MecabCharClass {
    char32_t first = 0;
    char32_t last = 0;
    std::uint32_t category = 0;
    std::uint32_t unknownLength = 0;
    bool group = false;
    bool invoke = false;
    std::uint32_t extraMask = 0; // categories besides `category` the characters belong to
};

std::uint32_t mecabCharEntry(std::uint32_t categoryMask, std::uint32_t defaultCategory, std::uint32_t unknownLength,
                             bool group, bool invoke);
// "char.bin": the names, then every character's entry; later classes override earlier ones, and
// characters of no class belong to category 0.
std::string mecabCharBytes(const std::vector<std::string> &names, const std::vector<MecabCharClass> &classes);
// "matrix.bin" of L × R costs, the cost for (right id r, left id l) at r + L × l; missing costs are 0.
std::string mecabMatrixBytes(std::uint16_t leftSize, std::uint16_t rightSize, const std::vector<std::int16_t> &costs);

struct MecabDictionaryFiles {
    std::string sysDic;
    std::string unkDic;
    std::string charBin;
    std::string matrixBin;
    std::string words; // "ja_words.txt"
    void write(const std::filesystem::path &folder) const;
};

// The categories of the fixture: DEFAULT 0, SPACE 1, KANJI 2, SYMBOL 3, NUMERIC 4, ALPHA 5,
// HIRAGANA 6, KATAKANA 7.
std::vector<std::string> japaneseFixtureCategoryNames();
std::vector<MecabCharClass> japaneseFixtureCharClasses();
// A small dictionary of common words (私, は, 日本語, を, 話し, ます, 。...) with 2 × 2 contexts; the unknown
// lexicon covers every category but KANJI, so a kanji outside the word list cannot be tokenized.
MecabDictionaryFiles japaneseFixtureDictionary();

} // namespace sonvale::testing

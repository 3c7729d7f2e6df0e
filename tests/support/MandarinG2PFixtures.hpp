#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace sonvale::testing {

// Writers of the Mandarin converter's binary tables, and a small hand-made set of them for tests.

struct PinyinSingleRecord {
    char32_t codePoint;
    std::vector<std::string> readings; // the usual reading first
};

struct PinyinPhraseRecord {
    std::string word;
    std::vector<std::string> syllables;
};

// The bytes of "pinyin_single.bin" and "pinyin_phrases.bin" holding the records in order.
std::string pinyinSinglesBytes(const std::vector<PinyinSingleRecord> &records);
std::string pinyinPhrasesBytes(const std::vector<PinyinPhraseRecord> &records);

struct JiebaEmitRecord {
    char32_t codePoint;
    std::array<float, 4> values; // B, M, E, S
};

struct JiebaHmmBytes {
    std::string start;
    std::string trans;
    std::string emit;
};

// The bytes of the three jieba HMM files.
JiebaHmmBytes jiebaHmmBytes(const std::array<float, 4> &start, const std::array<std::array<float, 4>, 4> &trans,
                            const std::vector<JiebaEmitRecord> &emit);

// A dozen characters with their readings, among them the polyphones 重, 长 and 行.
std::vector<PinyinSingleRecord> mandarinFixtureSingles();
// A few words: 长沙, 重庆, words ending in 儿, and words of third tones (你好, 展览馆).
std::vector<PinyinPhraseRecord> mandarinFixturePhrases();
// A segmenter that cuts 我爱北京大学 into 我 / 爱 / 北京 / 大学.
JiebaHmmBytes mandarinFixtureJiebaHmm();

// Writes "pinyin_single.bin", "pinyin_phrases.bin" and the three "jieba_hmm_*.bin" files of the hand
// tables into the folder, creating it first.
void writeMandarinG2PFixture(const std::filesystem::path &folder);

} // namespace sonvale::testing

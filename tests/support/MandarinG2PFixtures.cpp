/*
 * Serializes pronunciation and segmentation tables into little-endian byte strings and supplies a
 * small set of hand-made records to fill them. The record writers append to one string without any
 * header or record count, so a reader finds each record only by walking the length fields of those
 * before it. The fixture functions supply the data, and the last function joins both halves by
 * writing five files.
 */
#include "support/MandarinG2PFixtures.hpp"

#include "support/FileContents.hpp"

#include <bit>
#include <cstdint>
#include <stdexcept>

namespace sonvale::testing {

namespace {

// Throws instead of letting the cast drop the high bits: a size of 256 would be written as 0, and
// a reader would take the following bytes for the next field.
void appendU8(std::string &out, std::size_t value) {
    if (value > 0xFF)
        throw std::length_error("fixture value does not fit one byte");
    out.push_back(static_cast<char>(value));
}

// Lowest byte first, whatever the machine's own order: U+6C99 in 4 bytes becomes 99 6C 00 00.
void appendLittleEndian(std::string &out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void appendFloat(std::string &out, float value) {
    appendLittleEndian(out, std::bit_cast<std::uint32_t>(value), 4);
}

// One count byte, then each text as a length byte and its bytes. Lengths count bytes and not
// characters, so a vowel with a tone mark takes more than one.
void appendTexts(std::string &out, const std::vector<std::string> &texts) {
    appendU8(out, texts.size());
    for (const std::string &text : texts) {
        appendU8(out, text.size());
        out += text;
    }
}

// Transitions a word structure forbids (M or E after E, ...): far below any real log-probability.
constexpr float never = -3.14e38f;

} // namespace

std::string pinyinSinglesBytes(const std::vector<PinyinSingleRecord> &records) {
    std::string out;
    for (const PinyinSingleRecord &record : records) {
        appendLittleEndian(out, record.codePoint, 4);
        appendTexts(out, record.readings);
    }
    return out;
}

// The word's length takes two bytes and is counted in UTF-8 bytes: 长沙 is written as 06 00 and six
// bytes of text, then its syllables.
std::string pinyinPhrasesBytes(const std::vector<PinyinPhraseRecord> &records) {
    std::string out;
    for (const PinyinPhraseRecord &record : records) {
        if (record.word.size() > 0xFFFF)
            throw std::length_error("fixture word too long");
        appendLittleEndian(out, static_cast<std::uint32_t>(record.word.size()), 2);
        out += record.word;
        appendTexts(out, record.syllables);
    }
    return out;
}

// `start` comes to 16 bytes and `trans` to 64, row by row with the state being left as the row.
// Each `emit` record takes 20 bytes: the code point, then its four values.
JiebaHmmBytes jiebaHmmBytes(const std::array<float, 4> &start, const std::array<std::array<float, 4>, 4> &trans,
                            const std::vector<JiebaEmitRecord> &emit) {
    JiebaHmmBytes bytes;
    for (float value : start)
        appendFloat(bytes.start, value);
    for (const auto &row : trans)
        for (float value : row)
            appendFloat(bytes.trans, value);
    for (const JiebaEmitRecord &record : emit) {
        appendLittleEndian(bytes.emit, record.codePoint, 4);
        for (float value : record.values)
            appendFloat(bytes.emit, value);
    }
    return bytes;
}

std::vector<PinyinSingleRecord> mandarinFixtureSingles() {
    return {
        {U'重', {"zhòng", "chóng"}},
        {U'长', {"cháng", "zhǎng"}},
        {U'行', {"xíng", "háng"}},
        {U'沙', {"shā"}},
        {U'庆', {"qìng"}},
        {U'儿', {"ér"}},
        {U'花', {"huā"}},
        {U'我', {"wǒ"}},
        {U'你', {"nǐ"}},
        {U'好', {"hǎo", "hào"}},
        {U'一', {"yī"}},
        {U'不', {"bù"}},
        {U'是', {"shì"}},
        {U'个', {"gè"}},
        {U'市', {"shì"}},
    };
}

std::vector<PinyinPhraseRecord> mandarinFixturePhrases() {
    return {
        {"长沙", {"cháng", "shā"}},          {"重庆", {"chóng", "qìng"}},
        {"银行", {"yín", "háng"}},           {"花儿", {"huā", "ér"}},
        {"小院儿", {"xiǎo", "yuàn", "ér"}},  {"你好", {"nǐ", "hǎo"}},
        {"展览馆", {"zhǎn", "lǎn", "guǎn"}},
    };
}

JiebaHmmBytes mandarinFixtureJiebaHmm() {
    // Rows and columns B, M, E, S. Words of two characters are the most likely, single characters next.
    const std::array<float, 4> start = {-0.4f, never, never, -1.1f};
    const std::array<std::array<float, 4>, 4> trans = {{
        {never, -1.6f, -0.2f, never}, // after B
        {never, -1.0f, -0.5f, never}, // after M
        {-0.6f, never, never, -0.8f}, // after E
        {-0.7f, never, never, -0.7f}, // after S
    }};
    // The values make the wanted cut win clearly. 北京 as one word (B, E) scores -0.4 - 3.0 - 0.2 -
    // 3.0 = -6.6, against -1.1 - 7.0 - 0.7 - 8.0 = -16.8 as two single characters. For 我爱 it is
    // the other way round: -6.8 as singles against -17.6 as a word.
    const std::vector<JiebaEmitRecord> emit = {
        {U'我', {-9.0f, -9.0f, -9.0f, -2.0f}}, {U'爱', {-8.0f, -9.0f, -8.0f, -3.0f}},
        {U'北', {-3.0f, -9.0f, -9.0f, -7.0f}}, {U'京', {-9.0f, -8.0f, -3.0f, -8.0f}},
        {U'大', {-3.5f, -8.0f, -8.0f, -5.0f}}, {U'学', {-8.0f, -7.0f, -3.2f, -6.0f}},
    };
    return jiebaHmmBytes(start, trans, emit);
}

void writeMandarinG2PFixture(const std::filesystem::path &folder) {
    writeFile(folder / "pinyin_single.bin", pinyinSinglesBytes(mandarinFixtureSingles()));
    writeFile(folder / "pinyin_phrases.bin", pinyinPhrasesBytes(mandarinFixturePhrases()));
    const JiebaHmmBytes hmm = mandarinFixtureJiebaHmm();
    writeFile(folder / "jieba_hmm_start.bin", hmm.start);
    writeFile(folder / "jieba_hmm_trans.bin", hmm.trans);
    writeFile(folder / "jieba_hmm_emit.bin", hmm.emit);
}

} // namespace sonvale::testing

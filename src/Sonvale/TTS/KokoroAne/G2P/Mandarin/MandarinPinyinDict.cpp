#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"

#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneFileReading.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <cstdint>

namespace sonvale {

namespace {

// Readings of every Han character (some tens of thousands) and of the words of a dictionary (a few
// hundred thousand): well below a megabyte and some ten megabytes. A record takes several times its
// bytes once parsed, so the bounds leave a wide margin and no more.
constexpr std::uintmax_t kMaxSinglesBytes = 16u << 20;
constexpr std::uintmax_t kMaxPhrasesBytes = 32u << 20;

// A forward reader over one file's bytes; every read is checked by its caller against `left()`.
class ByteCursor {
public:
    explicit ByteCursor(std::string_view data) : data_(data) {}

    std::size_t left() const noexcept { return data_.size() - offset_; }
    bool atEnd() const noexcept { return offset_ >= data_.size(); }

    std::uint8_t u8() { return static_cast<std::uint8_t>(data_[offset_++]); }
    std::uint16_t u16() {
        const std::uint16_t low = u8();
        return static_cast<std::uint16_t>(low | (u8() << 8));
    }
    std::uint32_t u32() {
        std::uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8)
            value |= static_cast<std::uint32_t>(u8()) << shift;
        return value;
    }
    std::string_view bytes(std::size_t count) {
        const std::string_view slice = data_.substr(offset_, count);
        offset_ += count;
        return slice;
    }

private:
    std::string_view data_;
    std::size_t offset_ = 0;
};

// `count` texts, each a u8 length and its bytes; the parts name the failures "<prefix> pinyin...".
std::vector<std::string> readTexts(ByteCursor &cursor, std::size_t count, const std::string &prefix) {
    std::vector<std::string> texts;
    texts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (cursor.left() < 1)
            throw MandarinPinyinDict::LoadError::truncated(prefix + " pinyin");
        const std::size_t length = cursor.u8();
        if (cursor.left() < length)
            throw MandarinPinyinDict::LoadError::truncated(prefix + " pinyin payload");
        const std::string_view text = cursor.bytes(length);
        if (!platform::text::isValidUtf8(text))
            throw MandarinPinyinDict::LoadError::truncated(prefix + " pinyin utf8");
        texts.emplace_back(text);
    }
    return texts;
}

} // namespace

MandarinPinyinDict::LoadError::LoadError(LoadErrorCode kind, std::string part, const std::string &description)
    : platform::Error(errorDomain, static_cast<int>(kind), description), part_(std::move(part)) {}

MandarinPinyinDict::LoadError MandarinPinyinDict::LoadError::truncated(const std::string &part) {
    return LoadError(LoadErrorCode::truncated, part, "Mandarin G2P dict " + part + " is truncated");
}

MandarinPinyinDict::LoadError MandarinPinyinDict::LoadError::empty(const std::filesystem::path &file) {
    const std::string name = file.filename().string();
    return LoadError(LoadErrorCode::empty, name, "Mandarin G2P dict " + name + " holds no entries");
}

MandarinPinyinDict::LoadError MandarinPinyinDict::LoadError::naming(const std::filesystem::path &file) const {
    return LoadError(kind(), part_, description() + " in " + file.filename().string());
}

namespace {

// The table parsed from the file, which must list something; a fault names the file.
template <typename Table>
Table parseFile(const std::filesystem::path &file, std::uintmax_t maxBytes, Table (*parse)(std::string_view)) {
    Table table;
    try {
        table = parse(kokoro_ane::readWholeFile(file, maxBytes));
    } catch (const MandarinPinyinDict::LoadError &error) {
        throw error.naming(file);
    }
    if (table.empty())
        throw MandarinPinyinDict::LoadError::empty(file);
    return table;
}

} // namespace

MandarinPinyinDict::MandarinPinyinDict(Phrases phrases, Singles singles)
    : phrases_(std::move(phrases)), singles_(std::move(singles)) {
    for (const auto &[word, syllables] : phrases_)
        maxPhraseCharCount_ =
            std::max(maxPhraseCharCount_, static_cast<int>(platform::text::characterOffsets(word).size()));
}

MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::string_view data) {
    Singles singles;
    ByteCursor cursor(data);
    while (!cursor.atEnd()) {
        if (cursor.left() < 5)
            throw LoadError::truncated("singles");
        const std::uint32_t codePoint = cursor.u32();
        // A run of zero bytes would read as records of U+0000; no reading belongs to it.
        if (codePoint == 0)
            throw LoadError::truncated("singles codepoint");
        const std::size_t count = cursor.u8();
        singles[codePoint] = readTexts(cursor, count, "singles");
    }
    return singles;
}

MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::string_view data) {
    Phrases phrases;
    ByteCursor cursor(data);
    while (!cursor.atEnd()) {
        if (cursor.left() < 3)
            throw LoadError::truncated("phrases");
        const std::size_t wordLength = cursor.u16();
        if (wordLength == 0)
            throw LoadError::truncated("phrases word");
        if (cursor.left() < wordLength + 1)
            throw LoadError::truncated("phrases payload");
        const std::string_view word = cursor.bytes(wordLength);
        if (!platform::text::isValidUtf8(word))
            throw LoadError::truncated("phrases utf8");
        const std::size_t count = cursor.u8();
        phrases[std::string(word)] = readTexts(cursor, count, "phrases");
    }
    return phrases;
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path &singlesURL,
                                            const std::filesystem::path &phrasesURL) {
    Singles singles = parseFile(singlesURL, kMaxSinglesBytes, &parseSingles);
    Phrases phrases = parseFile(phrasesURL, kMaxPhrasesBytes, &parsePhrases);
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

} // namespace sonvale

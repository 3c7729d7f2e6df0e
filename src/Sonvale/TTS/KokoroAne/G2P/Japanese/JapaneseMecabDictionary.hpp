#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonvale::platform {
class MappedFile;
}

namespace sonvale {

// The four compiled files of a MeCab-format Japanese dictionary ("sys.dic", "unk.dic", "char.bin",
// "matrix.bin"), read in place from read-only mappings: lookups walk the double array, token records,
// feature texts, character entries and connection costs where they lie in the files. Every size in the
// headers is checked on load, so each later read stays inside its file. Copies share the mappings.
class JapaneseMecabDictionary {
public:
    // One matched dictionary token: the key's length in UTF-8 bytes and the token record's fields.
    struct Entry {
        std::int64_t byteLength = 0;
        std::int64_t leftID = 0;
        std::int64_t rightID = 0;
        std::int64_t cost = 0;
        std::int64_t featureOffset = 0;
        bool operator==(const Entry &) const = default;
    };

    // The bit fields of one character entry of "char.bin".
    struct CharInfo {
        std::int64_t categoryMask = 0;
        std::int64_t defaultCategory = 0;
        std::int64_t unknownLength = 0;
        bool group = false;
        bool invoke = false;
        bool operator==(const CharInfo &) const = default;
    };

    // The first three comma-separated fields of a token's feature text; "*" reads as empty.
    struct Feature {
        std::string tag;
        std::string pron;
        std::string kana;
        bool operator==(const Feature &) const = default;
    };

    struct Token {
        std::int64_t leftID = 0;
        std::int64_t rightID = 0;
        std::int64_t cost = 0;
        std::int64_t featureOffset = 0;
    };

    // One lexicon file ("sys.dic" or "unk.dic"): a 72-byte header, the double array, the token records
    // and the feature texts.
    class Lexicon {
    public:
        // Maps the file and checks it, naming it by its last path component in the messages.
        explicit Lexicon(const std::filesystem::path &url);
        // Checks and reads bytes that the caller keeps alive for the lexicon's life.
        Lexicon(std::string_view data, const std::string &name);

        struct Match {
            std::int64_t value = 0;
            std::int64_t length = 0;
            bool operator==(const Match &) const = default;
        };

        std::pair<std::int32_t, std::uint32_t> unit(std::int64_t index) const;
        // Every key that is a prefix of bytes[start...], shortest first, with its length in bytes.
        std::vector<Match> commonPrefixSearch(std::string_view bytes, std::size_t start) const;
        Token token(std::int64_t index) const;
        // The tokens of every key that is a prefix of bytes[start...]; a token range that runs past the
        // token count yields only the tokens that exist.
        std::vector<Entry> entries(std::string_view bytes, std::size_t start) const;
        // The tokens whose key is exactly `key`.
        std::vector<Entry> entriesForExactKey(std::string_view key) const;
        Feature feature(std::int64_t offset) const;

        std::string_view data() const noexcept { return data_; }
        std::int64_t dartsOffset() const noexcept { return 72; }
        std::int64_t dartsUnits() const noexcept { return dartsUnits_; }
        std::int64_t tokensOffset() const noexcept { return tokensOffset_; }
        std::int64_t tokenCount() const noexcept { return tokenCount_; }
        std::int64_t featuresOffset() const noexcept { return featuresOffset_; }
        std::int64_t featuresLength() const noexcept { return featuresLength_; }
        std::int64_t leftSize() const noexcept { return leftSize_; }
        std::int64_t rightSize() const noexcept { return rightSize_; }

    private:
        Lexicon(std::shared_ptr<const platform::MappedFile> file, const std::string &name);
        void appendEntries(std::int64_t value, std::int64_t length, std::vector<Entry> &out) const;

        std::shared_ptr<const platform::MappedFile> file_;
        std::string_view data_;
        std::int64_t dartsUnits_ = 0;
        std::int64_t tokensOffset_ = 0;
        std::int64_t tokenCount_ = 0;
        std::int64_t featuresOffset_ = 0;
        std::int64_t featuresLength_ = 0;
        std::int64_t leftSize_ = 0;
        std::int64_t rightSize_ = 0;
    };

    // Loads "sys.dic", "unk.dic", "char.bin" and "matrix.bin" from the folder, in that order, and checks
    // that both lexicons have the matrix's context counts. Failures are KokoroAneError::assetUnusable
    // carrying the check's message; a file that cannot be read fails with the platform's read error.
    explicit JapaneseMecabDictionary(const std::filesystem::path &directory);

    // The entry of a character; U+FFFF and everything above it use the entry of U+0000.
    CharInfo charInfo(char32_t scalar) const;
    // The connection cost between a left node's right context id and a right node's left context id;
    // 0 for ids outside the matrix.
    std::int64_t connectionCost(std::int64_t rightID, std::int64_t leftID) const;

    static void validateLexicon(std::string_view data, const std::string &name);
    static void validateCharCategories(std::string_view data);
    static void validateConnectionMatrix(std::string_view data);
    // Reads the file and checks it by its name: the lexicon check for "sys.dic" and "unk.dic", the
    // category check for "char.bin", the matrix check for "matrix.bin"; any other file must not be empty.
    static void validateAsset(const std::string &name, const std::filesystem::path &file);

    const Lexicon &system() const noexcept { return *system_; }
    const Lexicon &unknown() const noexcept { return *unknown_; }
    std::string_view charData() const noexcept { return charData_; }
    const std::vector<std::string> &categoryNames() const noexcept { return *categoryNames_; }
    std::int64_t charMapOffset() const noexcept { return charMapOffset_; }
    std::string_view matrix() const noexcept { return matrix_; }
    std::int64_t leftSize() const noexcept { return leftSize_; }
    std::int64_t rightSize() const noexcept { return rightSize_; }

private:
    std::shared_ptr<const Lexicon> system_;
    std::shared_ptr<const Lexicon> unknown_;
    std::shared_ptr<const platform::MappedFile> charFile_;
    std::shared_ptr<const platform::MappedFile> matrixFile_;
    std::shared_ptr<const std::vector<std::string>> categoryNames_;
    std::string_view charData_;
    std::string_view matrix_;
    std::int64_t charMapOffset_ = 0;
    std::int64_t leftSize_ = 0;
    std::int64_t rightSize_ = 0;
};

} // namespace sonvale

#pragma once

#include "platform/core/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonvale {

// The Mandarin pronunciation dictionary: words to their tone-marked syllables ("pinyin_phrases.bin")
// and characters to their readings, the usual one first ("pinyin_single.bin").
class MandarinPinyinDict {
public:
    using Phrases = std::unordered_map<std::string, std::vector<std::string>>;
    using Singles = std::unordered_map<std::uint32_t, std::vector<std::string>>;

    enum class LoadErrorCode { truncated, empty };

    // A dictionary file that ends inside a record, holds text that is not UTF-8 or a record of nothing
    // (code point 0, an empty word): "Mandarin G2P dict <part> is truncated". A file that lists nothing:
    // "Mandarin G2P dict <file name> holds no entries" (its part is the file name).
    class LoadError : public platform::Error {
    public:
        static constexpr const char *errorDomain = "Sonvale.MandarinPinyinDict.LoadError";

        static LoadError truncated(const std::string &part);
        static LoadError empty(const std::filesystem::path &file);
        // The same failure, its description followed by " in <file name>".
        LoadError naming(const std::filesystem::path &file) const;

        LoadErrorCode kind() const noexcept { return static_cast<LoadErrorCode>(code()); }
        const std::string &part() const noexcept { return part_; }

    private:
        LoadError(LoadErrorCode kind, std::string part, const std::string &description);
        std::string part_;
    };

    MandarinPinyinDict() = default;
    MandarinPinyinDict(Phrases phrases, Singles singles);

    // The records of "pinyin_single.bin": code point (u32 LE), reading count (u8), then each reading as
    // a u8 length and its UTF-8 bytes. A later record of the same code point replaces an earlier one.
    static Singles parseSingles(std::string_view data);
    // The records of "pinyin_phrases.bin": word length (u16 LE), the word, syllable count (u8), then
    // each syllable as a u8 length and its UTF-8 bytes. A later record of the same word wins.
    static Phrases parsePhrases(std::string_view data);
    // Reads and parses the singles file, then the phrases file; a read failure is thrown as it comes
    // (KokoroAneError naming the file); a fault of a file, or a file that lists nothing, is a LoadError
    // naming the file.
    static MandarinPinyinDict load(const std::filesystem::path &singlesURL, const std::filesystem::path &phrasesURL);

    const Phrases &phrases() const noexcept { return phrases_; }
    const Singles &singles() const noexcept { return singles_; }
    // The longest phrase in characters (not bytes); at least 1.
    int maxPhraseCharCount() const noexcept { return maxPhraseCharCount_; }

private:
    Phrases phrases_;
    Singles singles_;
    int maxPhraseCharCount_ = 1;
};

} // namespace sonvale

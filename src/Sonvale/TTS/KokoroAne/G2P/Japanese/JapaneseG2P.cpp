#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"

#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/text/Unicode.hpp"

#include <cstdint>
#include <unordered_set>

namespace sonvale {

namespace {

// A word list of a few hundred thousand words is a few megabytes.
constexpr std::uintmax_t kMaxWordListBytes = 32u << 20;

// The length of the line break that starts at `at` (U+000A...U+000D, U+0085, U+2028, U+2029 in UTF-8), or 0.
std::size_t lineBreakLength(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x0A && byte <= 0x0D)
        return 1;
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("\xC2\x85"))
        return 2;
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9"))
        return 3;
    return 0;
}

std::string readWordListText(const std::filesystem::path &file) {
    std::string text = ::platform::readRegularFile(file, kMaxWordListBytes);
    if (!platform::text::isValidUtf8(text))
        throw ::platform::FileReadError(::platform::FileReadError::Reason::unreadable,
                                        file.filename().string() + " is not UTF-8 text");
    return text;
}

JapaneseCutlet::WordList readWordList(const std::filesystem::path &file) {
    auto words = JapaneseG2P::parseWordList(readWordListText(file));
    // The download refuses such a file too: without words no compound is ever joined.
    if (words.entries().empty())
        throw KokoroAneError::assetUnusable("Japanese G2P asset " + file.filename().string() + " holds no words");
    return words;
}

} // namespace

JapaneseG2P::JapaneseG2P(const std::filesystem::path &directory)
    : tokenizer_(JapaneseMecabDictionary(directory)), dictionaryWords_(readWordList(directory / "ja_words.txt")) {}

// Lines are cut in the UTF-8 text itself, so that memory follows the words kept, not the text widened.
JapaneseCutlet::WordList JapaneseG2P::parseWordList(std::string_view text) {
    std::unordered_set<std::string> entries;
    const auto finishLine = [&](std::string_view line) {
        std::string trimmed = platform::text::trimmedBlanks(line);
        if (!trimmed.empty())
            entries.insert(std::move(trimmed));
    };
    // CR LF splits into a line and an empty one, which is dropped like every empty line.
    std::size_t lineStart = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (const std::size_t breakLength = lineBreakLength(text, at)) {
            finishLine(text.substr(lineStart, at - lineStart));
            at += breakLength;
            lineStart = at;
        } else {
            ++at;
        }
    }
    finishLine(text.substr(lineStart));
    return JapaneseCutlet::WordList(std::move(entries));
}

std::string JapaneseG2P::phonemize(std::string_view text) {
    const std::lock_guard lock(mutex_);
    const std::string trimmed = platform::text::trimmedBlanksAndLineEnds(text);
    if (trimmed.empty())
        throw KokoroAneError::inputProcessingFailed("Japanese G2P received empty text.");
    std::string phonemes = JapaneseCutlet::phonemize(trimmed, tokenizer_, dictionaryWords_);
    if (phonemes.empty())
        throw KokoroAneError::inputProcessingFailed("Japanese G2P produced no phonemes for '" + std::string(text) +
                                                    "'.");
    return phonemes;
}

std::vector<JapaneseTokenizer::Word> JapaneseG2P::tokens(std::string_view text) {
    const std::lock_guard lock(mutex_);
    return tokenizer_.tokenize(text);
}

} // namespace sonvale

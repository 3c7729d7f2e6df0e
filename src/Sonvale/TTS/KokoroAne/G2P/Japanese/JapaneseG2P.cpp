#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"

#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/text/Unicode.hpp"

#include <limits>
#include <unordered_set>

namespace sonvale {

namespace {

bool isLineBreak(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

std::string readWordListText(const std::filesystem::path &file) {
    std::string text = ::platform::readRegularFile(file, std::numeric_limits<std::uintmax_t>::max());
    if (!platform::text::isValidUtf8(text))
        throw ::platform::FileReadError(::platform::FileReadError::Reason::unreadable,
                                        file.filename().string() + " is not UTF-8 text");
    return text;
}

} // namespace

JapaneseG2P::JapaneseG2P(const std::filesystem::path &directory)
    : tokenizer_(JapaneseMecabDictionary(directory)),
      dictionaryWords_(parseWordList(readWordListText(directory / "ja_words.txt"))) {}

JapaneseCutlet::WordList JapaneseG2P::parseWordList(std::string_view text) {
    std::unordered_set<std::string> entries;
    std::u32string line;
    const auto finishLine = [&] {
        std::string trimmed = platform::text::trimmedBlanks(platform::text::utf8FromScalars(line));
        if (!trimmed.empty())
            entries.insert(std::move(trimmed));
        line.clear();
    };
    // CR LF splits into a line and an empty one, which is dropped like every empty line.
    for (const char32_t scalar : platform::text::unicodeScalars(text)) {
        if (isLineBreak(scalar))
            finishLine();
        else
            line += scalar;
    }
    finishLine();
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

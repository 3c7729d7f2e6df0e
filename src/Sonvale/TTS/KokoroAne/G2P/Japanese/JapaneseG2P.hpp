#pragma once

#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

// The Japanese grapheme-to-phoneme converter of the Kokoro engine: the dictionary tokenizer and the
// word list of one asset folder ("sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt").
// Calls run one at a time; the dictionary files stay mapped while the converter lives.
class JapaneseG2P {
public:
    // Fails with the dictionary's load error, or with the platform's read error when "ja_words.txt"
    // is missing or unreadable (invalid UTF-8 fails too).
    explicit JapaneseG2P(const std::filesystem::path &directory);

    // The phoneme string of a text. Fails with KokoroAneError::inputProcessingFailed when the text is
    // blank or nothing in it is spoken.
    std::string phonemize(std::string_view text);
    // The tokenizer's words for the text as given (no trimming, folding or normalization).
    std::vector<JapaneseTokenizer::Word> tokens(std::string_view text);

    const JapaneseCutlet::WordList &dictionaryWords() const noexcept { return dictionaryWords_; }

    // The entries of a word list text: one per line at any line break, trimmed of blanks, empty lines
    // dropped.
    static JapaneseCutlet::WordList parseWordList(std::string_view text);

private:
    std::mutex mutex_;
    JapaneseTokenizer tokenizer_;
    JapaneseCutlet::WordList dictionaryWords_;
};

} // namespace sonvale

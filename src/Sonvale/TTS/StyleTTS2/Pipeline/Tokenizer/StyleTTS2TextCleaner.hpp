#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonvale {

// The symbol table of the StyleTTS2 models: the pad, 16 punctuation marks, the Latin letters and 109 IPA
// code points cut into user-perceived characters, 177 symbols whose positions are the token ids. A
// character is a grapheme cluster in composed form, so canonically equivalent spellings find the same id
// ("c" with a combining cedilla is "ç"). The tables are built once, safely from any thread.
class StyleTTS2TextCleaner {
public:
    StyleTTS2TextCleaner() = delete;

    static constexpr std::string_view padSymbol = "$";
    static constexpr std::string_view punctuation = ";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ";
    static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    static constexpr std::string_view ipaLetters =
        "ɑɐɒæɓʙβɔɕçɗɖðʤəɘɚɛɜɝɞɟʄɡɠɢʛɦɧħɥʜɨɪʝɭɬɫɮʟɱɯɰŋɳɲɴøɵɸθœɶʘɹɺɾɻʀʁɽʂʃʈʧʉʊʋⱱʌɣɤʍχʎʏʑʐʒʔʡʕʢǀǁǂǃˈˌːˑʼʴʰʱʲʷˠˤ˞↓↑→↗↘'̩'ᵻ";

    // The symbols in id order, each one character (composed).
    static const std::vector<std::string> &symbols();
    // Each symbol to its id.
    static const std::unordered_map<std::string, std::int32_t> &dictionary();
    static std::size_t vocabularySize();

    // The ids of the text's characters in order, after the pad id when `prependPad`; characters outside
    // the table are dropped. No length limit.
    static std::vector<std::int32_t> encode(std::string_view text, bool prependPad);
};

} // namespace sonvale

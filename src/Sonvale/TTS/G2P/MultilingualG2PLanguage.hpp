#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace sonvale {

// The languages of the multilingual grapheme-to-phoneme model; the raw value of each is its model code.
enum class MultilingualG2PLanguage {
    americanEnglish,
    britishEnglish,
    spanish,
    french,
    hindi,
    italian,
    japanese,
    brazilianPortuguese,
    mandarinChinese,
};

namespace multilingualG2PLanguage {

// Every language, in declaration order.
const std::array<MultilingualG2PLanguage, 9> &allCases();

// The model's code ("eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn"); also the
// raw value.
std::string_view charsiuCode(MultilingualG2PLanguage language);
std::string_view rawValue(MultilingualG2PLanguage language);
// The language with exactly this code, or nothing.
std::optional<MultilingualG2PLanguage> fromRawValue(std::string_view code);

// The tag the model reads before a word: "<" + code + ">: ".
std::string prefix(MultilingualG2PLanguage language);

// The language of a Kokoro voice by the voice's first two characters, compared case-sensitively with
// the languages' voice prefixes ("af"/"am" American English, "bf"/"bm" British English, "ef"/"em"
// Spanish, "ff"/"fm" French, "hf"/"hm" Hindi, "if"/"im" Italian, "jf"/"jm" Japanese, "pf"/"pm"
// Brazilian Portuguese, "zf"/"zm" Mandarin). Nothing for a shorter voice or another prefix.
std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voice);

} // namespace multilingualG2PLanguage
} // namespace sonvale

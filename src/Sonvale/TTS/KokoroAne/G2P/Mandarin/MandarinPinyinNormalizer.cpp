/*
 * Turns one written pinyin syllable into its plain letters and a tone number, from either of two
 * spellings. Tone-marked text goes through a lookup table character by character and is never
 * refused, while the form with a tone digit is checked strictly and may give no result. Both write
 * "ü" as "v", so the same syllable compares equal whichever way it was spelled.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include "platform/text/Unicode.hpp"

#include <unordered_map>

namespace sonvale {

namespace {

struct ToneMark {
    const char *letter;
    int tone; // 0 keeps the tone found so far
};

// The keys are whole composed characters, so a lookup needs a complete character, not a byte.
const std::unordered_map<std::string, ToneMark> &toneMarks() {
    static const std::unordered_map<std::string, ToneMark> table = {
        {"ā", {"a", 1}}, {"á", {"a", 2}}, {"ǎ", {"a", 3}}, {"à", {"a", 4}}, //
        {"ē", {"e", 1}}, {"é", {"e", 2}}, {"ě", {"e", 3}}, {"è", {"e", 4}}, //
        {"ī", {"i", 1}}, {"í", {"i", 2}}, {"ǐ", {"i", 3}}, {"ì", {"i", 4}}, //
        {"ō", {"o", 1}}, {"ó", {"o", 2}}, {"ǒ", {"o", 3}}, {"ò", {"o", 4}}, //
        {"ū", {"u", 1}}, {"ú", {"u", 2}}, {"ǔ", {"u", 3}}, {"ù", {"u", 4}}, //
        {"ǖ", {"v", 1}}, {"ǘ", {"v", 2}}, {"ǚ", {"v", 3}}, {"ǜ", {"v", 4}}, //
        {"ü", {"v", 0}},                                                    //
        {"ń", {"n", 2}}, {"ň", {"n", 3}}, {"ǹ", {"n", 4}},                  //
        {"ḿ", {"m", 2}},
    };
    return table;
}

} // namespace

// For "lǜ" the "l" is copied and "ǜ" adds "v" and sets tone 4, giving "lv" with tone 4. A plain
// "ü" adds "v" but leaves the tone alone. Characters outside the table, capitals among them, pass
// through unchanged.
MandarinPinyinNormalizer::Syllable MandarinPinyinNormalizer::normalize(std::string_view pinyin) {
    Syllable syllable;
    // The characters come back composed, so "u" with a combining caron is found as "ǔ".
    for (const std::string &character : platform::text::characters(pinyin)) {
        const auto mark = toneMarks().find(character);
        if (mark == toneMarks().end()) {
            syllable.base += character;
            continue;
        }
        syllable.base += mark->second.letter;
        if (mark->second.tone != 0)
            syllable.tone = mark->second.tone;
    }
    return syllable;
}

std::optional<MandarinPinyinNormalizer::Syllable> MandarinPinyinNormalizer::parseDigitForm(std::string_view text) {
    const std::string_view last = platform::text::lastCharacter(text);
    // The size test comes first, so that last[0] is read only when there is exactly one byte.
    if (last.size() != 1 || last[0] < '1' || last[0] > '5')
        return std::nullopt;
    const std::string_view written = text.substr(0, text.size() - last.size());
    std::string base;
    for (const std::string &character : platform::text::characters(platform::text::lowercased(written))) {
        if (character == "ü")
            base += 'v';
        else if (character.size() == 1 && character[0] >= 'a' && character[0] <= 'z')
            base += character;
        else
            return std::nullopt;
    }
    // A lone digit such as "4" has no letters and is no syllable.
    if (base.empty())
        return std::nullopt;
    return Syllable{base, last[0] - '0', false, false};
}

} // namespace sonvale

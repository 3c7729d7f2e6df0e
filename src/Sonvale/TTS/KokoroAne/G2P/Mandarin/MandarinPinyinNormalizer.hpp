#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sonvale {

// Reads one pinyin syllable: tone-marked as the dictionary stores it, or with a tone digit as users
// write it ("zi4").
class MandarinPinyinNormalizer {
public:
    // One syllable: its letters without tone ("ü" written "v"), tone 1 to 4 or 5 for the neutral tone,
    // and the erhua flags set later on the road to phonemes.
    struct Syllable {
        std::string base;
        int tone = 5;
        bool erhua = false;
        bool isErhuaSuffix = false;

        bool operator==(const Syllable &) const = default;
    };

    // Tone-marked pinyin to a syllable: each marked vowel becomes its plain letter and the last marked
    // one sets the tone; unmarked text has tone 5. A vowel followed by a combining tone mark counts as
    // its precomposed form.
    static Syllable normalize(std::string_view pinyin);

    // "zi4", "Zi4" or "nü3" to a syllable; none unless the text is letters a to z or "ü" followed by
    // one ASCII digit from 1 to 5.
    static std::optional<Syllable> parseDigitForm(std::string_view text);
};

} // namespace sonvale

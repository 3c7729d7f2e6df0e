#pragma once

#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

class MandarinG2pwModel;
class MandarinJiebaHmm;
class MandarinPinyinDict;

// Mandarin text to the phoneme string of the Mandarin Kokoro voices: numbers written as Han numerals,
// full-width punctuation made ASCII, the text cut by the custom lexicon, the dictionary's phrases and the
// HMM segmenter, polyphones settled by the g2pW model when there is one, then erhua, tone sandhi and the
// bopomofo symbols with tone digits. Punctuation, spaces and what cannot be read pass through.
//
// A value: copies share the read-only tables and the polyphone model (which serializes its own calls).
class MandarinG2P {
public:
    enum class SegmentKind { pinyin, syllables, punctuation, literal, bopomofoOverride };

    // One piece of the cut text; `text` holds the payload of punctuation, literal and bopomofoOverride.
    struct Segment {
        SegmentKind kind = SegmentKind::literal;
        std::vector<std::string> pinyin; // tone-marked, for `pinyin`
        std::string word;                // the word's text, for `pinyin`
        std::vector<MandarinPinyinNormalizer::Syllable> syllables;
        std::string text;

        bool operator==(const Segment &) const = default;
    };

    // A one-character pinyin segment whose character has two or more readings.
    struct PolyphoneTarget {
        int segmentIdx = 0;
        int charPos = 0;
        bool operator==(const PolyphoneTarget &) const = default;
    };

    struct SegmentResult {
        std::vector<Segment> segments;
        std::vector<PolyphoneTarget> polyphoneTargets;
    };

    MandarinG2P(MandarinPinyinDict dict, std::shared_ptr<const MandarinJiebaHmm> jiebaHmm,
                std::shared_ptr<MandarinG2pwModel> g2pw);
    MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon);

    const MandarinPinyinDict &dict() const noexcept { return *dict_; }
    const MandarinJiebaHmm *jiebaHmm() const noexcept { return jiebaHmm_.get(); }
    const std::shared_ptr<MandarinG2pwModel> &g2pw() const noexcept { return g2pw_; }
    const MandarinCustomLexicon &customLexicon() const noexcept { return *customLexicon_; }
    void setCustomLexicon(MandarinCustomLexicon lexicon);

    // The phoneme string. Throws KokoroAneError::inputProcessingFailed with "(empty input)" for a text
    // that normalizes to nothing, and with a message quoting `text` when nothing could be written.
    std::string phonemize(std::string_view text) const;

    // True when some scalar is a Han character (the CJK blocks, their extensions and compatibility
    // forms, or 〇).
    static bool looksLikeHanzi(std::string_view text);
    // Full-width punctuation to ASCII, corner brackets to curly quotes, each whitespace run to one space,
    // then trimmed.
    static std::string normalizeText(std::string_view text);

    SegmentResult segment(const std::vector<std::string> &chars) const;

private:
    std::string assemble(const std::vector<Segment> &segments) const;

    std::shared_ptr<const MandarinPinyinDict> dict_;
    std::shared_ptr<const MandarinJiebaHmm> jiebaHmm_;
    std::shared_ptr<MandarinG2pwModel> g2pw_;
    std::shared_ptr<const MandarinCustomLexicon> customLexicon_;
};

} // namespace sonvale

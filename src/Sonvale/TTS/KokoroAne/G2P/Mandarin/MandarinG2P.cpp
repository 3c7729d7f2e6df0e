/*
 * Turns Mandarin text into a phoneme string. phonemize normalizes the text, has segment cut its
 * characters into segments, lets the optional model replace the readings of ambiguous single
 * characters, and has assemble write the result. Segmenter buffers literal text and characters
 * that no phrase covers; Assembler buffers syllables, so that erhua and sandhi can work across
 * word borders. Polyphone targets hold an index into the segments and one into the characters, so
 * neither list may change its order between cutting and replacing.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinErhua.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <unordered_map>

namespace sonvale {

namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;
using Segment = MandarinG2P::Segment;
using SegmentKind = MandarinG2P::SegmentKind;

const AppLogger &converterLogger() {
    static const AppLogger logger("MandarinG2P");
    return logger;
}

// The first scalar of a character as its converter sees it (the characters come from valid UTF-8).
char32_t firstScalar(std::string_view character) {
    if (character.empty())
        return U'\0';
    const auto lead = static_cast<unsigned char>(character[0]);
    if (lead < 0x80)
        return lead;
    // The lead byte gives the number of trailing bytes, and the mask below keeps its payload bits.
    // For 中, bytes E4 B8 AD, trailing is 2, the mask 0x0F leaves 4, and adding six bits twice
    // gives 0x4E2D.
    const int trailing = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    // A character cut short yields the replacement character instead of a read past its end.
    if (character.size() <= static_cast<std::size_t>(trailing))
        return U'\uFFFD';
    char32_t scalar = lead & (0x3F >> trailing);
    for (int k = 1; k <= trailing; ++k)
        scalar = (scalar << 6) | (static_cast<unsigned char>(character[static_cast<std::size_t>(k)]) & 0x3F);
    return scalar;
}

Segment textSegment(SegmentKind kind, std::string text) {
    Segment segment;
    segment.kind = kind;
    segment.text = std::move(text);
    return segment;
}

Segment pinyinSegment(std::vector<std::string> pinyin, std::string word) {
    Segment segment;
    segment.kind = SegmentKind::pinyin;
    segment.pinyin = std::move(pinyin);
    segment.word = std::move(word);
    return segment;
}

Segment syllablesSegment(std::vector<Syllable> syllables) {
    Segment segment;
    segment.kind = SegmentKind::syllables;
    segment.syllables = std::move(syllables);
    return segment;
}

// Both bracket pairs become the same curly quotes. The other marks become ASCII, which segment
// keeps out of the run of uncovered characters even when a mark is not in the allowed punctuation.
const std::unordered_map<std::string, std::string> &fullWidthReplacements() {
    static const std::unordered_map<std::string, std::string> replacements{
        {"\uFF0C", ","},      {"\u3001", ","},      {"\u3002", "."},      {"\uFF01", "!"},     {"\uFF1F", "?"},
        {"\uFF1B", ";"},      {"\uFF1A", ":"},      {"\uFF08", "("},      {"\uFF09", ")"},     {"\uFF0F", "/"},
        {"\u300C", "\u201C"}, {"\u300E", "\u201C"}, {"\u300D", "\u201D"}, {"\u300F", "\u201D"}};
    return replacements;
}

// Bopomofo tokens are written as they stand; runs of pinyin tokens become syllable segments.
void emitLexiconHit(const std::vector<MandarinCustomLexicon::Token> &tokens, std::vector<Segment> &into) {
    // At most one of the two buffers is filled at a time, because each kind of token flushes the
    // other before it adds. The tokens "zi4" and "@ㄗㄭ4" give a syllables segment and then the
    // literal "ㄗㄭ4".
    std::vector<Syllable> pending;
    std::string pendingText;
    for (const auto &token : tokens) {
        if (token.kind() == MandarinCustomLexicon::Token::Kind::bopomofo) {
            if (!pending.empty())
                into.push_back(syllablesSegment(std::exchange(pending, {})));
            pendingText += token.bopomofoValue();
        } else {
            if (!pendingText.empty())
                into.push_back(textSegment(SegmentKind::literal, std::exchange(pendingText, {})));
            pending.push_back(token.syllableValue());
        }
    }
    if (!pending.empty())
        into.push_back(syllablesSegment(std::move(pending)));
    if (!pendingText.empty())
        into.push_back(textSegment(SegmentKind::literal, std::move(pendingText)));
}

// The segment list under construction, with the literal buffer and the run of characters no phrase
// covers.
class Segmenter {
public:
    // Keeps references, so the dictionary and the characters must outlive the Segmenter. The HMM
    // may be null.
    Segmenter(const MandarinPinyinDict &dict, const MandarinJiebaHmm *hmm, const std::vector<std::string> &chars)
        : dict_(dict), hmm_(hmm), chars_(chars) {}

    // Complete only after finish, since the last text may still sit in a buffer.
    MandarinG2P::SegmentResult result;

    // ASCII ends the run before it joins the literal text.
    void addToLiteral(const std::string &character) {
        flushRun();
        literal_ += character;
    }
    // Positions must follow one another without a gap, because flushRun works out each character's
    // place from runStart_. segment keeps to this: whatever else it adds closes the run first.
    void addToRun(std::size_t position) {
        if (run_.empty())
            runStart_ = position;
        run_ += chars_[position];
        ++runLength_;
    }
    // The run goes first: when it is filled, flushRun itself writes the literal text before it,
    // and when it is empty, the literal text is left for flushLiteral.
    void append(Segment segment) {
        flushRun();
        flushLiteral();
        result.segments.push_back(std::move(segment));
    }
    void appendLexiconHit(const std::vector<MandarinCustomLexicon::Token> &tokens) {
        flushRun();
        flushLiteral();
        emitLexiconHit(tokens, result.segments);
    }
    void finish() {
        flushRun();
        flushLiteral();
    }

private:
    void flushLiteral() {
        if (!literal_.empty())
            result.segments.push_back(textSegment(SegmentKind::literal, std::exchange(literal_, {})));
    }

    void flushRun() {
        if (run_.empty())
            return;
        // Literal text still waiting here came before the run, since addToLiteral closes an open
        // run, so it must be written first.
        flushLiteral();
        std::vector<std::string> words;
        // Without the HMM each character is a word of its own and goes to addSingle.
        if (hmm_)
            words = hmm_->segment(run_);
        else
            words.assign(chars_.begin() + static_cast<std::ptrdiff_t>(runStart_),
                         chars_.begin() + static_cast<std::ptrdiff_t>(runStart_ + runLength_));
        // Counts characters, not bytes, to stay in step with chars_. With runStart_ at 5 and words
        // of two and one characters, the last character is at 5 + 2 + 0 = 7. The words must
        // therefore join up to the run again.
        std::size_t offset = 0;
        for (const std::string &word : words) {
            const auto wordChars = platform::text::charactersAsWritten(word);
            if (wordChars.size() > 1)
                if (const auto phrase = dict_.phrases().find(word); phrase != dict_.phrases().end()) {
                    result.segments.push_back(pinyinSegment(phrase->second, word));
                    offset += wordChars.size();
                    continue;
                }
            for (std::size_t index = 0; index < wordChars.size(); ++index)
                addSingle(wordChars[index], runStart_ + offset + index);
            offset += wordChars.size();
        }
        run_.clear();
        runLength_ = 0;
    }

    // Takes the first dictionary reading as the default. A character without a reading is passed
    // on as literal text.
    void addSingle(const std::string &character, std::size_t position) {
        const auto found = dict_.singles().find(static_cast<std::uint32_t>(firstScalar(character)));
        if (found == dict_.singles().end() || found->second.empty()) {
            result.segments.push_back(textSegment(SegmentKind::literal, character));
            return;
        }
        // Recorded before the push, while the size still equals the index the new segment will
        // get. phonemize overwrites the segment at that index, so later segments may only be
        // appended.
        if (found->second.size() >= 2)
            result.polyphoneTargets.push_back({static_cast<int>(result.segments.size()), static_cast<int>(position)});
        result.segments.push_back(pinyinSegment({found->second.front()}, character));
    }

    const MandarinPinyinDict &dict_;
    const MandarinJiebaHmm *hmm_;
    const std::vector<std::string> &chars_;
    std::string literal_;
    std::string run_;
    std::size_t runStart_ = 0;
    std::size_t runLength_ = 0;
};

// The syllables waiting for erhua, sandhi and encoding, with the characters of the words they came from.
class Assembler {
public:
    void addWord(const Segment &segment) {
        std::vector<Syllable> syllables;
        syllables.reserve(segment.pinyin.size());
        for (const std::string &pinyin : segment.pinyin)
            syllables.push_back(MandarinPinyinNormalizer::normalize(pinyin));
        // The last syllable is matched to the last character only when the counts agree. isSuffix
        // has to run before this word joins pendingChars_, or a lone 儿 would find itself among the
        // characters before it. For 这 followed by a lone 儿 the context is 这儿, which is on neither
        // list, so the syllable is marked.
        const auto wordChars = platform::text::charactersAsWritten(segment.word);
        if (!syllables.empty() && wordChars.size() == syllables.size() && syllables.back().base == "er" &&
            MandarinErhua::isSuffix(wordChars, pendingChars_))
            syllables.back().isErhuaSuffix = true;
        pending_.insert(pending_.end(), syllables.begin(), syllables.end());
        pendingChars_.insert(pendingChars_.end(), wordChars.begin(), wordChars.end());
    }
    void addSyllables(const std::vector<Syllable> &syllables) {
        pending_.insert(pending_.end(), syllables.begin(), syllables.end());
        // A syllables segment carries no characters, so the older ones no longer adjoin what
        // follows, and a lone 儿 coming next has no context and is not marked. The syllables
        // themselves stay pending, so sandhi is still applied to them together with their
        // neighbours.
        pendingChars_.clear();
    }
    // Text closes the group: waiting syllables are encoded first to keep the order, and erhua and
    // sandhi do not reach across it. A space has this effect too, as it arrives as literal text.
    void addText(const std::string &text) {
        flush();
        output_ += text;
    }
    std::string finish() {
        flush();
        // The output is moved out, so an Assembler serves for one result.
        return std::move(output_);
    }

private:
    void flush() {
        if (!pending_.empty()) {
            // Merging comes first, so that sandhi works on the syllables left after suffixes are
            // folded in and encode receives the erhua flag. A syllable the tables cannot write is
            // logged and left out, and the others still go through.
            MandarinErhua::merge(pending_);
            MandarinToneSandhi::apply(pending_);
            for (const Syllable &syllable : pending_) {
                if (auto symbols = MandarinBopomofoMap::encode(syllable.base, syllable.tone, syllable.erhua))
                    output_ += *symbols;
                else
                    converterLogger().warning("Mandarin G2P dropped untranslatable syllable '" + syllable.base +
                                              std::to_string(syllable.tone) + "'");
            }
            pending_.clear();
        }
        // Cleared even without pending syllables, because a word with no pinyin still leaves its
        // characters here.
        pendingChars_.clear();
    }

    std::string output_;
    std::vector<Syllable> pending_;
    std::vector<std::string> pendingChars_;
};

} // namespace

// Installs an empty lexicon instead of a null pointer, because segment uses customLexicon_ without
// a test. The HMM and the model may be null; both are tested before use.
MandarinG2P::MandarinG2P(MandarinPinyinDict dict, std::shared_ptr<const MandarinJiebaHmm> jiebaHmm,
                         std::shared_ptr<MandarinG2pwModel> g2pw)
    : dict_(std::make_shared<const MandarinPinyinDict>(std::move(dict))), jiebaHmm_(std::move(jiebaHmm)),
      g2pw_(std::move(g2pw)), customLexicon_(std::make_shared<const MandarinCustomLexicon>()) {}

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon)
    : dict_(std::make_shared<const MandarinPinyinDict>(std::move(dict))),
      customLexicon_(std::make_shared<const MandarinCustomLexicon>(std::move(customLexicon))) {}

// Replaces the whole lexicon. To add words to an existing one, pass the result of its merged
// method.
void MandarinG2P::setCustomLexicon(MandarinCustomLexicon lexicon) {
    customLexicon_ = std::make_shared<const MandarinCustomLexicon>(std::move(lexicon));
}

std::string MandarinG2P::phonemize(std::string_view text) const {
    // Numbers are converted before normalizeText rewrites punctuation and white space, so the
    // number step sees the text as it was given.
    const std::string normalized = normalizeText(MandarinNumberNormalizer::normalize(text));
    if (normalized.empty())
        throw KokoroAneError::inputProcessingFailed("(empty input)");
    const auto chars = platform::text::charactersAsWritten(normalized);
    SegmentResult cut = segment(chars);

    if (g2pw_ && !cut.polyphoneTargets.empty()) {
        std::vector<int> positions;
        positions.reserve(cut.polyphoneTargets.size());
        for (const auto &target : cut.polyphoneTargets)
            positions.push_back(target.charPos);
        // The model is optional help, so a standard exception from it does not end the conversion:
        // segments not yet replaced keep the dictionary's first reading, as does a position
        // missing from the readings. Each replacement puts one segment in the place of one, so the
        // other indexes stay valid.
        try {
            const auto readings = g2pw_->disambiguate(chars, positions);
            for (const auto &target : cut.polyphoneTargets)
                if (const auto found = readings.find(target.charPos); found != readings.end())
                    cut.segments[static_cast<std::size_t>(target.segmentIdx)] = textSegment(
                        SegmentKind::bopomofoOverride, MandarinPolyphoneCatalog::toneDigitForm(found->second));
        } catch (const std::exception &error) {
            converterLogger().warning(std::string("g2pW disambiguation failed (") + error.what() +
                                      ") \u2014 falling back to dict pick");
        }
    }

    std::string output = assemble(cut.segments);
    // Input that is not empty can still end here, for example when none of its syllables could be
    // encoded.
    if (output.empty())
        throw KokoroAneError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" +
                                                    std::string(text) + "'");
    return output;
}

std::string MandarinG2P::assemble(const std::vector<Segment> &segments) const {
    Assembler assembler;
    for (const Segment &segment : segments) {
        switch (segment.kind) {
        case SegmentKind::pinyin:
            assembler.addWord(segment);
            break;
        case SegmentKind::syllables:
            assembler.addSyllables(segment.syllables);
            break;
        case SegmentKind::punctuation:
        case SegmentKind::literal:
        case SegmentKind::bopomofoOverride:
            assembler.addText(segment.text);
            break;
        }
    }
    return assembler.finish();
}

// Goes from left to right and applies the first rule that fits: punctuation or ASCII, a custom
// word, the longest dictionary phrase, and last the run of uncovered characters. The choice is
// greedy: a word once taken is not given up for a better cut further on.
MandarinG2P::SegmentResult MandarinG2P::segment(const std::vector<std::string> &chars) const {
    const auto &punctuation = MandarinBopomofoMap::allowedPunctuation();
    const std::size_t maxLen = static_cast<std::size_t>(std::max(dict_->maxPhraseCharCount(), 2));
    Segmenter segmenter(*dict_, jiebaHmm_.get(), chars);
    std::size_t i = 0;
    while (i < chars.size()) {
        const std::string &c = chars[i];
        const bool isPunctuation = punctuation.count(c) != 0;
        if (isPunctuation || firstScalar(c) < 128) {
            if (isPunctuation)
                segmenter.append(textSegment(SegmentKind::punctuation, c));
            else
                segmenter.addToLiteral(c);
            ++i;
            continue;
        }
        if (auto match = customLexicon_->longestMatch(chars, i)) {
            segmenter.appendLexiconHit(match->tokens);
            // Advances by at least one character, so that even a match of length zero could not
            // stall the loop.
            i += static_cast<std::size_t>(std::max(match->length, 1));
            continue;
        }
        std::size_t matched = 0;
        const std::size_t remaining = chars.size() - i;
        if (remaining >= 2) {
            // The longest candidate is built once and cut back a character at a time.
            const std::size_t longest = std::min(remaining, maxLen);
            std::string candidate;
            std::vector<std::size_t> ends;
            // ends[k] is the byte length of the first k + 1 characters. Three characters of 3
            // bytes give 3, 6 and 9, so for n = 2 the candidate is cut to ends[1] = 6 bytes. The
            // cuts rely on n going down, since resize cannot bring removed text back.
            for (std::size_t k = 0; k < longest; ++k)
                ends.push_back((candidate += chars[i + k]).size());
            for (std::size_t n = longest; n >= 2 && matched == 0; --n) {
                candidate.resize(ends[n - 1]);
                if (const auto phrase = dict_->phrases().find(candidate); phrase != dict_->phrases().end()) {
                    segmenter.append(pinyinSegment(phrase->second, candidate));
                    matched = n;
                }
            }
        }
        if (matched > 0) {
            i += matched;
            continue;
        }
        segmenter.addToRun(i);
        ++i;
    }
    segmenter.finish();
    // The result is a member of a local object, so without the explicit move it would be copied.
    return std::move(segmenter.result);
}

// One matching scalar is enough, and empty text gives false. 〇 (U+3007) is tested by itself
// because it lies outside the ranges.
bool MandarinG2P::looksLikeHanzi(std::string_view text) {
    for (const char32_t scalar : platform::text::unicodeScalars(text))
        if ((scalar >= 0x4E00 && scalar <= 0x9FFF) || (scalar >= 0x3400 && scalar <= 0x4DBF) ||
            (scalar >= 0xF900 && scalar <= 0xFAFF) || (scalar >= 0x20000 && scalar <= 0x2FA1F) ||
            (scalar >= 0x30000 && scalar <= 0x3134F) || scalar == 0x3007)
            return true;
    return false;
}

// Rewrites marks and folds each run of white space into one space: " 你好，  世界 " becomes "你好, 世界".
// Empty or blank text comes back empty, which phonemize reports as an error.
std::string MandarinG2P::normalizeText(std::string_view text) {
    const auto &replacements = fullWidthReplacements();
    std::string normalized;
    normalized.reserve(text.size());
    bool inWhitespace = false;
    for (const std::string_view character : platform::text::characterViews(text)) {
        if (platform::text::isWhitespace(character)) {
            // Leading white space is dropped here, because nothing has been written yet; a space
            // left at the end is removed by the final trim.
            if (!inWhitespace && !normalized.empty())
                normalized += ' ';
            inWhitespace = true;
            continue;
        }
        inWhitespace = false;
        if (const auto found = replacements.find(std::string(character)); found != replacements.end())
            normalized += found->second;
        else
            normalized += character;
    }
    return platform::text::trimmedBlanksAndLineEnds(normalized);
}

} // namespace sonvale

/*
 * Checks how English text becomes a phoneme string: splitting it into words, forming lookup keys,
 * trying custom entries and the lexicon, and finally asking a fallback for what is still unknown.
 * The tests build a phonemizer over one shared lexicon and pass in a fallback that records,
 * declines or throws. They then compare the phonemes, the words that reached the fallback, and the
 * error texts and log lines.
 */
#include "Sonvale/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/Shared/LexiconAssetCache.hpp"
#include "support/FileContents.hpp"
#include "support/LogCapture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace sonvale {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Phonemizer = KokoroAneEnglishPhonemizer;
using Words = std::vector<std::string>;

// The hand-written English lexicon the engine tests share.
const LexiconAssetCache::CachePayload &fixtureLexicon() {
    // Read and decoded on first use, then shared by the tests. The path starts at the source
    // directory, so the working directory does not matter.
    static const auto payload = LexiconAssetCache::CachePayload::decoded(
        *testing::readFile(SONVALE_SOURCE_DIR "/tests/Sonvale/TTS/KokoroAne/us_lexicon_cache.json"));
    return payload;
}

// The second argument lists the punctuation that may appear in the output. The semicolon is not in
// the default set, so "cat; go" loses it.
Phonemizer phonemizer(std::map<std::string, std::string> custom = {},
                      std::unordered_set<std::string> punctuation = {",", ".", "'", "!"}) {
    const auto &lexicon = fixtureLexicon();
    return Phonemizer(std::make_shared<const Phonemizer::Lexicon>(lexicon.lower),
                      std::make_shared<const Phonemizer::Lexicon>(lexicon.caseSensitive), std::move(custom),
                      std::move(punctuation));
}

// A fallback that spells the word it is asked for in angle brackets and remembers it.
struct RecordingFallback {
    // The returned function captures this object, so the recorder must outlive it. The three
    // pieces are joined without spaces, which makes "hello" appear as "<hello>".
    Phonemizer::Fallback fallback() {
        return [this](const std::string &word) -> std::optional<std::vector<std::string>> {
            asked.push_back(word);
            return std::vector<std::string>{"<", word, ">"};
        };
    }
    Words asked;
};

std::string messageOf(const std::function<void()> &action) {
    try {
        action();
    } catch (const std::exception &error) {
        return error.what();
    }
    // Returned when nothing was thrown, so a comparison with an expected message fails with
    // readable text.
    return "no error";
}

TEST(KokoroAneEnglishPhonemizer, ResolvesWordsInTheirOrder) {
    struct Case {
        std::string text;
        std::string phonemes;
        Words asked; // what reached the fallback
    };
    // Punctuation attaches to what precedes it, and a space goes before the next word. In "'hello'
    // cat" the opening quote therefore stands apart from <hello>, while the closing one follows it
    // directly.
    const std::vector<Case> cases{
        {"I can\u2019t go", "ˈI kˈænt ɡˈO", {}},
        {"I can't go", "ˈI kˈænt ɡˈO", {}},
        {"'Twas well", "twˈʌz wˈɛl", {}},
        {"'hello' cat", "' <hello>' kˈæt", {"hello"}},
        // Letter names win over the lexicon's "us" and "ai".
        {"AI US us", "ˈA ˈI jˈu ˈɛs ʌs", {}},
        {"FBI NASA", "ˈɛf bˈi ˈI nˈæsə", {}},
        // Only the unknown part of a hyphenated word goes to the fallback.
        {"well-fed", "wˈɛl <fed>", {"fed"}},
        {"mother-in-law's", "mˈʌðəɹɪnlˌɔz", {}},
        {"cat's bush's sofa's", "kˈæts bˈʊʃᵻz sˈOfəz", {}},
        // An unknown base is never sent alone: the whole key is, apostrophe and all.
        {"Zorp's", "<zorp's>", {"zorp's"}},
        {"dogs' toys", "dˈɔɡz' tˈYz", {}},
        {", cat.", ", kˈæt.", {}},
        {"cat; go", "kˈæt ɡˈO", {}},
    };
    for (const Case &entry : cases) {
        // A new recorder per case keeps the asked words separate. An empty list means that the
        // lexicon and the built-in rules resolved the whole text.
        RecordingFallback fallback;
        EXPECT_EQ(phonemizer().phonemize(entry.text, fallback.fallback()), entry.phonemes) << entry.text;
        EXPECT_THAT(fallback.asked, ElementsAreArray(entry.asked)) << entry.text;
    }
}

TEST(KokoroAneEnglishPhonemizer, CustomEntriesComeFirstAndUnallowedPunctuationGoes) {
    RecordingFallback fallback;
    // "Cat" matches its custom key exactly and "Sofa" matches through its lowercase form, but
    // "cat" does not match "Cat" and takes the lexicon entry. The empty punctuation set removes
    // the comma and the exclamation mark.
    const auto custom = phonemizer({{"Cat", "KAT"}, {"sofa", "SOFA"}}, {});
    EXPECT_EQ(custom.phonemize("Cat, Sofa! cat", fallback.fallback()), "KAT SOFA kˈæt");
    EXPECT_TRUE(fallback.asked.empty());
}

TEST(KokoroAneEnglishPhonemizer, TokensAndKeys) {
    // A leading apostrophe stays with 'em and 'til, whereas the quotes around x become tokens of
    // their own. The no-break space separates words, and the three dots give three tokens.
    EXPECT_THAT(Phonemizer::splitWords("don't 'em 'x' it-s\u00A0end...\n'til"),
                ElementsAre("don't", "'em", "'", "x", "'", "it-s", "end", ".", ".", ".", "'til"));
    EXPECT_EQ(Phonemizer::normalizeApostrophes("a\u2018b\u02BCc\u2019"), "a'b'c'");
    // Keys are lowercased and lose hyphens and the exclamation mark, but keep apostrophes,
    // accented letters and digits.
    EXPECT_EQ(Phonemizer::normalizeKey("Mother-in-Law's!"), "motherinlaw's");
    EXPECT_EQ(Phonemizer::normalizeKey("Café42"), "café42");
}

TEST(KokoroAneEnglishPhonemizer, FailuresAndSkippedWords) {
    const testing::LogCapture logs;
    const auto plain = phonemizer({}, {});
    const Phonemizer::Fallback none = [](const std::string &) { return std::nullopt; };
    EXPECT_EQ(messageOf([&] { plain.phonemize(" \n\t", none); }), "KokoroAne input processing failed: (empty input)");
    // The word is declined and both marks are disallowed, so nothing remains. The message quotes
    // the text without its outer spaces.
    EXPECT_EQ(messageOf([&] { plain.phonemize(" zorp ?! ", none); }),
              "KokoroAne input processing failed: produced no phonemes for input 'zorp ?!'");
    EXPECT_TRUE(logs.contains("G2P returned nil for word 'zorp' \u2014 skipping"));
    // A declined word is skipped without an error as long as another word yields phonemes.
    EXPECT_EQ(plain.phonemize("zorp cat", none), "kˈæt");

    std::size_t calls = 0;
    const Phonemizer::Fallback throwing = [&](const std::string &) -> std::optional<std::vector<std::string>> {
        ++calls;
        throw std::runtime_error("model broke");
    };
    // An exception is logged and passed on unchanged, unlike a declined word. It ends the run at
    // "zorp", so "blick" is not asked for and the count stays at 1.
    EXPECT_EQ(messageOf([&] { plain.phonemize("cat zorp blick", throwing); }), "model broke");
    EXPECT_EQ(calls, 1u);
    EXPECT_TRUE(logs.contains("G2P failed on word 'zorp': model broke"));

    // Without letter entries the override falls through to the lexicon, with a warning.
    const Phonemizer lettersMissing(std::make_shared<const Phonemizer::Lexicon>(fixtureLexicon().lower), nullptr, {},
                                    {});
    // No case-sensitive lexicon was given, so the letters U and S cannot be spelled out and the
    // lowercase entry "us" supplies the result.
    EXPECT_EQ(lettersMissing.phonemize("US", none), "ʌs");
    EXPECT_TRUE(logs.contains("Letter-name override 'US' unspellable (missing per-letter lexicon entries); "
                              "falling back to the bundled pronunciation"));
}

} // namespace
} // namespace sonvale

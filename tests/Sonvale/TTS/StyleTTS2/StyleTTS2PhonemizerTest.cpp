#include "Sonvale/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "support/DigitWordRows.hpp"
#include "support/LogCapture.hpp"
#include "support/frontend/LongTextReading.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sonvale {
namespace {
namespace styletts2_phonemizer_test {

using Lexicon = StyleTTS2Phonemizer::Lexicon;
using Pieces = std::vector<std::string>;

// A neural model double: answers from a table, throws for "boom", and records every word it was asked.
struct FakeG2P {
    std::map<std::string, Pieces> answers;
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();

    StyleTTS2Phonemizer::WordTranscriber transcriber() const {
        return [answers = answers, asked = asked](const std::string &word) -> std::optional<Pieces> {
            asked->push_back(word);
            if (word == "boom")
                throw std::runtime_error("decoder exploded");
            const auto found = answers.find(word);
            if (found == answers.end())
                return std::nullopt;
            return found->second;
        };
    }
};

Lexicon lowerLexicon() {
    return {{"hello", {"h", "ə", "l", "O"}},
            {"us", {"ʌ", "s"}},
            {"nasa", {"n", "æ", "s", "ə"}},
            {"ai", {"A"}},
            {"empty", {}},
            {"don't", {"d", "O", "n", "t"}}};
}

Lexicon letterNames() {
    return {{"U", {"j", "u"}}, {"S", {"ɛ", "s"}}, {"A", {"A"}}, {"I", {"I"}}, {"N", {"ɛ", "n"}}, {"Paris", {"p", "W"}}};
}

StyleTTS2Phonemizer makePhonemizer(const FakeG2P &g2p, Lexicon lower = lowerLexicon(),
                                   Lexicon caseSensitive = letterNames()) {
    return StyleTTS2Phonemizer(std::make_shared<const Lexicon>(std::move(lower)),
                               std::make_shared<const Lexicon>(std::move(caseSensitive)), g2p.transcriber());
}

TEST(StyleTTS2Phonemizer, DigitsTouchingLettersAreSpokenNotDropped) {
    // A model that, as the neural one does, answers a word with one phoneme per letter and none for a digit.
    const StyleTTS2Phonemizer phonemizer(
        std::make_shared<const Lexicon>(lowerLexicon()), std::make_shared<const Lexicon>(letterNames()),
        [](const std::string &word) -> std::optional<Pieces> { return Pieces(testing::letterCount(word), "t"); });
    for (const std::string &row : testing::digitWordRows())
        EXPECT_NE(phonemizer.phonemize(row), phonemizer.phonemize(testing::withoutDigits(row))) << row;
}

TEST(StyleTTS2Phonemizer, RuleOrderDecidesEachWord) {
    FakeG2P g2p;
    g2p.answers = {{"world", {"w", "ɜ", "ɹ", "l", "d"}}, {"toy", {"t", "Y"}}};
    const auto phonemizer = makePhonemizer(g2p);
    struct Case {
        const char *text;
        const char *phonemes;
    };
    const Case cases[] = {
        {"hello", "həloʊ"}, // lexicon, shorthand expanded
        {"HELLO", "həloʊ"}, // key lower-cased
        {"US", "ju ɛs"},    // letter-name override beats the lexicon's "us"
        {"us", "ʌs"},
        {"NASA", "næsə"},    // a lexicon entry beats spelling
        {"NSA", "ɛn ɛs eɪ"}, // an initialism absent from both lexicons
        {"AI", "eɪ aɪ"},
        {"Paris", "paʊ"},               // exact spelling in the case-sensitive lexicon
        {"world", "wɜɹld"},             // the neural model
        {"toy", "tɔɪ"},                 // its output expanded too
        {"hello zzz", "həloʊ zzz"},     // nothing knows zzz: its letters
        {"hello boom", "həloʊ boom"},   // the model fails: its letters
        {"hello empty", "həloʊ empty"}, // an empty entry counts as missing
        {"Hello, world.", "həloʊ , wɜɹld ."},
        {"don't!", "doʊnt !"},
        {"!!!", "! ! !"},
        {"   ", ""},
        {"\n\t", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(phonemizer.phonemize(c.text), c.phonemes) << c.text;
}

TEST(StyleTTS2Phonemizer, OnlyUnresolvedWordsReachTheModel) {
    FakeG2P g2p;
    const auto phonemizer = makePhonemizer(g2p);
    phonemizer.phonemize("hello US NSA, zzz and 3 cats");
    // The number is spelled before the words are split; shorthand and lexicon words never reach the model.
    EXPECT_EQ(*g2p.asked, (std::vector<std::string>{"zzz", "and", "three", "cats"}));
}

TEST(StyleTTS2Phonemizer, FailsOnlyWhenNoWordResolved) {
    FakeG2P g2p;
    const auto empty = makePhonemizer(g2p, {}, {});
    const auto failure = [&](const std::string &text) {
        try {
            empty.phonemize(text);
        } catch (const StyleTTS2Error &error) {
            EXPECT_EQ(error.kind(), StyleTTS2ErrorCode::phonemizationFailed);
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(failure("hello"), "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='hello')");
    // The caller's text, untrimmed, cut to 40 characters (not bytes).
    const std::string longText = "  \u00E9t\u00E9 abcdefghij abcdefghij abcdefghij abcdefghij";
    EXPECT_EQ(failure(longText), "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='  "
                                 "\u00E9t\u00E9 abcdefghij abcdefghij abcdefghij a')");
    EXPECT_TRUE(failure("boom").ends_with("(input='boom')"));
    // One resolved word is enough, and punctuation counts.
    EXPECT_EQ(empty.phonemize("zzz ."), "zzz .");
    g2p.answers = {{"world", {"w"}}};
    EXPECT_EQ(makePhonemizer(g2p, {}, {}).phonemize("zzz world"), "zzz w");
}

TEST(StyleTTS2Phonemizer, LogsFallbacksAndUnspellableOverrides) {
    FakeG2P g2p;
    testing::LogCapture log;
    // "AI" cannot be spelled without an "A" entry: the lexicon's "ai" answers instead.
    const auto phonemizer = makePhonemizer(g2p, lowerLexicon(), {{"I", {"I"}}});
    EXPECT_EQ(phonemizer.phonemize("AI zzz boom"), "eɪ zzz boom");
    EXPECT_TRUE(log.contains("Letter-name override 'AI' unspellable (missing per-letter lexicon entries); falling back "
                             "to the bundled pronunciation"));
    EXPECT_TRUE(log.contains("G2P returned nil for 'zzz'; passing graphemes"));
    EXPECT_TRUE(log.contains("G2P failed for 'boom': decoder exploded; passing graphemes"));
    for (const auto &entry : log.entries()) {
        if (entry.message.starts_with("G2P failed")) {
            EXPECT_EQ(entry.level, AppLogger::Level::warning);
        }
    }
}

// A long text is normalized a piece at a time, yet read as one text (the model double answers a word by
// its own letters, so every spoken word shows).
TEST(StyleTTS2Phonemizer, ALongTextReadsTheSameInPiecesAsWhole) {
    const StyleTTS2Phonemizer phonemizer(std::make_shared<const Lexicon>(lowerLexicon()),
                                         std::make_shared<const Lexicon>(letterNames()),
                                         [](const std::string &word) -> std::optional<Pieces> { return Pieces{word}; });
    testing::expectPiecesReadAsWhole(
        [&](const std::string &text) { return phonemizer.phonemize(text, platform::CancellationToken()); });
}

TEST(StyleTTS2Phonemizer, EncodePrependsThePad) {
    FakeG2P g2p;
    EXPECT_EQ(makePhonemizer(g2p).encode("hello!"), (std::vector<std::int32_t>{0, 50, 83, 54, 57, 135, 16, 5}));
}

TEST(StyleTTS2Phonemizer, SplitsWordsAndNormalizesKeys) {
    using Words = std::vector<std::string>;
    struct Case {
        const char *text;
        Words words;
    };
    const Case cases[] = {
        {"don't stop.", {"don't", "stop", "."}},
        {"well-known", {"well-known"}},
        {"e.g.", {"e", ".", "g", "."}},
        {"  a\u00A0b\u2003c ", {"a", "b", "c"}},
        {"x2 \u00BD $5", {"x2", "\u00BD", "$", "5"}},
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StyleTTS2Phonemizer::splitWords(c.text), c.words) << c.text;
    struct KeyCase {
        const char *word;
        const char *key;
    };
    for (const auto &[word, key] : {KeyCase{"Don't!", "don't"},
                                    {"X-ray", "xray"},
                                    {"\u00C9T\u00C9", "\u00E9t\u00E9"},
                                    {"R2D2", "r2d2"},
                                    {"\u2014", ""}})
        EXPECT_EQ(StyleTTS2Phonemizer::normalizeKey(word), key) << word;
    EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand("AOIYWaoiyw\u0259"), "eɪoʊaɪɔɪaʊaoiyw\u0259");
}

} // namespace styletts2_phonemizer_test
} // namespace
} // namespace sonvale

/*
 * Checks French phonemization from the string helpers up to whole sentences and the FrenchG2P
 * class. One lexicon fixture, loaded on first use, serves the sentence, lookup and fallback tests.
 * Sentence tests pass lookup callbacks straight to FrenchPhonology, while the FrenchG2P tests
 * supply a scripted fallback that records which words it was asked, so caching, splitting and
 * failure show up as a list. The last test holds one call inside its fallback and needs a strict
 * order: enter, run a second call, release, collect.
 */
#include "Sonvale/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "support/Patience.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <stdexcept>

namespace sonvale {
namespace {
namespace french_phonology_test {

using FrenchPhonology::Stress;

// The function-local static is read once and lives until the program ends, so callers may keep the
// reference.
const KokoroAneLexicon &frenchFixtureLexicon() {
    static const KokoroAneLexicon lexicon(std::filesystem::path(SONVALE_SOURCE_DIR) /
                                          "tests/Sonvale/TTS/KokoroAne/fr_lexicon_cache.json");
    return lexicon;
}

// The sentence level over the fixture lexicon, with raw answers for a few words the lexicon lacks.
std::string phonemizeFrench(std::string_view input, std::map<std::string, std::string> raw = {}) {
    const auto &lexicon = frenchFixtureLexicon();
    // The first callback sees lexicon words only, so raw answers stay invisible to it. The second
    // tries the lexicon first, which means a raw answer counts only for a word that
    // FrenchPhonology::lookup cannot resolve.
    return FrenchPhonology::phonemize(
        input, [&](const std::string &word) { return lexicon.lookup(word).has_value(); },
        [&](const std::string &word) -> std::optional<FrenchPhonology::Pronunciation> {
            if (auto found = FrenchPhonology::lookup(word, lexicon))
                return found;
            if (const auto answer = raw.find(word); answer != raw.end())
                return FrenchPhonology::Pronunciation::raw(answer->second);
            // A word without an answer is left silent, and "le inconnu monde" still has just one
            // blank between its two spoken words.
            return std::nullopt;
        });
}

TEST(FrenchPhonologySentences, GoldenTable) {
    // The stress mark stands directly before the vowel, not at the start of the syllable. "le" is
    // unstressed before "monde" but becomes "lˈə" when it stands alone. Digits yield no phonemes,
    // so "3 chats" and "chats_2" both give "ʃˈa".
    const std::pair<const char *, const char *> cases[] = {
        {"Bonjour, le monde !", "bɔ̃ʒˈuʁ, lə mˈɔ̃d !"},
        {"l'homme", "lˈɔm"},
        {"l’homme", "lˈɔm"},
        {"aujourd'hui", "oʒuʁdˈɥi"}, // an entry with an apostrophe is looked up whole
        {"tout le monde", "tulmˈɔ̃d"},
        {"tout, le monde", "tˈu, lə mˈɔ̃d"}, // a comma breaks the phrase and stresses "tout"
        {"SNCF", "ˌɛsˌɛnsˌeˈɛf"},
        {"A", "ˈa"}, // a single "A" is a word, not a letter
        {"le.", "lˈə."},
        {"le", "lˈə"},
        {"a-t-il", "atil"},
        {"donne-moi", "dˈɔnmwˌa"},
        {"3 chats", "ʃˈa"},
        {"chats_2", "ʃˈa"},
        {"les amis", "lez amˈi"},
        {"les hibou", "le ibˈu"}, // an aspirated h blocks liaison
        {"inconnu", ""},          // nobody knows it: silent
        {"le inconnu monde", "lə mˈɔ̃d"},
        {"«monde»", "“mˈɔ̃d”"},
    };
    for (const auto &[input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(phonemizeFrench(input), expected);
    }
}

TEST(FrenchPhonologySentences, RawAnswersAreAdjustedAndAnAspiratedAnswerBlocksLiaison) {
    // The leading "ʼ" of the answer marks the aspirated h: it blocks the "z" of "les" and is
    // itself dropped from the output. "arbres" has no such mark and gets "lez".
    EXPECT_EQ(phonemizeFrench("les haricots", {{"haricots", "ʼaʁiko"}}), "le aʁikˈo");
    EXPECT_EQ(phonemizeFrench("les arbres", {{"arbres", "aʁbʁ"}}), "lez ˈaʁbʁ");
    EXPECT_EQ(phonemizeFrench("est"), "ˈɛ");             // the citation form wins over the lexicon
    EXPECT_EQ(phonemizeFrench("puisqu'il"), "pyiskˈil"); // "il" ends the text, so it is stressed
}

TEST(FrenchPhonologySentences, AcronymsTokensAndJoin) {
    // Capitals alone do not make a word spelled: "ONU" and the six-letter "ABCDEF" are refused.
    // Among single letters "B" is spelled, but "A" and "Y", which are also French words, are not.
    const std::pair<const char *, bool> acronyms[] = {{"SNCF", true}, {"A", false},      {"Y", false},    {"B", true},
                                                      {"ONU", false}, {"ABCDEF", false}, {"Sncf", false}, {"É", false}};
    for (const auto &[word, expected] : acronyms)
        EXPECT_EQ(FrenchPhonology::isSpelledAcronym(word), expected) << word;

    std::vector<std::tuple<std::string, bool, bool>> got;
    // An inner hyphen or a trailing apostrophe stays in the word, but the hyphen after "c'est" has
    // no letter behind it and becomes a token of its own. The "3" and the underscore vanish, and
    // the underscore still separates "x" from "y" without a blank.
    for (const auto &t : FrenchPhonology::tokenize("jusqu' au-delà 3 c'est- x_y ,z"))
        got.emplace_back(t.text, t.isWord, t.spaceBefore);
    const std::vector<std::tuple<std::string, bool, bool>> expected{
        {"jusqu'", true, false}, {"au-delà", true, true}, {"c'est", true, true}, {"-", false, false},
        {"x", true, true},       {"y", true, false},      {",", false, true},    {"z", true, false}};
    EXPECT_EQ(got, expected);

    using Pieces = std::vector<FrenchPhonology::Piece>;
    // The second piece is silent, yet its blank must survive and moves in front of the "!".
    EXPECT_EQ(
        FrenchPhonology::join(Pieces{{true, "a", false}, {true, "", true}, {false, "!", false}, {true, "b", false}}),
        "a !b");
}

TEST(FrenchPhonologyWords, MapToEspeak) {
    // "pti" gains a vowel and "samədi" loses one, while "ɡɔʁʒ", "nœf", "œvʁ" and "ɔm" must come
    // through unchanged, so a rule that reaches too far fails here.
    const std::tuple<const char *, const char *, const char *> cases[] = {
        {"ɔptəniʁ", "obtenir", "ɔbtəniʁ"},
        {"bel", "belle", "bɛl"},
        {"eʁœʁ", "erreur", "ɛʁœʁ"},
        {"uvʁije", "ouvrier", "uvʁie"},
        {"mɔ̃taɲ", "montagne", "mɔ̃tanj"},
        {"kot", "côte", "koːt"},
        {"pti", "petit", "pəti"},
        {"samədi", "samedi", "samdi"},
        {"ʼaʁiko", "haricot", "aʁiko"},
        {"ɡɔʁʒ", "gorge", "ɡɔʁʒ"},
        {"pɔlitik", "politique", "politik"},
        {"pɥi", "puis", "pyi"},
        {"nœf", "neuf", "nœf"},
        {"œvʁ", "œuvre", "œvʁ"},
        {"ɔm", "homme", "ɔm"},
    };
    for (const auto &[raw, word, expected] : cases)
        EXPECT_EQ(FrenchPhonology::mapToEspeak(raw, word), expected) << word;
}

TEST(FrenchPhonologyWords, StressAndLiaison) {
    // The final schwa is passed over in "ʒəʁə", but a lone schwa, as in "ʒə", still takes the
    // mark.
    EXPECT_EQ(FrenchPhonology::addStress("ʒəʁə", Stress::primary), "ʒˈəʁə");
    EXPECT_EQ(FrenchPhonology::addStress("pəti", Stress::primary), "pətˈi");
    EXPECT_EQ(FrenchPhonology::addStress("ʒə", Stress::secondary), "ʒˌə");
    // The nasal vowel is a letter followed by a combining tilde, so the mark has to go before the
    // letter and must not separate the two.
    EXPECT_EQ(FrenchPhonology::addStress("bɔ̃", Stress::primary), "bˈɔ̃");
    EXPECT_EQ(FrenchPhonology::addStress("pst", Stress::primary), "pst");
    EXPECT_EQ(FrenchPhonology::addStress("", Stress::primary), "");
    // The index is signed because -1 stands for "no vowel".
    EXPECT_EQ(FrenchPhonology::lastVowelIndex(U""), -1);

    // Liaison may change the last sound ("nœf" to "nœv") or add one ("ɡʁɑ̃" gains "t" although the
    // spelling ends in "d"). "avis", "mot" and "pain" show that a silent final consonant alone is
    // not enough.
    const std::tuple<const char *, const char *, const char *> liaisons[] = {
        {"les", "le", "lez"},         {"six", "sis", "siz"},     {"dix", "dis", "diz"},   {"neuf", "nœf", "nœv"},
        {"avis", "avi", "avi"},       {"grand", "ɡʁɑ̃", "ɡʁɑ̃t"},  {"bien", "bjɛ̃", "bjɛ̃n"}, {"chez", "ʃe", "ʃez"},
        {"parlent", "paʁl", "paʁlt"}, {"chaud", "ʃod", "ʃod"},   {"trop", "tʁo", "tʁop"}, {"pain", "pɛ̃", "pɛ̃"},
        {"mot", "mo", "mo"},          {"allait", "alɛ", "alɛt"}, {"", "a", "a"},
    };
    for (const auto &[word, phonemes, expected] : liaisons)
        EXPECT_EQ(FrenchPhonology::applyLiaison(word, phonemes), expected) << word;

    // A lexicon entry with its own primary mark stays as it is; any other stress moves the mark.
    const FrenchPhonology::Lookup lexiconOnly = [](const std::string &word) {
        return FrenchPhonology::lookup(word, frenchFixtureLexicon());
    };
    EXPECT_EQ(FrenchPhonology::wordPhonemes("bonjour", Stress::primary, lexiconOnly).first, "bɔ̃ʒˈuʁ");
    EXPECT_EQ(FrenchPhonology::wordPhonemes("bonjour", Stress::secondary, lexiconOnly).first, "bɔ̃ʒˌuʁ");
    // The parts of a hyphenated word are joined without a blank, and only the last one is
    // stressed.
    EXPECT_EQ(FrenchPhonology::wordPhonemes("le-monde", Stress::primary, lexiconOnly).first, "ləmˈɔ̃d");
    // The second member reports that the word blocks liaison, as in "les hibou".
    EXPECT_TRUE(FrenchPhonology::wordPhonemes("hibou", Stress::primary, lexiconOnly).second);
    // An invalid pattern gives an empty list instead of an exception. A valid one returns the
    // captured group, not the whole match.
    EXPECT_TRUE(FrenchPhonology::allMatches("abc", "(").empty());
    EXPECT_EQ(FrenchPhonology::allMatches("belle tresse", "e(ll|ss)"), (std::vector<std::string>{"ll", "ss"}));
}

// A fallback that answers every word with its own letters, none for "xyz", and fails once on "boom".
struct ScriptedFrenchFallback {
    std::vector<std::string> asked;
    bool failOnBoom = true;
    FrenchG2P::Fallback fallback() {
        // The closure keeps a pointer to this object, so the script must outlive the FrenchG2P
        // that uses it. The tests declare it first for that reason.
        return [this](const std::string &word) -> std::optional<std::string> {
            asked.push_back(word);
            if (word == "boom" && failOnBoom) {
                // Cleared before the throw, so the next question about "boom" succeeds.
                failOnBoom = false;
                throw std::runtime_error("fallback down");
            }
            if (word == "xyz")
                return std::nullopt;
            return word;
        };
    }
};

TEST(FrenchG2PFallback, EachUnknownWordIsAskedOnceAcrossCalls) {
    ScriptedFrenchFallback script;
    FrenchG2P g2p(frenchFixtureLexicon(), script.fallback());
    EXPECT_EQ(g2p.phonemize("lune xyz lune monde"), "lunˈe lunˈe mˈɔ̃d");
    EXPECT_EQ(g2p.phonemize("xyz lune"), "lunˈe");
    // "xyz" is listed once although both calls contain it: having no answer is remembered too.
    // "monde" comes from the lexicon and is not asked.
    EXPECT_EQ(script.asked, (std::vector<std::string>{"lune", "xyz"}));
}

TEST(FrenchG2PFallback, WordsWithApostropheOrHyphenAreAskedByParts) {
    ScriptedFrenchFallback script;
    FrenchG2P g2p(frenchFixtureLexicon(), script.fallback());
    g2p.phonemize("abc'def foo-bar");
    EXPECT_EQ(script.asked, (std::vector<std::string>{"abc", "def", "foo", "bar"}));
}

TEST(FrenchG2PFallback, AFailureEndsTheCallButKeepsEarlierAnswers) {
    ScriptedFrenchFallback script;
    FrenchG2P g2p(frenchFixtureLexicon(), script.fallback());
    EXPECT_THROW(g2p.phonemize("lune boom mer"), std::runtime_error);
    EXPECT_EQ(g2p.phonemize("lune boom mer"), "lunˈe boˈom mˈer");
    // "boom" appears twice because a failure is not stored, "lune" once because its answer was.
    // The first call ended before it reached "mer".
    EXPECT_EQ(script.asked, (std::vector<std::string>{"lune", "boom", "boom", "mer"}));
}

TEST(FrenchG2PFallback, AnotherCallRunsWhileTheFallbackWaits) {
    std::mutex mutex;
    std::condition_variable changed;
    bool fallbackEntered = false;
    bool released = false;
    FrenchG2P g2p(frenchFixtureLexicon(), [&](const std::string &word) -> std::optional<std::string> {
        std::unique_lock lock(mutex);
        fallbackEntered = true;
        changed.notify_all();
        // Held longer than the quick call is waited for, so a quick call stuck behind it cannot pass.
        changed.wait_for(lock, testing::kPatience + std::chrono::minutes(1), [&] { return released; });
        return word;
    });
    // The async policy forces a separate thread; a deferred call would not start until get().
    auto slow = std::async(std::launch::async, [&] { return g2p.phonemize("lune"); });
    {
        std::unique_lock lock(mutex);
        // The slow call must already be inside the fallback, otherwise the quick call could finish
        // first and prove nothing.
        ASSERT_TRUE(changed.wait_for(lock, testing::kPatience, [&] { return fallbackEntered; }));
    }
    auto quick = std::async(std::launch::async, [&] { return g2p.phonemize("Bonjour, le monde !"); });
    // Kept in a variable and checked later, so that the fallback is released whatever the result.
    const bool quickFinishedFirst = quick.wait_for(testing::kPatience) == std::future_status::ready;
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    EXPECT_TRUE(quickFinishedFirst);
    EXPECT_EQ(quick.get(), "bɔ̃ʒˈuʁ, lə mˈɔ̃d !");
    EXPECT_EQ(slow.get(), "lunˈe");
}

} // namespace french_phonology_test
} // namespace
} // namespace sonvale

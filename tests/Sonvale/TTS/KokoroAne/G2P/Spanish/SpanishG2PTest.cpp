/*
 * Checks a Spanish text-to-phoneme converter stage by stage, then as a whole. Text is split into
 * words and marks, a word is transcribed by spelling rules under a given stress or taken from a
 * lexicon, an allophone pass fits it to its surroundings, and the pieces are joined with blanks
 * placed by punctuation. Sentence tests pass the empty lexicon where the rules alone should
 * produce the result.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace sonvale {
namespace {
namespace spanish_g2p_test {

using SpanishG2P::Stress;

// Loaded on the first call and kept for the rest of the run, so the returned reference stays valid
// and later calls read no file.
const KokoroAneLexicon &spanishFixtureLexicon() {
    static const KokoroAneLexicon lexicon(std::filesystem::path(SONVALE_SOURCE_DIR) /
                                          "tests/Sonvale/TTS/KokoroAne/es_lexicon_cache.json");
    return lexicon;
}

struct WordCase {
    const char *word;
    const char *rules;      // the spelling rules' transcription under primary stress
    const char *allophones; // the same after the allophone pass at the start of a sentence
};

// In ciudad the d between vowels softens to ð, while the final d, with nothing after it, stays.
// rápidamente carries two primary marks, one for its written accent and one for the ending.
TEST(SpanishG2PWords, SpellingRulesAndAllophonesAtTheStartOfASentence) {
    const WordCase cases[] = {
        {"rápidamente", "rˈapidamˈente", "rˈapiðamˈente"},
        {"ciudad", "θjudˈad", "θjuðˈad"},
        {"muy", "mˈuj", "mˈuj"},
        {"hoy", "ˈoɪ", "ˈoɪ"},
        {"rey", "rˈA", "rˈA"},
        {"yo", "ʝˈo", "ʝˈo"},
        {"guerra", "ɡˈera", "ɡˈera"},
        {"pingüino", "pinɡwˈino", "piŋɡwˈino"},
        {"taxi", "tˈaksi", "tˈaksi"},
        {"siento", "sjˈɛnto", "sjˈɛnto"},
        {"tren", "tɾˈen", "tɾˈen"},
        {"universidad", "ˌunibˌeɾsidˈad", "ˌuniβˌeɾsiðˈad"},
        {"psst", "psst", "psst"},
        {"Ciudad", "θjudˈad", "θjuðˈad"},    // capitals are lowered first
        {"canción", "kanθjˈon", "kanθjˈon"}, // the written accent wins
        {"chico", "ʧˈiko", "ʧˈiko"},
        {"llave", "ʎˈabe", "ʎˈaβe"},
        {"niño", "nˈiɲo", "nˈiɲo"},
        {"honra", "ˈonra", "ˈonra"}, // r after n is a trill
        {"ahora", "aˈoɾa", "aˈoɾa"}, // an inner h separates the vowels
        {"gente", "xˈɛnte", "xˈɛnte"},
        {"guiso", "ɡˈiso", "ɡˈiso"},
        {"cantan", "kˈantan", "kˈantan"},
        {"ring", "rˈiŋ", "rˈiŋ"}, // a final g after n is the velar nasal
        {"apto", "ˈapto", "ˈapːto"},
        {"aire", "ˈIɾe", "ˈIɾe"},
        {"façade", "fakˈade", "fakˈaðe"}, // foreign accents folded
        {"straße", "stɾˈae", "stɾˈae"},   // letters without a Spanish reading dropped
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        const std::string rules = SpanishG2P::phonemizeWord(c.word, Stress::primary);
        EXPECT_EQ(rules, c.rules);
        // The pass runs on the actual rules output, not on the table's column, so one wrong
        // transcription can fail both checks.
        EXPECT_EQ(SpanishG2P::applyAllophones(rules, std::nullopt, false), c.allophones);
    }
}

TEST(SpanishG2PWords, SecondaryAndUnstressedWordsMarkOnlyTheirStressedSyllable) {
    EXPECT_EQ(SpanishG2P::phonemizeWord("universidad", Stress::secondary), "unibeɾsidˌad");
    EXPECT_EQ(SpanishG2P::phonemizeWord("universidad", Stress::none), "unibeɾsidad");
    // Under primary stress this word has the open ɛ; with a secondary mark the vowel is a plain e.
    EXPECT_EQ(SpanishG2P::phonemizeWord("siento", Stress::secondary), "sjˌento");
    // Only primary stress splits off the adverb ending.
    EXPECT_EQ(SpanishG2P::phonemizeWord("rápidamente", Stress::none), "rapidamente");
}

// The previous phone decides the first one: b stays after n but becomes β after a, and with no
// previous phone an initial stop stays. Nasals look ahead instead: n turns to m before f and to ŋ
// before x.
TEST(SpanishG2PWords, AllophonesFollowThePreviousPhone) {
    struct Case {
        const char *phones;
        std::optional<char32_t> previous;
        bool firstPhoneOnly;
        const char *expected;
    };
    const Case cases[] = {
        {"bˈeso", U'n', false, "bˈeso"}, // after a nasal stops stay stops
        {"bˈeso", U'a', false, "βˈeso"},
        {"dˈedo", U'a', true, "ðˈedo"}, // lexicon entries: only the first phone changes
        {"dˈedo", U'a', false, "ðˈeðo"},
        {"ɡˈato", U's', false, "ɣˈato"},
        {"ɡɾˈande", std::nullopt, false, "ɡɾˈande"},
        {"ˈabto", std::nullopt, false, "ˈabto"}, // b before t stays
        {"ˈinfe", std::nullopt, false, "ˈimfe"},
        {"ˈanxel", std::nullopt, false, "ˈaŋxel"},
        {"ˈad", std::nullopt, false, "ˈad"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.phones);
        EXPECT_EQ(SpanishG2P::applyAllophones(c.phones, c.previous, c.firstPhoneOnly), c.expected);
    }
}

// The final d of verdad softens when a word follows but stays before the full stop, so a word's
// last phone depends on what comes next. Likewise con ends in m before beso and in ŋ before gato.
// PP is spelled by letter names, while ONU and PSOE are read as words.
TEST(SpanishG2PSentences, GoldenTable) {
    const std::pair<const char *, const char *> cases[] = {
        {"Hola, ¿qué tal?", "ˈola, ¿kˈe tˈal?"},
        {"con beso", "kom bˈeso"},
        {"con gato", "koŋ ɡˈato"},
        {"un beso", "ˈum bˈeso"},
        {"verdad es", "beɾðˈað ˈes"},
        {"verdad.", "beɾðˈad."},
        {"y", "i"},
        {"pan y vino", "pˈan i βˈino"},
        {"PP", "pˌepˈe"},
        {"la ONU", "la ˈonu"},
        {"el PSOE", "el psˈoe"},
        {"A", "ˈa"},
        {"B", "bˈe"},
        {"Y", "i"},
        {"la casa 3_2", "la kˈasa"}, // digits and underscores vanish
        {"l'agua", "l ˈaɣwa"},       // apostrophes split words
        {"«hola»", "“ˈola”"},
        {"bien-dicho", "bjˈen - dˈiʧo"}, // a hyphen is punctuation; a last syllable closed by n keeps e
        {"", ""},
        {"¿?", "¿?"},
    };
    for (const auto &[input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(SpanishG2P::phonemize(input, KokoroAneLexicon::empty()), expected);
    }
}

// The first d of dedo softens after el but its inner d stays, where the rules would give ðˈeðo. In
// "pan y, vino" the comma makes y stressed and also ends the context, so vino keeps b; without the
// comma it gets β.
TEST(SpanishG2PSentences, LexiconServesOnlyPrimaryStressedWords) {
    const auto &lexicon = spanishFixtureLexicon();
    const std::pair<const char *, const char *> cases[] = {
        {"Hola mundo", "ˈola mˈundo"},
        {"el dedo", "el ðˈedo"}, // an entry changes only its first phone
        {"de gato", "de ɣˈato"}, // "de" is unstressed: never looked up
        {"pan y", "pˈan ˈi"},    // "y" before the end is stressed and looked up
        {"pan y, vino", "pˈan ˈi, bˈino"},
        {"pan y vino", "pˈan i βˈino"},
    };
    for (const auto &[input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(SpanishG2P::phonemize(input, lexicon), expected);
    }
}

// The b of bueno meets the final a of casa through ¿ and the hyphen and becomes β; a comma or full
// stop resets the context, so b stays.
TEST(SpanishG2PSentences, AllophoneContextCarriesOverNonPauseMarksOnly) {
    const auto &lexicon = KokoroAneLexicon::empty();
    EXPECT_EQ(SpanishG2P::phonemize("casa ¿bueno?", lexicon), "kˈasa ¿βwˈeno?");
    EXPECT_EQ(SpanishG2P::phonemize("casa-bueno", lexicon), "kˈasa - βwˈeno");
    EXPECT_EQ(SpanishG2P::phonemize("casa, bueno", lexicon), "kˈasa, bwˈeno");
    EXPECT_EQ(SpanishG2P::phonemize("casa. bueno", lexicon), "kˈasa. bwˈeno");
}

TEST(SpanishG2PSentences, AcronymsAndTokens) {
    // Y is refused like the vowels, and so is the six-letter BCDFGH although it has no vowel. Ñ
    // must count as one capital letter despite its two UTF-8 bytes.
    const std::pair<const char *, bool> acronyms[] = {
        {"PP", true}, {"ONU", false},    {"PSOE", false}, {"B", true},   {"A", false},
        {"Y", false}, {"BCDFGH", false}, {"pp", false},   {"Pp", false}, {"Ñ", true},
    };
    for (const auto &[word, expected] : acronyms)
        EXPECT_EQ(SpanishG2P::isAcronym(word), expected) << word;

    // 42_ yields no token and the x after it becomes a word, so digits and underscores separate
    // words as blanks do.
    const auto tokens = SpanishG2P::tokenize("¡Sí, señor 42_x!");
    std::vector<std::pair<std::string, bool>> got;
    for (const auto &t : tokens)
        got.emplace_back(t.text, t.isWord);
    const std::vector<std::pair<std::string, bool>> expected{{"¡", false},    {"Sí", true}, {",", false},
                                                             {"señor", true}, {"x", true},  {"!", false}};
    EXPECT_EQ(got, expected);
}

TEST(SpanishG2PSentences, JoinAttachesPunctuationByItsSide) {
    using Pieces = std::vector<SpanishG2P::Piece>;
    // An opening mark sits on the word after it, a closing mark on the word before, and the dash
    // has blanks on both sides.
    EXPECT_EQ(SpanishG2P::join(Pieces{{true, "a"}, {false, "("}, {true, "b"}, {false, ")"}, {false, "—"}, {true, "c"}}),
              "a (b) — c");
    EXPECT_EQ(SpanishG2P::join(Pieces{{true, ""}, {true, "a"}}), "a"); // an empty word keeps its blank
    // Between two words the empty piece shows as two blanks, whereas at the front no blank is left
    // in the result.
    EXPECT_EQ(SpanishG2P::join(Pieces{{true, "a"}, {true, ""}, {true, "b"}}), "a  b");
}

TEST(SpanishG2PSentences, ParallelCallsAgree) {
    const std::string sentence = "Hola, ¿qué tal? con beso universidad PP";
    const std::string expected = SpanishG2P::phonemize(sentence, KokoroAneLexicon::empty());
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    // The vector already has its four slots, so the captured references stay valid, and each
    // thread writes its own slot. The slots are compared only after the joins.
    for (auto &result : results)
        threads.emplace_back([&] { result = SpanishG2P::phonemize(sentence, KokoroAneLexicon::empty()); });
    for (auto &thread : threads)
        thread.join();
    for (const auto &result : results)
        EXPECT_EQ(result, expected);
}

} // namespace spanish_g2p_test
} // namespace
} // namespace sonvale

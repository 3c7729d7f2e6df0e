/*
 * Checks the path from English text to phonemes: loading the lexicon and the aux tables, looking
 * words up, building pronunciations for unknown words, choosing forms within a clause, and joining
 * clauses into output. The loading tests write small files of their own, while the fixture tests
 * share one phonemizer built from the two tables below. Those tables are tuned to the
 * expectations, so a changed row can alter results in several tests. Word-level helpers that need
 * no tables are called on the class directly.
 */
#include "Sonvale/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Sonvale/Shared/PackageResources.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsError.hpp"
#include "support/DeflatedFile.hpp"
#include "support/ErrorText.hpp"
#include "support/FileContents.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace sonvale {
namespace {

using testing::errorOf;
using testing::TemporaryDirectory;
using testing::writeDeflatedFile;
using Item = LuxTtsG2p::Item;

// Rows: key, mid, final, unstr, vowel, pause, start, rvar. "so" has a distinct form for every position.
const char *const lexicon = "cat\tk\u02C8\u00E6t\n"
                            "dog\td\u02C8\u0254\u0261\n"
                            "bus\tb\u02C8\u028Cs\n"
                            "egg\t\u02C8\u025B\u0261\n"
                            "red\t\u0279\u02C8\u025Bd\n"
                            "an\t\u0259n\n"
                            "so\ts\u02C8o1\ts\u02C8o2\t\ts\u02C8o3\ts\u02C8o4\ts\u02C8o5\ts\u02C8o6\n"
                            "to\tt\u02C8u\u02D0\t\tt\u0259\n"
                            "the\t\u00F0\u0259\n"
                            "for\tf\u02C8\u0254\u02D0\t\tf\u0259\u02D0\tf\u02C8\u0254\u02D0\u0279\n"
                            "at\t\u02C8\u00E6t\t\t\u0259t\t\u02C8\u00E6\u027E\n"
                            "but\tb\u02C8\u028Ct\n"
                            "read\t\u0279\u02C8i\u02D0d\n"
                            "have\th\u02C8\u00E6v\n"
                            "not\tn\u02C8\u0251t\n"
                            "of\t\u028Cv\n"
                            "course\tk\u02C8\u0254\u02D0\u0279s\n"
                            "in\t\u026An\n"
                            "front\tf\u0279\u02C8\u028Cnt\n"
                            "by\tb\u02C8a\u026A\n"
                            "and\t\u00E6nd\n"
                            "large\tl\u02C8\u0251\u02D0\u0279d\u0292\n"
                            "hello\th\u0259l\u02C8o\u028A\n"
                            "well\tw\u02C8\u025Bl\n"
                            "known\tn\u02C8o\u028An\n"
                            "phone\tf\u02C8o\u028An\n"
                            "do\td\u02C8u\u02D0\n"
                            "two\tt\u02C8u\u02D0\n"
                            "nasa\tn\u02C8\u00E6s\u0259\n"
                            "a\t\u0259\n";

// Several entries are incomplete on purpose. "and large" has a number where a form belongs, "by
// and large" has no default form, "usa" stands in both the capitals and the abbreviation list, and
// letters such as "e" and "n" have no name, which the spelling tests rely on.
const char *const aux = R"({
  "phrases": {
    "of course": {"mid": "əvkˈɔːɹs", "flags": []},
    "in front": {"mid": "ɪnfɹˈʌnt"},
    "in front of": {"mid": "ɪnfɹˈʌntəv"},
    "by and large": {"start": "START", "final": "FINAL", "flags": ["$atend"]},
    "and large": {"mid": 3}
  },
  "homographs": {"read": {"past": "ɹˈɛd", "verb": "ɹˈiːdV", "noun": "ɹˈiːdN"}},
  "flag_sets": {"pastf": ["have"], "verbf": ["to"], "nounf": ["i"], "verbextend": ["not"], "pause": ["but"],
                "allcaps": ["nasa", "usa"], "abbrev": ["usa"]},
  "letters": {"x": "ˈɛks", "y": "wˈaɪ", "z": "zˈiː", "i": "ˈaɪ", "f": "ˈɛf", "b": "bˈiː", "l": "ˈɛl",
              "o": "ˈoʊ", "r": "ˈɑːɹ", "t": "tˈiː", "u": "jˈuː", "s": "ˈɛs", "a": "ˈeɪ"}
})";

// Holds one phonemizer for the whole suite. The tests call it for results and must not depend on
// one another's order.
class LuxTtsG2pTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. Both files must be on disk before the
    // phonemizer is built from them; the unnamed stream is closed at the end of its statement, so
    // the text is flushed by then.
    static void SetUpTestSuite() {
        folder_ = new TemporaryDirectory;
        writeDeflatedFile(*folder_ / "luxtts_en_us_lexicon.tsv.zz", lexicon);
        std::ofstream(*folder_ / "luxtts_en_us_g2p_aux.json") << aux;
        g2p_ = new LuxTtsG2p(*folder_ / "luxtts_en_us_lexicon.tsv.zz", *folder_ / "luxtts_en_us_g2p_aux.json");
    }
    static void TearDownTestSuite() {
        // Released in the reverse order of creation, the phonemizer before the folder its files
        // came from.
        delete g2p_;
        delete folder_;
    }

    // Pronounces a list of words as one clause. The result has one string per unit, not per word:
    // a phrase match folds its words into one, which is why several tests check the size.
    static std::vector<std::string> clause(const std::vector<std::string> &words,
                                           const std::vector<bool> &breaks = {}) {
        std::vector<Item> items;
        for (const std::string &word : words)
            items.push_back(Item::word(word));
        std::vector<bool> breakBefore = breaks;
        // Callers name breaks only as far as they need; the rest count as no break. {false, true}
        // for three words becomes {false, true, false}, a break before the second word.
        breakBefore.resize(items.size(), false);
        return g2p_->phonemizeClause(items, true, breakBefore);
    }

    // Static because the suite-wide setup is static too. Both pointers are null until it has run.
    static inline TemporaryDirectory *folder_ = nullptr;
    static inline LuxTtsG2p *g2p_ = nullptr;
};

// ---- Loading

LuxTtsG2p loaded(const TemporaryDirectory &folder, const std::string &lexiconText, const std::string &auxText) {
    // The same two file names are written on each call, so a test may reuse its folder and the
    // later texts replace the earlier ones.
    writeDeflatedFile(folder / "lexicon.zz", lexiconText);
    std::ofstream(folder / "aux.json") << auxText;
    return LuxTtsG2p(folder / "lexicon.zz", folder / "aux.json");
}

// The smallest aux text that loads: all four tables must be present, though each may be empty.
constexpr const char *minimalAux = R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})";

// Seven rows with text leave five entries: "notab" has no tab and is dropped, and the second "dup"
// replaces the first. An empty field counts as an absent form, except for the default form, which
// stays an empty string.
TEST(LuxTtsG2pLoading, LexiconFieldsAndLaterRows) {
    TemporaryDirectory folder;
    const LuxTtsG2p g2p = loaded(folder,
                                 "solo\tS\n\nfour\tF\t\tU\nnotab\nnine\t1\t2\t3\t4\t5\t6\t7\t8\n"
                                 "dup\tA\ndup\tB\nempty\t\n",
                                 minimalAux);
    EXPECT_EQ(g2p.entries().size(), 5u);
    const auto *solo = g2p.lookup("solo");
    ASSERT_NE(solo, nullptr);
    EXPECT_EQ(solo->mid, "S");
    EXPECT_FALSE(solo->final || solo->unstr || solo->vowel || solo->pause || solo->start || solo->rvar);
    const auto *four = g2p.lookup("four");
    ASSERT_NE(four, nullptr);
    EXPECT_FALSE(four->final);
    EXPECT_EQ(four->unstr.value_or("-"), "U");
    EXPECT_EQ(g2p.lookup("notab"), nullptr);
    const auto *nine = g2p.lookup("nine");
    ASSERT_NE(nine, nullptr);
    // The row has eight fields after its key, one more than there are forms. The second is the
    // final form and the seventh the last one, so the joined text is "27" and the eighth is
    // ignored.
    EXPECT_EQ(nine->final.value_or("-") + nine->rvar.value_or("-"), "27");
    EXPECT_EQ(g2p.lookup("dup")->mid, "B");
    EXPECT_EQ(g2p.lookup("empty")->mid, "");
}

// A carriage return with a line feed does not end a row here, so the whole text is one row split
// at its tabs: key "a", then "A\r\nb" as the default form. A lexicon file therefore needs bare
// line feeds.
TEST(LuxTtsG2pLoading, CarriageReturnLineEndsMakeOneLine) {
    TemporaryDirectory folder;
    const LuxTtsG2p g2p = loaded(folder, "a\tA\r\nb\tB\r\n", minimalAux);
    ASSERT_EQ(g2p.entries().size(), 1u);
    EXPECT_EQ(g2p.lookup("a")->mid, "A\r\nb");
    EXPECT_EQ(g2p.lookup("b"), nullptr);
}

TEST(LuxTtsG2pLoading, LookupFoldsTheTypographicApostropheThenCase) {
    TemporaryDirectory folder;
    const LuxTtsG2p g2p = loaded(folder, "don't\tlower\nCat\tcapital\ncat\tsmall\n", minimalAux);
    EXPECT_EQ(g2p.lookup("Don\u2019t")->mid, "lower");
    EXPECT_EQ(g2p.lookup("Cat")->mid, "capital");
    EXPECT_EQ(g2p.lookup("CAT")->mid, "small");
    EXPECT_EQ(g2p.lookup("dog"), nullptr);
}

TEST(LuxTtsG2pLoading, AuxTablesAndTheirShape) {
    TemporaryDirectory folder;
    const LuxTtsG2p g2p = loaded(folder, "x\ty\n", aux);
    // Counted in words, not characters: "in front of" and "by and large" are the longest phrases,
    // with three each.
    EXPECT_EQ(g2p.maxPhraseLength(), 3u);
    // A form that is not a string is treated as absent and the phrase still loads, whereas a
    // phrase that is not an object at all is refused below.
    EXPECT_FALSE(g2p.phrases().at("and large").mid);
    EXPECT_FALSE(g2p.phrases().at("in front").atEndOnly);
    EXPECT_TRUE(g2p.phrases().at("by and large").atEndOnly);
    EXPECT_EQ(g2p.phrases().at("by and large").flagWords, (std::vector<std::string>{"by", "and", "large"}));
    // "usa" is missing because it is also listed as an abbreviation, and that listing wins.
    EXPECT_EQ(g2p.allcapsWords(), (std::unordered_set<std::string>{"nasa"}));
    EXPECT_EQ(g2p.pauseWords(), (std::unordered_set<std::string>{"but"}));

    const std::string malformed = "LuxTTS tokenizer failure: malformed G2P aux JSON";
    // In order: a missing table, a root that is not an object, a phrase that is not an object, a
    // homograph form that is not a string, a flag set that is not a list, and a letter name that
    // is not a string. All give the same message.
    for (const char *bad : {R"({"phrases": {}, "homographs": {}, "flag_sets": {}})", R"([1, 2])",
                            R"({"phrases": {"a b": 1}, "homographs": {}, "flag_sets": {}, "letters": {}})",
                            R"({"phrases": {}, "homographs": {"r": {"verb": 2}}, "flag_sets": {}, "letters": {}})",
                            R"({"phrases": {}, "homographs": {}, "flag_sets": {"verbf": "to"}, "letters": {}})",
                            R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {"a": 1}})"})
        EXPECT_EQ(errorOf([&] { loaded(folder, "x\ty\n", bad); }), malformed) << bad;
    // Text that cannot be parsed at all gets a different message from well-formed JSON of the
    // wrong shape.
    EXPECT_NE(errorOf([&] { loaded(folder, "x\ty\n", "{not json"); }).find("not valid JSON"), std::string::npos);
}

TEST(LuxTtsG2pLoading, DamagedLexiconFailsWithItsCause) {
    TemporaryDirectory folder;
    std::ofstream(folder / "aux.json") << minimalAux;
    std::ofstream(folder / "garbage.zz") << "this is not a deflate stream at all";
    // Finding the prefix at position 0 means the message starts with it. What follows is the
    // decompressor's own wording, which is not pinned.
    EXPECT_EQ(errorOf([&] {
                  LuxTtsG2p(folder / "garbage.zz", folder / "aux.json");
              }).rfind("LuxTTS tokenizer failure: cannot decompress lexicon: ", 0),
              0u);
    const std::string whole = testing::deflatedRaw("a\tA\n");
    // Without its last two bytes the stream never reaches its end, which must be reported as
    // truncation and not taken as a shorter lexicon.
    std::ofstream(folder / "truncated.zz") << whole.substr(0, whole.size() - 2);
    EXPECT_EQ(errorOf([&] { LuxTtsG2p(folder / "truncated.zz", folder / "aux.json"); }),
              "LuxTTS tokenizer failure: cannot decompress lexicon: the compressed stream is truncated");
    // The byte E9 opens a three-byte UTF-8 sequence, but a tab follows it, so the text is invalid
    // even though it decompresses well.
    writeDeflatedFile(folder / "latin1.zz", "caf\xE9\tx\n");
    EXPECT_EQ(errorOf([&] { LuxTtsG2p(folder / "latin1.zz", folder / "aux.json"); }),
              "LuxTTS tokenizer failure: lexicon is not UTF-8");
    EXPECT_NE(errorOf([&] { LuxTtsG2p(folder / "absent.zz", folder / "aux.json"); }).find("cannot open"),
              std::string::npos);
}

// Past the 32 MiB cap, the lexicon and the aux tables are the tokenizer's refusal: it names the file and
// says why.
TEST(LuxTtsG2pLoading, FilesPastTheCapAreRefusedNamingTheFile) {
    TemporaryDirectory folder;
    writeDeflatedFile(folder / "lexicon.zz", "a\tA\n");
    std::ofstream(folder / "aux.json") << minimalAux;
    for (const char *name : {"lexicon.zz", "aux.json"}) {
        const auto oversized = folder / (std::string("big-") + name);
        std::filesystem::copy_file(folder / name, oversized);
        // Growing a copy of a valid file to one byte past the cap makes size its first fault, so a
        // refusal for another reason fails the checks on the message.
        std::filesystem::resize_file(oversized, (32u << 20) + 1);
        const bool isLexicon = std::string(name) == "lexicon.zz";
        try {
            // Only one of the two files is oversized in each round, which shows that both are held
            // to the cap.
            LuxTtsG2p(isLexicon ? oversized : folder / "lexicon.zz", isLexicon ? folder / "aux.json" : oversized);
            ADD_FAILURE() << name << " past the cap was read";
        } catch (const LuxTtsError &error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind("LuxTTS tokenizer failure: ", 0), 0u) << message;
            EXPECT_NE(message.find(oversized.string()), std::string::npos) << message;
            EXPECT_NE(message.find("too large"), std::string::npos) << message;
        } catch (const std::exception &error) {
            // Reached by errors of other types; the handler for the tokenizer's error has to stand
            // first, or this one would catch it too.
            ADD_FAILURE() << name << ": not the tokenizer's error: " << error.what();
        }
    }
}

TEST(LuxTtsG2pLoading, PackageResourceFolderHoldsTheBundledFiles) {
    TemporaryDirectory folder;
    ::setenv(PackageResources::folderVariable, folder.path().c_str(), 1);
    // The folder variable applies to the whole process, so it is set before the first construction
    // and removed at the end of the test. The default constructor needs both files: with none, and
    // then with the lexicon alone, the error is the same.
    EXPECT_EQ(errorOf([] { LuxTtsG2p(); }), "LuxTTS tokenizer failure: bundled G2P resources missing");
    writeDeflatedFile(folder / "luxtts_en_us_lexicon.tsv.zz", "cat\tk\u02C8\u00E6t\n");
    EXPECT_EQ(errorOf([] { LuxTtsG2p(); }), "LuxTTS tokenizer failure: bundled G2P resources missing");
    std::ofstream(folder / "luxtts_en_us_g2p_aux.json") << minimalAux;
    EXPECT_EQ(LuxTtsG2p().phonemize("cat"), "k\u02C8\u00E6t");
    ::unsetenv(PackageResources::folderVariable);
}

// ---- Words outside the lexicon

TEST_F(LuxTtsG2pTest, WordsOutsideTheLexicon) {
    // These words have no row of their own. An ending is split off when the stem has a row, "cats"
    // giving "cat" plus s. Otherwise the word is spelled, with secondary stress on the letters
    // before the last and primary stress on the last, as "XYZ" shows. Mixed case is cut into parts
    // joined by a blank, and digits of another script give nothing.
    for (const auto &[word, want] : {
             std::pair{"cats", "k\u02C8\u00E6ts"},
             {"Cat\u2019s", "k\u02C8\u00E6ts"},
             {"dogs'", "d\u02C8\u0254\u0261z"},
             {"bus's", "b\u02C8\u028Cs\u026Az"},
             {"buses", "b\u02CCi\u02D0j\u02CCu\u02D0\u02CC\u025Bs\u02CC\u02C8\u025Bs"}, // no row "buse": spelled; "e"
                                                                                        // has no name
             {"XYZ", "\u02CC\u025Bksw\u02CCa\u026Az\u02C8i\u02D0"},
             {"blorft", "b\u02CCi\u02D0\u02CC\u025Bl\u02CCo\u028A\u02CC\u0251\u02D0\u0279\u02CC\u025Bft\u02C8i\u02D0"},
             {"iPhone", "\u02C8a\u026A f\u02C8o\u028An"},
             {"DON'T", "d\u02C8u\u02D0 \u02C8 t\u02C8i\u02D0"},
             {"\u0663\u0664", ""},
         })
        EXPECT_EQ(g2p_->oovPron(word), want) << word;
    // A letter without a name keeps only its stress mark.
    EXPECT_EQ(g2p_->spellLetters("xq"), "\u02CC\u025Bks\u02C8");
}

TEST_F(LuxTtsG2pTest, LetterStressAndEndings) {
    for (const auto &[name, mark, want] : {std::tuple{"\u02CC\u025Bf", "\u02C8", "\u02C8\u025Bf"},
                                           {"w\u02C8a\u026A", "\u02CC", "w\u02CCa\u026A"},
                                           {"\u014B", "\u02C8", "\u02C8\u014B"},
                                           {"", "\u02CC", "\u02CC"}})
        EXPECT_EQ(LuxTtsG2p::letterNameWithStress(name, mark), want) << name;
    for (const auto &[pronunciation, want] : {std::pair{"", ""},
                                              {"k\u00E6t", "k\u00E6ts"},
                                              {"d\u0254\u0261", "d\u0254\u0261z"},
                                              {"b\u028Cs", "b\u028Cs\u026Az"},
                                              {"f\u026A\u0283", "f\u026A\u0283\u026Az"},
                                              {"\u0279u\u0292", "\u0279u\u0292\u026Az"},
                                              {"b\u00E6\u03B8", "b\u00E6\u03B8s"}})
        EXPECT_EQ(LuxTtsG2p::suffixS(pronunciation), want) << pronunciation;
}

// A new part starts at a capital that follows a lower-case letter. In a run of capitals the last
// one goes with the lower-case letters behind it, so "HTTPServer" splits before its S. Digits
// stand alone, an apostrophe does not split, and the accented capital counts as a capital.
TEST(LuxTtsG2pWords, CamelParts) {
    using Parts = std::vector<std::string>;
    EXPECT_EQ(LuxTtsG2p::camelParts("iPhone"), (Parts{"i", "Phone"}));
    EXPECT_EQ(LuxTtsG2p::camelParts("HTTPServer"), (Parts{"HTTP", "Server"}));
    EXPECT_EQ(LuxTtsG2p::camelParts("McDonald's"), (Parts{"Mc", "Donald's"}));
    EXPECT_EQ(LuxTtsG2p::camelParts("abc12"), (Parts{"abc", "1", "2"}));
    EXPECT_EQ(LuxTtsG2p::camelParts("ABC"), (Parts{"ABC"}));
    EXPECT_EQ(LuxTtsG2p::camelParts("\u00C9coleNormale"), (Parts{"\u00C9cole", "Normale"}));
    EXPECT_EQ(LuxTtsG2p::camelParts(""), Parts{});
}

// ---- Clause pronunciation

TEST_F(LuxTtsG2pTest, RowFormsFollowThePosition) {
    using Words = std::vector<std::string>;
    // The field "at" is the index of the word under test; the other words are there to set its
    // surroundings.
    struct Case {
        Words words;
        std::size_t at;
        const char *want;
    };
    const Case cases[] = {
        {{"so"}, 0, "s\u02C8o2"},                         // ends the clause
        {{"so", "cat"}, 0, "s\u02C8o5"},                  // begins it
        {{"cat", "so", "egg"}, 1, "s\u02C8o3"},           // before a vowel
        {{"cat", "so", "red"}, 1, "s\u02C8o6"},           // before ɹ
        {{"cat", "so", "cat"}, 1, "s\u02C8o1"},           // anywhere else
        {{"cat", "so", "but", "dog"}, 1, "s\u02C8o4"},    // before a pause word
        {{"cat", "so", "but"}, 1, "s\u02C8o1"},           // a pause word ending the clause makes no pause
        {{"cat", "to", "the"}, 1, "t\u0259"},             // weak: no stress follows
        {{"cat", "to", "cat"}, 1, "t\u02C8u\u02D0"},      // strong before a stressed word
        {{"cat", "for", "an"}, 1, "f\u0259\u02D0\u0279"}, // weak, linking ɹ before a vowel
        {{"cat", "at", "an"}, 1, "\u0259\u027E"},         // weak, flap before a vowel
        {{"cat", "to"}, 1, "t\u02C8u\u02D0"},             // clause end wins over the weak form
    };
    for (const Case &c : cases) {
        const auto pronunciations = clause(c.words);
        // Stops the test before the index below could run past the end, should words have been
        // merged into a phrase.
        ASSERT_EQ(pronunciations.size(), c.words.size());
        EXPECT_EQ(pronunciations[c.at], c.want) << ::testing::PrintToString(c.words);
    }
    // A clause without words is valid and gives an empty list.
    EXPECT_TRUE(g2p_->phonemizeClause({}, true, {}).empty());
}

// At each place the longest phrase with a form that fits is taken: "in front of" wins over "in
// front" when "of" follows. Matching ignores case, and the words of a match come back as one
// string.
TEST_F(LuxTtsG2pTest, PhrasesMatchTheLongestUsableRun) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(clause({"of", "course", "cat"}), (Words{"\u0259vk\u02C8\u0254\u02D0\u0279s", "k\u02C8\u00E6t"}));
    EXPECT_EQ(clause({"in", "front", "of", "cat"}), (Words{"\u026Anf\u0279\u02C8\u028Cnt\u0259v", "k\u02C8\u00E6t"}));
    EXPECT_EQ(clause({"In", "front", "cat"}).front(), "\u026Anf\u0279\u02C8\u028Cnt");
    // A break inside the run stops the match.
    EXPECT_EQ(clause({"of", "course", "cat"}, {false, true}).size(), 3u);
    EXPECT_EQ(clause({"of"}), (Words{"\u028Cv"}));
    // At the clause end a phrase with only a default form is read word by word.
    EXPECT_EQ(clause({"of", "course"}), (Words{"\u028Cv k\u02C8\u0254\u02D0\u0279s"}));
    // Start and final forms only: the start form needs the phrase to end the clause too.
    EXPECT_EQ(clause({"by", "and", "large"}), (Words{"START"}));
    // Another word follows, so the start form does not apply. Four results also show that the
    // shorter "and large" was passed over, since it has no form to use; a match there would leave
    // three.
    EXPECT_EQ(clause({"By", "and", "large", "cat"}).size(), 4u);
    EXPECT_EQ(clause({"cat", "by", "and", "large"}), (Words{"k\u02C8\u00E6t", "FINAL"}));
}

// A trigger word sets how a later "read" is spoken. "have" reaches two words ahead: in "have cat
// read read" the first "read" is past and the second, three words on, is plain. "not" in between
// lengthens the reach by one, so both are past in "have not read read". Only the capital "I" opens
// the noun reading.
TEST_F(LuxTtsG2pTest, HomographsFollowTheReadingWindows) {
    const std::string past = "\u0279\u02C8\u025Bd", noun = "\u0279\u02C8i\u02D0dN", verb = "\u0279\u02C8i\u02D0dV",
                      plain = "\u0279\u02C8i\u02D0d";
    using Words = std::vector<std::string>;
    struct Case {
        Words words;
        Words want;
    };
    const Case cases[] = {
        {{"have", "read", "cat"}, {"h\u02C8\u00E6v", past, "k\u02C8\u00E6t"}},
        {{"have", "not", "read", "read"}, {"h\u02C8\u00E6v", "n\u02C8\u0251t", past, past}},
        {{"have", "cat", "read", "read"}, {"h\u02C8\u00E6v", "k\u02C8\u00E6t", past, plain}},
        {{"to", "read", "cat"}, {"t\u02C8u\u02D0", verb, "k\u02C8\u00E6t"}},
        {{"I", "read", "cat"}, {"\u02C8a\u026A", noun, "k\u02C8\u00E6t"}},
        {{"i", "read", "cat"}, {"\u02C8a\u026A", plain, "k\u02C8\u00E6t"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(clause(c.words), c.want) << ::testing::PrintToString(c.words);
}

// A word in capitals is spelled even when its letters might be spoken as a word, unless it is on
// the capitals list; "NASA" then uses its lexicon row. The single letter "A" is not spelled but
// read as the article.
TEST_F(LuxTtsG2pTest, CapitalWordsSpellUnlessListed) {
    EXPECT_EQ(clause({"NASA"}).front(), "n\u02C8\u00E6s\u0259");
    EXPECT_EQ(clause({"FBI"}).front(), "\u02CC\u025Bfb\u02CCi\u02D0\u02C8a\u026A");
    EXPECT_EQ(clause({"USA"}).front(), "j\u02CCu\u02D0\u02CC\u025Bs\u02C8e\u026A"); // listed, but as an abbreviation
    EXPECT_EQ(clause({"A"}).front(), "\u0259");
}

TEST(LuxTtsG2pWords, FlagWords) {
    for (const auto &[word, want] : {std::pair{"won't", "will"},
                                     {"can't", "can"},
                                     {"shan't", "shall"},
                                     {"Don\u2019t", "do"},
                                     {"we'll", "will"},
                                     {"I've", "have"},
                                     {"it's", "is"},
                                     {"I", "i"},
                                     {"Cat", "cat"}})
        EXPECT_EQ(LuxTtsG2p::flagWord(word).value_or("<none>"), want) << word;
    // The lower-case letter gives no flag word, unlike the pronoun "I", which keeps a plain "i"
    // from triggering the noun reading.
    EXPECT_FALSE(LuxTtsG2p::flagWord("i"));
    EXPECT_EQ(LuxTtsG2p::firstPhone("\u02C8\u02CCab").value_or("-"), "a");
    // With nothing but stress marks there is no phone to return, and the result is empty rather
    // than a mark.
    EXPECT_FALSE(LuxTtsG2p::firstPhone("\u02C8\u02CC"));
}

// ---- Tokens and clauses

TEST(LuxTtsG2pWords, RawTokensByScalarClass) {
    const auto tokens = LuxTtsG2p::rawTokens("caf\u00E9 12x don't\n\u0663\u0664!");
    std::vector<std::string> texts;
    for (const auto &token : tokens)
        texts.push_back(token.text + "@" + std::to_string(token.start) + "-" + std::to_string(token.end));
    EXPECT_EQ(texts, (std::vector<std::string>{"caf@0-3", "\u00E9@3-4", "12@5-7", "x@7-8", "don't@9-14",
                                               "\u0663\u0664@15-17", "!@17-18"}));
}

TEST_F(LuxTtsG2pTest, OutputFormOfClauses) {
    const std::string cat = "k\u02C8\u00E6t", dog = "d\u02C8\u0254\u0261";
    struct Case {
        const char *in;
        std::string want;
    };
    // Spacing depends on the mark. A comma with a blank after it ends a clause and keeps the
    // blank, a full stop drops it, and a dot inside a word is spoken as "dot". A tight hyphen
    // joins two words without a gap. Of two exclamation marks the first is spoken and the last
    // closes the clause. A quotation mark inside a phrase stops the match, and unreadable digits
    // vanish while their comma stays.
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"cat, dog.", cat + ", " + dog + "."},
        {"cat. dog!", cat + "." + dog + "!"},
        {"cat.dog", cat + " d\u02C8\u0251\u02D0t " + dog},
        {"cat,dog", cat + " " + dog},
        {"cat?dog", cat + dog},
        {"cat:dog", cat + ": " + dog},
        {"hello!!", "h\u0259l\u02C8o\u028A \u02C8\u025Bkskl\u0259m\u02CCe\u026A\u0283\u0259n!"},
        {"cat\u2026", cat},
        {"cat\u2014dog", cat + "; " + dog},
        {"cat \u2013 dog", cat + "; " + dog},
        {"well-known", "w\u02C8\u025Bln\u02C8o\u028An"},
        {"well - known", "w\u02C8\u025Bl n\u02C8o\u028An"},
        {"\"of course cat\"", "\u0259vk\u02C8\u0254\u02D0\u0279s " + cat},
        {"of \"course cat", "\u028Cv k\u02C8\u0254\u02D0\u0279s " + cat},
        {"(cat) & dog", cat + " " + dog},
        {"\u0663, cat", ", " + cat},
    };
    for (const Case &c : cases)
        EXPECT_EQ(g2p_->phonemizeNormalized(c.in), c.want) << c.in;
}

TEST_F(LuxTtsG2pTest, PhonemizeNormalizesFirst) {
    // The digit becomes "two" and the ideographic full stop a plain one before clauses are formed.
    // The table above bypasses this step by calling phonemizeNormalized.
    EXPECT_EQ(g2p_->phonemize("2 cats\u3002"), "t\u02C8u\u02D0 k\u02C8\u00E6ts.");
}

} // namespace
} // namespace sonvale

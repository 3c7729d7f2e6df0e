/*
 * Checks how a phoneme vocabulary and a pronunciation lexicon are read from JSON and looked up,
 * and how the vocabulary turns phonemes into ids. Look-ups in both treat an accent written as one
 * code point or as two alike, whereas encoding goes scalar by scalar. The tests write small files
 * into a temporary directory and compare the error text or its beginning, because a failure must
 * name its file.
 */
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "support/HostileFiles.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace sonvale {
namespace {

using testing::TemporaryDirectory;

// Binary mode keeps the bytes as given. The temporary stream closes at the end of its statement,
// so the file is complete before its path is returned.
std::filesystem::path written(const TemporaryDirectory &directory, const std::string &name, const std::string &text) {
    const auto file = directory / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

template <typename Call> std::string failure(Call call) {
    try {
        call();
    } catch (const std::exception &error) {
        return error.what();
    }
    return "no failure";
}

// Unusable entries are dropped without an error. A value must be a JSON integer within 32 bits:
// 2147483647 stays, 2147483648 goes, and so does 4.0 although it is whole. Keys count by visible
// character, so e with a combining tilde and a carriage return with its line feed each pass as
// one, while ab and the empty key do not.
TEST(KokoroAneVocab, LoadKeepsSingleCharactersWithIntegerIdsOnly) {
    TemporaryDirectory directory;
    const auto file = written(directory, "vocab.json", R"({
        "a": 1, "ab": 2, "": 3, "b": "4", "c": 1.5, "d": true, "e": null, "f": [5],
        "g": 2147483647, "h": 2147483648, "i": -2147483649, "j": -3, "k": 9223372036854775808,
        "e\u0303": 7, "\r\n": 8, "\u00e9": 9, "l": 4.0})");
    const KokoroAneVocab vocab = KokoroAneVocab::load(file);
    const KokoroAneVocab::Map expected{{"a", 1},      {"g", 2147483647}, {"j", -3},
                                       {"\u1ebd", 7}, {"\r\n", 8},       {"\u00e9", 9}};
    EXPECT_EQ(vocab.map(), expected);
    // Keys and look-ups meet under canonical equivalence.
    EXPECT_EQ(vocab.id("e\u0301"), 9);
    EXPECT_EQ(vocab.id("\u1ebd"), 7);
    EXPECT_FALSE(vocab.id("b"));
}

TEST(KokoroAneVocab, LoadFailures) {
    TemporaryDirectory directory;
    const auto array = written(directory, "array.json", "[1, 2]");
    EXPECT_EQ(failure([&] { KokoroAneVocab::load(array); }),
              "KokoroAne vocab.json at " + array.string() + " is malformed: expected top-level JSON object");
    EXPECT_EQ(failure([&] { KokoroAneVocab::load(directory / "none.json"); }),
              "KokoroAne vocab.json not found at " + (directory / "none.json").string() + ".");
    const auto broken = written(directory, "broken.json", "{\"a\": ");
    // Searching backwards from position 0 can match only at the beginning, so a result of 0 means
    // the message starts this way. The parser's own words after it are left open.
    EXPECT_EQ(failure([&] {
                  KokoroAneVocab::load(broken);
              }).rfind("KokoroAne vocab.json at " + broken.string() + " is malformed: the file is not valid JSON: ", 0),
              0u);
}

TEST(KokoroAneVocab, EncodeCountsScalarsAndDropsUnknownOnes) {
    const KokoroAneVocab vocab({{"a", 5}, {"e", 6}, {"\u0303", 7}, {" ", 16}});
    // The ids always stand between two zeros, so text that is empty or wholly unknown still gives
    // a sequence of two.
    EXPECT_EQ(vocab.encode(""), (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(vocab.encode("a?e"), (std::vector<std::int32_t>{0, 5, 6, 0}));
    // A nasal vowel spelled with a combining tilde is two scalars and two ids.
    EXPECT_EQ(vocab.encode("e\u0303"), (std::vector<std::int32_t>{0, 6, 7, 0}));
    EXPECT_EQ(KokoroAneVocab::phonemeLength("e\u0303"), 2);
    EXPECT_EQ(vocab.encode("xyz"), (std::vector<std::int32_t>{0, 0}));

    // 510 scalars are the most that fit, and the two zeros bring them to 512 ids. In the mixed
    // case that follows, é has no id and drops out, hence 511.
    const auto full = vocab.encode(std::string(510, 'a'));
    EXPECT_EQ(full.size(), 512u);
    EXPECT_EQ(full.front() + full.back(), 0);
    // 509 "a" and one two-byte scalar: 510 scalars although 511 bytes.
    EXPECT_EQ(vocab.encode(std::string(509, 'a') + "\u00e9").size(), 511u);
    try {
        vocab.encode(std::string(510, 'a') + "e");
        FAIL() << "511 scalars encoded";
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.kind(), KokoroAneErrorCode::phonemeSequenceTooLong);
        EXPECT_EQ(std::string(error.what()), "KokoroAne phoneme sequence has 511 characters (max 510).");
    }
}

// The case-sensitive and h-aspiré tables may be absent and are then empty, and an unknown key is
// ignored. Pieces are joined without a separator, so o, l, a gives ola.
TEST(KokoroAneLexicon, LoadsOptionalKeysAndJoinsPieces) {
    TemporaryDirectory directory;
    const auto lowerOnly =
        written(directory, "es_lexicon_cache.json", R"({"lower": {"hola": ["o", "l", "a"]}, "x": 1})");
    const KokoroAneLexicon spanish(lowerOnly);
    EXPECT_EQ(spanish.lookup("hola"), "ola");
    EXPECT_EQ(spanish.lookup("HOLA"), "ola");
    EXPECT_TRUE(spanish.caseSensitive().empty());
    EXPECT_TRUE(spanish.hAspireWords().empty());

    const auto full = written(directory, "fr_lexicon_cache.json", R"({
        "lower": {"paris": ["p", "a", "ʁ", "i"], "\u00e9t\u00e9": ["ete"], "hache": ["aʃ"]},
        "caseSensitive": {"Paris": ["paʁi"]},
        "hAspire": ["hache", "haut"]})");
    const KokoroAneLexicon french(full);
    EXPECT_EQ(french.lookup("Paris"), "paʁi");
    EXPECT_EQ(french.lookup("paris"), "paʁi");
    // PARIS has no case-sensitive entry, so it is found in lower case as paris, whose four pieces
    // join to the same paʁi.
    EXPECT_EQ(french.lookup("PARIS"), "paʁi");
    // Decomposed and capitalised spellings reach the composed lower-case key.
    EXPECT_EQ(french.lookup("e\u0301te\u0301"), "ete");
    EXPECT_EQ(french.lookup("E\u0301T\u00c9"), "ete");
    EXPECT_FALSE(french.lookup("inconnu"));
    EXPECT_EQ(french.hAspireWords(), (std::unordered_set<std::string>{"hache", "haut"}));
    EXPECT_FALSE(KokoroAneLexicon::empty().lookup("paris"));
}

TEST(KokoroAneLexicon, KeysStoredDecomposedAreFoundComposed) {
    TemporaryDirectory directory;
    // The doubled backslashes leave the escapes to the JSON parser, so the stored key really is e
    // plus U+0301.
    const auto file = written(directory, "fr.json", "{\"lower\": {\"e\\u0301te\\u0301\": [\"ete\"]}}");
    EXPECT_EQ(KokoroAneLexicon(file).lookup("\u00e9t\u00e9"), "ete");
}

// A missing lower table, broken JSON and wrongly typed values share one error kind, and the
// message carries the bare file name rather than the full path.
TEST(KokoroAneLexicon, FailuresNameTheFile) {
    TemporaryDirectory directory;
    const std::vector<std::pair<std::string, std::string>> cases{
        {"no_lower.json", R"({"caseSensitive": {}})"},
        {"not_json.json", "{"},
        {"wrong_type.json", R"({"lower": {"a": "b"}})"},
        {"wrong_piece.json", R"({"lower": {"a": [1]}})"},
        {"wrong_aspire.json", R"({"lower": {}, "hAspire": "h"})"},
        {"array.json", "[]"},
    };
    for (const auto &[name, text] : cases) {
        const auto file = written(directory, name, text);
        try {
            KokoroAneLexicon lexicon(file);
            // Records the failure and goes on with the next file, where FAIL would leave the whole
            // test.
            ADD_FAILURE() << name << " loaded";
        } catch (const KokoroAneError &error) {
            EXPECT_EQ(error.kind(), KokoroAneErrorCode::inputProcessingFailed);
            EXPECT_EQ(std::string(error.what())
                          .rfind("KokoroAne input processing failed: Failed to load lexicon cache " + name + ": ", 0),
                      0u)
                << error.what();
        }
    }
    EXPECT_THROW(KokoroAneLexicon(directory / "absent.json"), KokoroAneError);
}

TEST(KokoroAneVocab, VocabularyAndLexiconRefuseItemsThatAreNoRegularFile) {
    TemporaryDirectory directory;
    // Turns only a KokoroAneError into text; an exception of another type passes through and is
    // not taken for a proper refusal here.
    const auto kokoroFailure = [](const std::function<void()> &call) {
        try {
            call();
        } catch (const KokoroAneError &error) {
            return std::string(error.what());
        }
        return std::string("no failure");
    };
    // A vocabulary that lists no phoneme would make every sentence silence.
    for (const char *headerOnly : {"{}", R"({"ab": 1, "c": "2"})"})
        testing::expectHostileFilesRefused(
            directory.path(), "vocab.json", (4ull << 20) + 1,
            [&](const std::filesystem::path &file) { return kokoroFailure([&] { KokoroAneVocab::load(file); }); },
            testing::allHostileFilesAndHeaderOnly(), R"({"a": 1})", headerOnly);
    // The braces in the call matter: KokoroAneLexicon(file); as a statement would declare a
    // variable named file instead of loading one.
    testing::expectHostileFilesRefused(
        directory.path(), "lexicon.json", (32ull << 20) + 1,
        [&](const std::filesystem::path &file) { return kokoroFailure([&] { KokoroAneLexicon{file}; }); });
    // The text breaks off inside a string, just after a multi-byte letter, and the error must
    // still name the file.
    EXPECT_NE(kokoroFailure([&] {
                  KokoroAneLexicon{written(directory, "cut.json", R"({"lower": {"a": "ə)")};
              }).find("cut.json"),
              std::string::npos);
}

} // namespace
} // namespace sonvale

/*
 * Checks the path from text to token ids, and the loading of the three files it rests on. Encoding
 * cuts out the added tokens, splits the rest into pieces, maps their bytes to characters, merges
 * these by rank and looks up the result, dropping what the vocabulary lacks. The fixture writes
 * small files to a folder of its own and builds tokenizers from them. The byte table and the
 * punctuation clean-up need no files and are tested without it.
 */
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "SafetensorsFixtures.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonvale/TTS/Shared/ByteLevelCharacters.hpp"
#include "platform/core/Error.hpp"
#include "platform/core/JsonReader.hpp"
#include "support/HostileFiles.hpp"
#include "support/TemporaryDirectory.hpp"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sonvale {
namespace {
namespace chatterbox_nano_tokenizer_test {

using Ids = std::vector<std::int64_t>;
using nlohmann::json;

// Byte characters: U+0120 is the space, "Ã©" the two bytes of "é".
constexpr const char *kMerges = "#version: 0.2\n"
                                "H e\nHe l\nHel l\nHell o\n"
                                "\u0120 w\n\u0120w o\n\u0120wo r\n\u0120wor l\n\u0120worl d\n"
                                "d o\ndo n\n' t\n2 0\n20 2\n202 4\n\u0120 \u0120\n\u00C3 \u00A9\n";

// The values only need to differ, but the highest of each table matters: the validation test sets
// its row limits around 21 and 51.
constexpr std::int64_t kHello = 10, kSpaceWorld = 11, kDon = 12, kApostropheT = 13, kYear = 14, kTwoSpaces = 15,
                       kSpace = 16, kX = 17, kZ = 18, kEAcute = 19, kA = 20, kB = 21, kZz = 50, kZzz = 51;

// "Hel" and "q" are left out on purpose of this table, since the encoding test needs symbols
// without an id.
json vocabJson() {
    return {{"Hello", kHello}, {"\u0120world", kSpaceWorld}, {"don", kDon},      {"'t", kApostropheT},
            {"2024", kYear},   {"\u0120\u0120", kTwoSpaces}, {"\u0120", kSpace}, {"x", kX},
            {"z", kZ},         {"\u00C3\u00A9", kEAcute},    {"a", kA},          {"b", kB}};
}

json addedJson() {
    return {{"zz", kZz}, {"zzz", kZzz}};
}

class ChatterboxNanoTokenizerTest : public ::testing::Test {
protected:
    // A second call with the same name replaces the contents, so a tokenizer has to be built
    // before the next set of files is written.
    std::filesystem::path file(const std::string &name, const std::string &contents) {
        testing::writeBytes(folder / name, contents);
        return folder / name;
    }
    ChatterboxNanoTokenizer make(const json &vocab = vocabJson(), const std::string &merges = kMerges,
                                 const json &added = addedJson()) {
        return ChatterboxNanoTokenizer(file("vocab.json", vocab.dump()), file("merges.txt", merges),
                                       file("added_tokens.json", added.dump()));
    }
    // Gives the error's payload, or an empty string when the files load. Only ChatterboxError is
    // caught; a JSON syntax error passes through to the caller, and the check for it below relies
    // on that.
    std::string loadFailure(const std::string &vocab, const std::string &added) {
        try {
            ChatterboxNanoTokenizer(file("vocab.json", vocab), file("merges.txt", kMerges),
                                    file("added_tokens.json", added));
        } catch (const ChatterboxError &error) {
            return error.payload();
        }
        return "";
    }
    testing::TemporaryDirectory folder;
};

TEST(ChatterboxNanoByteCharactersTest, PrintableBytesStandForThemselvesAndTheRestCountUpFrom256) {
    const auto &table = ByteLevelCharacters::table();
    // The cases sit on the edges of the printable ranges. Bytes 0 to 32 take U+0100 to U+0120, so
    // 127 is next with U+0121; 128 to 160 follow up to U+0142, and 173 takes U+0143.
    const std::vector<std::pair<int, std::string>> cases{
        {0, "\u0100"},   {10, "\u010A"},  {32, "\u0120"},  {33, "!"},       {126, "~"},      {127, "\u0121"},
        {160, "\u0142"}, {161, "\u00A1"}, {172, "\u00AC"}, {173, "\u0143"}, {174, "\u00AE"}, {255, "\u00FF"},
    };
    for (const auto &[byte, character] : cases)
        EXPECT_EQ(table[static_cast<std::size_t>(byte)], character) << byte;
    // The map works on UTF-8 bytes, not characters, so one "é" gives two entries.
    EXPECT_EQ(ByteLevelCharacters::map("a \u00E9"), (std::vector<std::string>{"a", "\u0120", "\u00C3", "\u00A9"}));
}

TEST_F(ChatterboxNanoTokenizerTest, SplitsMapsBytesAndMergesByRank) {
    const auto tokenizer = make();
    // In "x   Hello" the first two spaces merge into one symbol. The third leads the word, but no
    // merge joins it to "H", so it keeps its own id before "Hello".
    const std::vector<std::pair<std::string, Ids>> cases{
        {"Hello world", {kHello, kSpaceWorld}}, // the space leads the second piece
        {"don't", {kDon, kApostropheT}},
        {"2024", {kYear}},
        {"x   Hello", {kX, kTwoSpaces, kSpace, kHello}}, // the last space of the run joins the word
        {"\u00E9", {kEAcute}},
        {"azzb", {kA, kZz, kB}},        // added tokens are cut out inside words
        {"azzzzb", {kA, kZzz, kZ, kB}}, // longest first
        {"Hel", {}},                    // merges to a symbol missing from the vocabulary: no id
        {"xqx", {kX, kX}},              // the unknown "q" alone is dropped
        {"", {}},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(tokenizer.encode(input), expected) << input;
}

TEST_F(ChatterboxNanoTokenizerTest, MergeLinesAreKeptWholeAndRankedAfterSkippedLines) {
    // The version line, the blank line and "#c d" take no rank, so "a b" is 0, "b  c" 1 and the
    // second "a b" 2. The later rank replaces the earlier one, and the double space stays in the
    // key.
    const auto tokenizer = make(vocabJson(), "#version: 0.2\n\na b\n#c d\nb  c\na b\n");
    EXPECT_EQ(tokenizer.mergeRanks(), (BpeRankMerger::Ranks{{"a b", 2}, {"b  c", 1}}));
    EXPECT_EQ(make().mergeRanks().at("H e"), 0);
}

TEST_F(ChatterboxNanoTokenizerTest, AddedTokensAreSortedLongestFirstKeepingFileOrder) {
    // The json object sorts its keys, so the file lists a, b, ccc, dd whatever the order here. "a"
    // before "b" in the result is thus the file's order, kept among tokens of equal length.
    const auto tokenizer = make(vocabJson(), kMerges, json{{"b", 1}, {"ccc", 2}, {"a", 3}, {"dd", 4}});
    std::vector<std::string> order;
    for (const auto &token : tokenizer.addedTokens())
        order.push_back(token.content);
    EXPECT_EQ(order, (std::vector<std::string>{"ccc", "dd", "a", "b"}));
}

TEST_F(ChatterboxNanoTokenizerTest, FileDefectsAreReported) {
    // Each entry is the vocabulary, the added tokens and the expected payload, empty if the files
    // load. 5.0 passes because its value is whole, while 5.5 and the string "5" do not.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"[]", "{}", "vocab.json: not an object"},
        {R"({"a": "5"})", "{}", "vocab.json: non-integer id for 'a'"},
        {R"({"a": 5.5})", "{}", "vocab.json: non-integer id for 'a'"},
        {R"({"a": 5.0})", "{}", ""},
        {R"({"a": 5})", "3", "added_tokens.json: not an object"},
        {R"({"a": 5})", R"({"<x>": null})", "added_tokens.json: non-integer id for '<x>'"},
        {R"({"a": 5})", "{}", ""},
        // A vocabulary without entries would make every text a run of unknown ids.
        {"{}", "{}", "vocab.json: no entries"},
        {" \n", "{}", "vocab.json is empty"},
        {R"({"a": 5})", "", "added_tokens.json is empty"},
    };
    for (const auto &[vocab, added, failure] : cases)
        EXPECT_EQ(loadFailure(vocab, added), failure) << vocab << " " << added;
    // The size passed is one byte over 32 MiB. The callback returns the error text, or "no error"
    // if the load went through.
    testing::expectHostileFilesRefused(folder.path(), "vocab.json", (32u << 20) + 1, [&](const auto &vocab) {
        try {
            ChatterboxNanoTokenizer(vocab, file("merges.txt", kMerges), file("added_tokens.json", "{}"));
        } catch (const std::exception &error) {
            return std::string(error.what());
        }
        return std::string("no error");
    });
    EXPECT_THAT([&] { loadFailure("{", "{}"); }, ::testing::ThrowsMessage<::platform::JsonReadError>(
                                                     ::testing::StartsWith("vocab.json is not valid JSON: ")));
    // The bytes FF and FE never occur in UTF-8, so the merges file cannot be read as text.
    EXPECT_THROW(make(vocabJson(), "a b\n\xff\xfe\n"), platform::Error);
    EXPECT_THROW(ChatterboxNanoTokenizer(folder / "absent.json", folder / "m", folder / "a"), platform::Error);
}

TEST_F(ChatterboxNanoTokenizerTest, ValidateChecksVocabularyThenAddedTokens) {
    const auto tokenizer = make();
    const auto failure = [&](std::int64_t rows) {
        try {
            tokenizer.validate(rows);
        } catch (const ChatterboxError &error) {
            return error.payload();
        }
        return std::string();
    };
    // The highest id is 51, so 52 rows are just enough and 51 rows are one short.
    EXPECT_EQ(failure(52), "");
    EXPECT_EQ(failure(51), "added-token id 51 for 'zzz' outside 0..<51");
    // With 21 rows both tables hold ids that are too high, and the vocabulary is the one reported.
    EXPECT_EQ(failure(21), "vocab id 21 for 'b' outside 0..<21");
    auto negative = vocabJson();
    // 100 rows are plenty for the other ids, so only the lower bound can fail here.
    negative["a"] = -1;
    EXPECT_THROW(make(negative).validate(100), ChatterboxError);
}

TEST(ChatterboxNanoPuncNormTest, NormalisesAsTheModelWasTrained) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "You need to add some text for me to talk."},
        {"   ", "You need to add some text for me to talk."}, // a blank text is an empty one
        {"hello world", "Hello world."},
        {"wait...", "Wait..."},
        {"a;b", "A;b."},
        {"Stop\u2014now", "Stop-now."},
        {"x\u2013y", "X-y."},
        {"a\u2026b", "A, b."},
        {"time: now", "Time, now."},
        {"one , two", "One, two."},
        {"say \u201Chi\u201D and \u2018yo\u2019", "Say \"hi\" and 'yo'."},
        {"  spaced\n\tout  ", "spaced out."}, // the first character is a space, so nothing is capitalised
        {"ok!", "Ok!"},
        {"really?", "Really?"},
        {"and then,", "And then,"},
        {"trailing\u2026", "Trailing,"},
        {"fin\uFF01", "Fin\uFF01."}, // only the five ASCII marks close a sentence
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(ChatterboxNanoTokenizer::puncNorm(input), expected) << input;
}

} // namespace chatterbox_nano_tokenizer_test
} // namespace
} // namespace sonvale

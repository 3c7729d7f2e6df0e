/*
 * Exercises loading a tokenizer from JSON, encoding text to ids, checking ids against a table's
 * row count, and normalising punctuation. The fixture tests build a JSON document, often
 * tokenizerJson() with one part altered, write it to a temporary folder and construct
 * ChatterboxTokenizer from that path. Failures are mostly compared by their exact text, so
 * rewording a message breaks these tests. puncNorm is static and needs no file, so its cases stand
 * outside the fixture.
 */
#include "Sonvale/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "SafetensorsFixtures.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "platform/core/JsonReader.hpp"
#include "support/HostileFiles.hpp"
#include "support/TemporaryDirectory.hpp"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sonvale {
namespace {

using Ids = std::vector<std::int64_t>;
using nlohmann::json;

// Ids shared by the fixture vocabulary and the expected sequences. kUnk matters beyond the
// vocabulary: 1 is also what unkId() gives when a file has no [UNK] entry.
constexpr std::int64_t kUnk = 1, kSpace = 2, kEn = 3, kHello = 14, kWorld = 17, kOpenE = 20, kAcuteE = 30, kX = 31,
                       kY = 32, kD = 10;

// A merge's position in the list is its rank, and the lowest rank is applied first. "hello" goes
// from h e l l o to he l l o (rank 0), he ll o (1), hell o (2) and hello (3), which is id 14.
// "world" joins "l d" at rank 6 before "wor ld" at 7, which gives 17. The added tokens stand out
// of length order, which the sorting test relies on.
json tokenizerJson() {
    return {
        {"model",
         {{"vocab",
           {{"[UNK]", kUnk},
            {"[SPACE]", kSpace},
            {"[en]", kEn},
            {"h", 4},
            {"e", 5},
            {"l", 6},
            {"o", 7},
            {"w", 8},
            {"r", 9},
            {"d", kD},
            {"he", 11},
            {"ll", 12},
            {"hell", 13},
            {"hello", kHello},
            {"wo", 15},
            {"wor", 16},
            {"world", kWorld},
            {"ld", 18},
            {"e\u0301", kAcuteE},
            {"x", kX},
            {"y", kY},
            {".", 33},
            {"[", 34}}},
          {"merges", {"h e", "l l", "he ll", "hell o", "w o", "wo r", "l d", "wor ld", "e \u0301"}}}},
        {"added_tokens",
         {{{"content", "[e"}, {"id", kOpenE}},
          {{"content", "[SPACE]"}, {"id", kSpace}, {"special", true}},
          {{"content", "ll"}, {"id", 40}},
          {{"content", "[en]"}, {"id", kEn}}}},
    };
}

class ChatterboxTokenizerTest : public ::testing::Test {
protected:
    // Both writers use the one name tokenizer.json, so a second document in the same test replaces
    // the first.
    std::filesystem::path write(const json &document) { return writeText(document.dump()); }
    std::filesystem::path writeText(const std::string &text) {
        const auto file = folder / "tokenizer.json";
        testing::writeBytes(file, text);
        return file;
    }
    // Gives the payload of the ChatterboxError, or an empty string when the document loads. Other
    // exception types pass through and fail the test, so JSON syntax errors and missing files are
    // checked without this helper.
    std::string loadFailure(const json &document) {
        try {
            ChatterboxTokenizer{write(document)};
        } catch (const ChatterboxError &error) {
            return error.payload();
        }
        return "";
    }
    testing::TemporaryDirectory folder;
};

TEST_F(ChatterboxTokenizerTest, EncodesTaggedLowerCasedDecomposedText) {
    const ChatterboxTokenizer tokenizer(write(tokenizerJson()));
    struct Case {
        const char *text;
        Ids expected;
    };
    // Expected ids begin with the language tag, so even empty text gives {kEn}. A newline or tab
    // yields no id, while two spaces yield two kSpace.
    const std::vector<Case> cases{
        // "[en]" beats the shorter "[e"; "ll" is never cut out because it does not begin with "[".
        {"Hello world", {kEn, kHello, kSpace, kWorld}},
        {"x  y", {kEn, kX, kSpace, kSpace, kY}},
        {"x\ny\tx", {kEn, kX, kY, kX}},
        {"\u00E9", {kEn, kAcuteE}}, // reaches merging as "e" + U+0301
        {"\u00C9", {kEn, kAcuteE}},
        {"x[ey", {kEn, kX, kOpenE, kY}},
        {"dx", {kEn, kD, kX}},
        {"dq", {kEn, kD, kUnk}},                    // no ranked pair: single scalars, unknown ones as [UNK]
        {"x.% y", {kEn, kX, 33, kUnk, kSpace, kY}}, // ".%" is one punctuation run with no merge
        {"", {kEn}},
    };
    // The language is passed in upper case and still has to select "[en]".
    for (const auto &c : cases)
        EXPECT_EQ(tokenizer.encode(c.text, "EN"), c.expected) << c.text;
    // A caller's "[SPACE]" is lower-cased first and is not the added token.
    const auto typed = tokenizer.encode("x[SPACE]y", "en");
    EXPECT_EQ(std::count(typed.begin(), typed.end(), kSpace), 0);
    EXPECT_EQ(typed.front(), kEn);
}

TEST_F(ChatterboxTokenizerTest, AddedTokensAreSortedLongestFirstKeepingFileOrder) {
    auto document = tokenizerJson();
    document["added_tokens"].push_back({{"content", "[ab"}, {"id", 41}});
    const ChatterboxTokenizer tokenizer(write(document));
    std::vector<std::string> order;
    for (const auto &token : tokenizer.addedTokens())
        order.push_back(token.content);
    // The lengths are 7, 4, 3, 2 and 2; "[e" stays ahead of "ll" because it comes first in the
    // file.
    EXPECT_EQ(order, (std::vector<std::string>{"[SPACE]", "[en]", "[ab", "[e", "ll"}));
}

TEST_F(ChatterboxTokenizerTest, EmptyAddedTokenNeverMatches) {
    auto document = tokenizerJson();
    document["added_tokens"].push_back({{"content", ""}, {"id", 42}});
    const ChatterboxTokenizer tokenizer(write(document));
    // An empty string matches at any position without consuming text. Here "[" has to fall through
    // to its own vocabulary id 34, and 42 must not appear.
    EXPECT_EQ(tokenizer.encode("x[y", "en"), (Ids{kEn, kX, 34, kY}));
}

TEST_F(ChatterboxTokenizerTest, MergeListFormsAndRepeatedKeys) {
    auto document = tokenizerJson();
    // A rank is the index in this list, counting the unusable items. The pair ["b", "c"] becomes
    // "b c" at 1, the number 7 and the one-element array add nothing, and the second "a b" at 3
    // replaces the first at 0.
    document["model"]["merges"] = json::array({"a b", json::array({"b", "c"}), 7, "a b", json::array({"x"})});
    document["model"]["vocab"].erase("[UNK]");
    const ChatterboxTokenizer tokenizer(write(document));
    EXPECT_EQ(tokenizer.mergeRanks(), (BpeRankMerger::Ranks{{"a b", 3}, {"b c", 1}}));
    // With [UNK] erased from the vocabulary, the unknown id falls back to 1.
    EXPECT_EQ(tokenizer.unkId(), 1);
}

TEST_F(ChatterboxTokenizerTest, FileDefectsAreReported) {
    auto nonInteger = tokenizerJson();
    nonInteger["model"]["vocab"]["q"] = "5";
    auto fractional = tokenizerJson();
    fractional["model"]["vocab"]["q"] = 5.5;
    // 5.0 is read back as a floating-point number but has no fractional part, so it is accepted
    // where 5.5 is not.
    auto integral = tokenizerJson();
    integral["model"]["vocab"]["q"] = 5.0;
    auto noId = tokenizerJson();
    noId["added_tokens"].push_back({{"content", "[z]"}});
    auto stringContent = tokenizerJson();
    stringContent["added_tokens"].push_back({{"content", 3}, {"id", 3}});
    auto notObjects = tokenizerJson();
    notObjects["added_tokens"] = json::array({"[x]"});
    // The second value is the expected payload, "" for a document that must load.
    const std::vector<std::pair<json, std::string>> cases{
        {json{{"vocab", json::object()}}, "tokenizer json missing model.vocab"},
        {json{{"model", {{"vocab", json::array()}}}}, "tokenizer json missing model.vocab"},
        {json::array(), "tokenizer json missing model.vocab"},
        {nonInteger, "tokenizer json: non-integer id for vocab entry 'q'"},
        {fractional, "tokenizer json: non-integer id for vocab entry 'q'"},
        {integral, ""},
        {noId, "tokenizer json: malformed added_tokens entry"},
        {stringContent, "tokenizer json: malformed added_tokens entry"},
        {notObjects, ""}, // not a list of objects: no added tokens
        // A vocabulary without entries would make every text a run of unknown ids.
        {json{{"model", {{"vocab", json::object()}, {"merges", json::array()}}}},
         "tokenizer json model.vocab has no entries"},
    };
    for (const auto &[document, failure] : cases)
        EXPECT_EQ(loadFailure(document), failure) << document.dump().substr(0, 80);
    testing::expectHostileFilesRefused(folder.path(), "tokenizer.json", (32u << 20) + 1, [](const auto &file) {
        try {
            ChatterboxTokenizer{file};
        } catch (const std::exception &error) {
            return std::string(error.what());
        }
        return std::string("no error");
    });
    // Cut short (a transfer that ended early), the file is named with the parser's reason.
    EXPECT_THAT([&] { ChatterboxTokenizer{writeText("{\"model\":")}; },
                ::testing::ThrowsMessage<::platform::JsonReadError>(
                    ::testing::StartsWith("tokenizer.json is not valid JSON: ")));
    EXPECT_THROW(ChatterboxTokenizer{folder / "absent.json"}, platform::Error);
}

TEST_F(ChatterboxTokenizerTest, ValidateChecksEveryIdAgainstTheTableRows) {
    const ChatterboxTokenizer tokenizer(write(tokenizerJson()));
    EXPECT_NO_THROW(tokenizer.validate(41)); // largest id 40, plus one
    // validate reports only by throwing, so an empty string here means that it passed.
    const auto failure = [](const ChatterboxTokenizer &t, std::int64_t rows) {
        try {
            t.validate(rows);
        } catch (const ChatterboxError &error) {
            return error.payload();
        }
        return std::string();
    };
    // With 40 rows the vocabulary fits, its largest id being 34, so the added token is named. With
    // 34 rows both '[' at 34 and 'll' at 40 are outside, and the vocabulary entry is the one
    // reported.
    EXPECT_EQ(failure(tokenizer, 40), "tokenizer added-token id 40 for 'll' outside 0..<40");
    EXPECT_EQ(failure(tokenizer, 34), "tokenizer vocab id 34 for '[' outside 0..<34");

    auto negativeUnk = tokenizerJson();
    negativeUnk["model"]["vocab"]["[UNK]"] = -1;
    EXPECT_EQ(failure(ChatterboxTokenizer(write(negativeUnk)), 100),
              "tokenizer vocab id -1 for '[UNK]' outside 0..<100");
    // The fallback unknown id is checked even though no entry carries it: one row covers "a" at 0
    // but not id 1, and two rows cover both.
    auto noUnk = json{{"model", {{"vocab", {{"a", 0}}}}}};
    EXPECT_EQ(failure(ChatterboxTokenizer(write(noUnk)), 1), "tokenizer [UNK] id 1 out of range");
    EXPECT_EQ(failure(ChatterboxTokenizer(write(noUnk)), 2), "");
}

TEST(ChatterboxPuncNormTest, NormalisesAsTheModelWasTrained) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "You need to add some text for me to talk."},
        {"   ", "."},
        {"hello world", "Hello world."},
        {"wait...what", "Wait, what."},
        {"wait... what", "Wait,  what."},
        {"a ; b", "A,  b."},
        {"x \u2014 y", "X - y."},
        {"x - y", "X, y."},
        {"Is it?", "Is it?"},
        {"\u7D42\u308F\u308A\u3002", "\u7D42\u308F\u308A\u3002"},
        {"time: now", "Time, now."},
        {"a\u2026b", "A, b."},
        {"x\u2013y", "X-y."},
        {"say \u201Chi\u201D and \u2018yo\u2019", "Say \"hi\" and 'yo'."},
        {"one ,two", "One,two."},
        {"  spaced\n\tout  ", "spaced out."}, // the first character is a space, so nothing is capitalised
        {"\u00E9t\u00E9", "\u00C9t\u00E9."},
        {"ok!", "Ok!"},
        {"fin\uFF01", "Fin\uFF01"},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(ChatterboxTokenizer::puncNorm(input), expected) << input;
}

} // namespace
} // namespace sonvale

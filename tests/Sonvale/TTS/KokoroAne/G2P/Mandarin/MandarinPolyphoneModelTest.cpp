/*
 * Checks the parts that choose a reading for a Chinese character with several pronunciations. A
 * catalogue lists the candidate readings of each character, a tokenizer turns the characters into
 * ids, and the g2pW model runs once for each target and returns one logit per catalogue label. The
 * tests follow that order, and the model is replaced by a scripted one that returns fixed logits
 * and records its calls. Label numbers tie the parts together: a candidate's number is its index
 * into the logits.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

#include "support/HostileFiles.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace sonvale {
namespace {
namespace mandarin_polyphone_model_test {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testing::ScriptedModel;
using Tokenizer = MandarinBertTokenizer;

// Gives the message of a failed parse, or a marker that matches no message when the text is
// accepted.
std::string catalogError(std::string_view text) {
    try {
        MandarinPolyphoneCatalog catalog(text);
    } catch (const MandarinPolyphoneCatalog::LoadError &error) {
        return error.what();
    }
    return "(parsed)";
}

TEST(MandarinPolyphoneCatalog, ParsesLinesIntoSortedLabelsAndFileOrderCandidates) {
    const std::string text = "  # a comment after blanks\n"
                             "重\tㄓㄨㄥˋ\n"
                             "重 \t  ㄓㄨㄥ\n"
                             "\n"
                             "重\tㄓㄨㄥˋ\n"
                             "长 ㄔㄤˊ  \n";
    // Comments, blank lines, runs of tabs and spaces, and trailing blanks are all skipped, and the
    // repeated line for 重 adds no second candidate.
    const MandarinPolyphoneCatalog catalog(text);
    EXPECT_EQ(catalog.chars(), (std::vector<std::string>{"重", "长"}));
    // ㄓㄨㄥ sorts before ㄓㄨㄥˋ, and ㄔ (U+3114) after ㄓ (U+3113).
    EXPECT_EQ(catalog.labels(), (std::vector<std::string>{"ㄓㄨㄥ", "ㄓㄨㄥˋ", "ㄔㄤˊ"}));
    ASSERT_NE(catalog.candidates("重"), nullptr);
    // Candidates hold label numbers in the order of the file: ㄓㄨㄥˋ comes first and has label 1,
    // then ㄓㄨㄥ with label 0. The order matters because the first candidate wins a tie.
    EXPECT_EQ(*catalog.candidates("重"), (std::vector<int>{1, 0}));
    EXPECT_EQ(*catalog.candidates("长"), (std::vector<int>{2}));
    EXPECT_EQ(catalog.candidates("行"), nullptr);
    EXPECT_EQ(catalog.charIndex().at("长"), 1);
    EXPECT_EQ(catalog.bopomofo(2), std::optional<std::string>("ㄔㄤˊ"));
    EXPECT_EQ(catalog.bopomofoDigitForm(2), std::optional<std::string>("ㄔㄤ2"));
    // There are three labels, 0 to 2, so 3 and -1 lie just outside on either side and give no
    // value.
    EXPECT_EQ(catalog.bopomofo(3), std::nullopt);
    EXPECT_EQ(catalog.bopomofo(-1), std::nullopt);

    // The same text with Windows line ends must give the same tables; a carriage return left on a
    // reading would create a different label.
    std::string crlf;
    for (const char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const MandarinPolyphoneCatalog fromCrlf(crlf);
    EXPECT_EQ(fromCrlf.labels(), catalog.labels());
    EXPECT_EQ(fromCrlf.candidatesByChar(), catalog.candidatesByChar());
    EXPECT_TRUE(MandarinPolyphoneCatalog("# only a comment\r\n").labels().empty());
}

TEST(MandarinPolyphoneCatalog, MalformedLinesFailWithTheirMessage) {
    // The sound first line does not prevent the failure, and the offending line is quoted without
    // its outer blanks.
    EXPECT_EQ(catalogError("重\tㄓㄨㄥˋ\n  重ㄓㄨㄥˋ  \n"),
              "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '重ㄓㄨㄥˋ'");
    EXPECT_EQ(catalogError("重庆 ㄔㄨㄥˊ"),
              "POLYPHONIC_CHARS.txt parse error: expected single hanzi in column 1, got '重庆'");
    EXPECT_EQ(catalogError("重\t \t\n"),
              "POLYPHONIC_CHARS.txt parse error: expected '<hanzi><sep><bopomofo>', got '重'");
    EXPECT_EQ(catalogError("重\t\u3000\tx"), "(parsed)");
}

// A catalogue that lists nothing would throw away every prediction of the model.
TEST(MandarinPolyphoneCatalog, LoadRefusesHostileFilesAndCataloguesWithoutCharacters) {
    const testing::TemporaryDirectory folder;
    // Blank lines and comments are legal text, and the constructor takes a comment-only catalogue,
    // as shown above; the refusal of an empty result comes from load.
    for (const char *headerOnly : {"\n \r\n", "# only a comment\n"})
        testing::expectHostileFilesRefused(
            folder.path(), "POLYPHONIC_CHARS.txt", (4u << 20) + 1,
            [](const fs::path &file) {
                try {
                    MandarinPolyphoneCatalog::load(file);
                } catch (const std::exception &error) {
                    return std::string(error.what());
                }
                return std::string("(loaded)");
            },
            testing::allHostileFilesAndHeaderOnly(), "重\tㄓㄨㄥˋ\n", headerOnly);
}

// The tone is taken from the final mark: ˊ is 2, ˇ is 3, ˋ is 4 and ˙ is 5, and a reading that
// ends in no mark gets 1. In ˙ㄇㄚ the dot comes first and therefore stays, with 1 appended. An
// empty reading stays empty.
TEST(MandarinPolyphoneCatalog, ToneDigitFormLooksAtTheLastCharacterOnly) {
    const std::pair<std::string, std::string> cases[] = {{"ㄏㄠˇ", "ㄏㄠ3"},     {"ㄇㄚ", "ㄇㄚ1"},  {"ㄇㄚ˙", "ㄇㄚ5"},
                                                         {"ㄓㄨㄥˋ", "ㄓㄨㄥ4"}, {"ㄔㄤˊ", "ㄔㄤ2"}, {"", ""},
                                                         {"˙ㄇㄚ", "˙ㄇㄚ1"}};
    for (const auto &[reading, expected] : cases)
        EXPECT_EQ(MandarinPolyphoneCatalog::toneDigitForm(reading), expected) << reading;
}

void writeText(const fs::path &file, const std::string &text) {
    // Binary mode keeps "\n" and "\r\n" exactly as given on each platform. The stream is a
    // temporary, closed at the end of the statement, so the text is on disk before a test loads
    // it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Only LoadError is turned into text; a failure to read the file passes through, as the test of an
// absent file needs.
std::string loadError(const fs::path &file) {
    try {
        Tokenizer::load(file);
    } catch (const Tokenizer::LoadError &error) {
        return error.what();
    }
    return "(loaded)";
}

TEST(MandarinBertTokenizer, ReadsLineNumbersAsIdsWhateverTheLineEnds) {
    const testing::TemporaryDirectory folder;
    writeText(folder / "lf.txt", "[PAD]\n[UNK]\n\n[CLS]\n[SEP]\n重\n[UNK]\n");
    // The last line ends in a lone carriage return, which must not become part of the token.
    writeText(folder / "crlf.txt", "[PAD]\r\n[UNK]\r\n\r\n[CLS]\r\n[SEP]\r\n重\r\n[UNK]\r");
    for (const char *name : {"lf.txt", "crlf.txt"}) {
        const auto tokenizer = Tokenizer::load(folder / name);
        EXPECT_EQ(tokenizer.vocab().size(), 6u) << name; // the empty line is a token, the trailing break none
        EXPECT_EQ(tokenizer.vocab().at(""), 2) << name;
        EXPECT_EQ(tokenizer.padId(), 0) << name;
        EXPECT_EQ(tokenizer.clsId(), 3) << name;
        EXPECT_EQ(tokenizer.sepId(), 4) << name;
        EXPECT_EQ(tokenizer.unkId(), 6) << name; // the later line wins
        EXPECT_EQ(tokenizer.vocab().at("重"), 5) << name;
    }
}

TEST(MandarinBertTokenizer, RefusesEmptyFilesAndMissingSpecialTokensInOrder) {
    const testing::TemporaryDirectory folder;
    writeText(folder / "empty.txt", "");
    // Both [PAD] and [UNK] are absent, and the message names [PAD], the first one looked for.
    writeText(folder / "nopad.txt", "[CLS]\n[SEP]\n");
    EXPECT_EQ(loadError(folder / "empty.txt"), "BERT vocab at " + (folder / "empty.txt").string() + " is empty");
    EXPECT_EQ(loadError(folder / "nopad.txt"), "BERT vocab is missing required special token '[PAD]'");
    EXPECT_THROW(Tokenizer::load(folder / "absent.txt"), std::exception);
    testing::expectHostileFilesRefused(folder.path(), "vocab.txt", (8u << 20) + 1, [](const fs::path &file) {
        try {
            Tokenizer::load(file);
        } catch (const std::exception &error) {
            return std::string(error.what());
        }
        return std::string("(loaded)");
    });
}

// Small enough to check ids by hand; characters outside it, such as "a", fall back to id 1.
Tokenizer fixtureTokenizer() {
    return Tokenizer({{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}, {"重", 4}, {"长", 5}, {"行", 6}});
}

TEST(MandarinBertTokenizer, EncodesCharactersBetweenBoundariesAndPads) {
    // The ids read [CLS] 2, 行 6, unknown 1, 长 5, [SEP] 3, then three pads to reach the length of
    // 8. The mask is 1 for the five real tokens, and each character's token position is its index
    // plus one, because [CLS] comes first.
    const auto encoded = fixtureTokenizer().encode({"行", "a", "长"}, 8);
    EXPECT_EQ(encoded.inputIds, (std::vector<std::int32_t>{2, 6, 1, 5, 3, 0, 0, 0}));
    EXPECT_EQ(encoded.attentionMask, (std::vector<std::int32_t>{1, 1, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(encoded.tokenTypeIds, std::vector<std::int32_t>(8, 0));
    EXPECT_EQ(encoded.tokenPositionForChar, (std::vector<std::int32_t>{1, 2, 3}));

    // Without a length argument the sequence has 512 places. Two go to [CLS] and [SEP], so 510
    // characters fill it exactly with no padding, and of 600 characters only the first 510 get a
    // position.
    const auto full = fixtureTokenizer().encode(std::vector<std::string>(510, "重"));
    ASSERT_EQ(full.inputIds.size(), 512u);
    EXPECT_EQ(full.inputIds.front(), 2);
    EXPECT_EQ(full.inputIds.back(), 3);
    EXPECT_EQ(full.attentionMask, std::vector<std::int32_t>(512, 1));
    EXPECT_EQ(fixtureTokenizer().encode(std::vector<std::string>(600, "重")).tokenPositionForChar.size(), 510u);
}

// Readings of the fixture catalog: 长 ㄔㄤˊ (label 2) / ㄓㄤˇ (label 0); 重 ㄓㄨㄥˋ (1) / ㄔㄨㄥˊ (3).
MandarinPolyphoneCatalog fixtureCatalog() {
    // Labels are numbered in sorted order, not in file order, so 长 has candidates 2 and then 0.
    // The choice between candidates can thus be tested apart from label order.
    return MandarinPolyphoneCatalog("长 ㄔㄤˊ\n长 ㄓㄤˇ\n重 ㄓㄨㄥˋ\n重 ㄔㄨㄥˊ\n");
}

// One row, with one column for each label, in the element type under test.
MLMultiArray logitsOf(const std::vector<double> &values, MLMultiArrayDataType type) {
    MLMultiArray array({1, static_cast<std::int64_t>(values.size())}, type);
    for (std::size_t index = 0; index < values.size(); ++index)
        array.setValue(static_cast<std::int64_t>(index), values[index]);
    return array;
}

std::shared_ptr<ScriptedModel> logitsModel(std::vector<double> values,
                                           MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    // The lambda owns copies of the values and type, since the model calls it long after this
    // function has returned. It ignores its inputs and gives the same logits each time.
    return std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{},
                                           [values, type](const ScriptedModel::Arrays &, std::size_t) {
                                               return ScriptedModel::Arrays{{"logits", logitsOf(values, type)}};
                                           });
}

TEST(MandarinG2pwModel, DecidesOnlyTargetsTheModelCanSee) {
    // Kept as a shared pointer so that the recorded calls can be read after the model has run.
    auto model = logitsModel({0.0, 0.0, 1.0, 0.0});
    MandarinG2pwModel g2pw(model, fixtureTokenizer(), fixtureCatalog());
    std::vector<std::string> chars(600, "行");
    chars[5] = "长";
    chars[550] = "长";
    chars[7] = "行"; // not in the catalog
    // Only index 5 is decided. Index 550 lies beyond the 510 characters that fit, 7 is a character
    // without candidates, and -1 and 600 are outside the 600 characters. Such targets are left out
    // of the result without an error.
    const auto readings = g2pw.disambiguate(chars, {5, 550, 7, -1, 600});
    EXPECT_EQ(readings, (std::map<int, std::string>{{5, "ㄔㄤˊ"}}));
    const auto calls = model->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].inputs.at("input_ids").shape(), (std::vector<std::int64_t>{1, 512}));
    EXPECT_EQ(calls[0].inputs.at("target_position").shape(), (std::vector<std::int64_t>{1}));
    // Character 5 sits at token 6, one place on, because [CLS] takes token 0.
    EXPECT_EQ(calls[0].at("target_position"), std::vector<float>{6.0F});
    EXPECT_EQ(calls[0].at("input_ids")[511], 3.0F); // [SEP] after the first 510 characters
    EXPECT_EQ(calls[0].at("attention_mask"), std::vector<float>(512, 1.0F));

    // With no targets there is nothing to ask, so the model is not run and the call count stays at
    // 1.
    EXPECT_TRUE(g2pw.disambiguate(chars, {}).empty());
    EXPECT_EQ(model->calls().size(), 1u);
}

// The winner is the candidate with the highest logit, and a later candidate must be strictly
// higher to replace an earlier one. Logits of labels that are not candidates play no part.
TEST(MandarinG2pwModel, ChoosesTheBestCandidateWhateverTheLogitType) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        std::vector<double> logits;
        MLMultiArrayDataType type;
        std::string expected; // for 长 (candidates 2, then 0)
    };
    // In the first row label 0 scores 3.0 against 1.0 for label 2, so the second candidate wins. A
    // NaN on label 2 must not block label 0, though a plain "greater than" against NaN is false.
    // With two logits, label 2 has no value and is passed over.
    const Case cases[] = {
        {"second wins", {3.0, 0.0, 1.0, 0.0}, MLMultiArrayDataType::float32, "ㄓㄤˇ"},
        {"tie keeps the first", {1.0, 0.0, 1.0, 0.0}, MLMultiArrayDataType::float32, "ㄔㄤˊ"},
        {"NaN never wins", {2.0, 0.0, nan, 0.0}, MLMultiArrayDataType::float32, "ㄓㄤˇ"},
        {"NaN first keeps the first", {nan, 0.0, nan, 0.0}, MLMultiArrayDataType::float32, "ㄔㄤˊ"},
        {"index outside the logits", {5.0, 0.0}, MLMultiArrayDataType::float32, "ㄓㄤˇ"},
        {"fp16", {2.5, 0.0, 1.5, 0.0}, MLMultiArrayDataType::float16, "ㄓㄤˇ"},
        {"fp64", {-1.0, 0.0, -0.5, 0.0}, MLMultiArrayDataType::float64, "ㄔㄤˊ"},
        {"int32", {7.0, 0.0, 6.0, 0.0}, MLMultiArrayDataType::int32, "ㄓㄤˇ"},
    };
    for (const auto &testCase : cases) {
        MandarinG2pwModel g2pw(logitsModel(testCase.logits, testCase.type), fixtureTokenizer(), fixtureCatalog());
        EXPECT_EQ(g2pw.disambiguate({"长"}, {0}), (std::map<int, std::string>{{0, testCase.expected}}))
            << testCase.name;
    }
}

TEST(MandarinG2pwModel, MissingLogitsAndFailedRunsEndTheCall) {
    // This model succeeds but returns no arrays at all, so the missing output has to be noticed by
    // the caller.
    auto silent = std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{},
        [](const ScriptedModel::Arrays &, std::size_t) { return ScriptedModel::Arrays{}; });
    MandarinG2pwModel missing(silent, fixtureTokenizer(), fixtureCatalog());
    try {
        missing.disambiguate({"长"}, {0});
        ADD_FAILURE() << "no error";
    } catch (const MandarinG2pwModel::InferenceError &error) {
        EXPECT_STREQ(error.what(), "g2pW model output 'logits' is missing");
    }

    auto failing = logitsModel({0.0, 0.0, 1.0, 0.0});
    // Calls are counted from 0, so this makes the second one fail, the run for 重.
    failing->failCall(1, std::make_exception_ptr(std::runtime_error("runtime down")));
    MandarinG2pwModel g2pw(failing, fixtureTokenizer(), fixtureCatalog());
    // The model's own exception comes through, and the reading already found for the first target
    // is not returned.
    EXPECT_THROW(g2pw.disambiguate({"长", "重", "长"}, {0, 1, 2}), std::runtime_error);
    EXPECT_EQ(failing->calls().size(), 2u); // the third target is never run

    const std::string shape = MandarinG2pwModel::InferenceError::shapeMismatch("x").what();
    EXPECT_EQ(shape, "g2pW shape mismatch: x");
}

} // namespace mandarin_polyphone_model_test
} // namespace
} // namespace sonvale

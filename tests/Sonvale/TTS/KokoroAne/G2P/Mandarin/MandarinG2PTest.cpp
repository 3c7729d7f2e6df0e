/*
 * Checks how Mandarin text becomes phonemes: normalising, cutting into words, punctuation and
 * literals, choosing a reading for each character, and applying tone sandhi. Most converters are
 * built from a small fixture dictionary; the segmentation HMM and the polyphone model are optional
 * and left out by passing null. A ScriptedModel takes the place of the polyphone network, so tests
 * can count its calls, look at their inputs and make one fail. The last test uses the readings of
 * an installed system package and is skipped where that is absent.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"

#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"

#include "support/LogCapture.hpp"
#include "support/MandarinG2PFixtures.hpp"
#include "support/ScriptedModel.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

namespace sonvale {
namespace {
namespace mandarin_g2p_test {

using testing::ScriptedModel;
using Kind = MandarinG2P::SegmentKind;

MandarinPinyinDict fixtureDict() {
    // The fixture tables are written out as bytes and parsed back, so every test that uses this
    // dictionary also goes through both parsers.
    return MandarinPinyinDict(
        MandarinPinyinDict::parsePhrases(testing::pinyinPhrasesBytes(testing::mandarinFixturePhrases())),
        MandarinPinyinDict::parseSingles(testing::pinyinSinglesBytes(testing::mandarinFixtureSingles())));
}

// Expected phonemes come from the bopomofo map, so the cases below state a base and a tone and do
// not pin the map's own symbols. A pair the map cannot encode throws at value().
std::string syllable(const std::string &base, int tone, bool erhua = false) {
    return MandarinBopomofoMap::encode(base, tone, erhua).value();
}

// The "(phonemes) " mark keeps a successful conversion from ever being equal to an expected error
// message.
std::string failureOf(const MandarinG2P &converter, const std::string &text) {
    try {
        return "(phonemes) " + converter.phonemize(text);
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.kind(), KokoroAneErrorCode::inputProcessingFailed);
        return error.what();
    }
}

TEST(MandarinG2P, PhonemizesWordsPunctuationAndLiterals) {
    const MandarinG2P converter(fixtureDict(), nullptr, nullptr);
    // Third-tone sandhi needs neighbours: 你好 reads 2 3, but a space, a line break or a comma
    // between the two leaves both at 3. In 小院儿 the suffix joins the syllable before it and adds
    // none of its own.
    const std::pair<std::string, std::string> cases[] = {
        {"。", "."},
        {"你好", syllable("ni", 2) + syllable("hao", 3)}, // 3-3 reads 2 3
        {"你 好\n你", syllable("ni", 3) + " " + syllable("hao", 3) + " " + syllable("ni", 3)},
        {"\u3000你，好！", syllable("ni", 3) + "," + syllable("hao", 3) + "!"},
        {"「好」", "\u201C" + syllable("hao", 3) + "\u201D"},
        {"AI是", "AI" + syllable("shi", 4)},
        {"#是+-", "#" + syllable("shi", 4) + "+-"},
        {"我あ😀《", syllable("wo", 3) + "あ😀《"},
        {"长沙", syllable("chang", 2) + syllable("sha", 1)},
        {"小院儿", syllable("xiao", 3) + syllable("yuan", 4, true)},
        {"花儿", syllable("hua", 1) + syllable("er", 2)}, // a word whose 儿 is no suffix
    };
    for (const auto &[text, phonemes] : cases)
        EXPECT_EQ(converter.phonemize(text), phonemes) << text;
}

TEST(MandarinG2P, EmptyAndUnspeakableTextsFail) {
    const MandarinG2P converter(fixtureDict(), nullptr, nullptr);
    EXPECT_EQ(failureOf(converter, " \n\t\u3000"), "KokoroAne input processing failed: (empty input)");

    const testing::LogCapture logs;
    // The reading "xyz" has no tone mark and so counts as tone 5, which is why the log names
    // 'xyz5'. Both syllables are dropped, and the empty result is reported as an error rather than
    // returned.
    const MandarinG2P broken(MandarinPinyinDict({}, {{U'我', {"xyz"}}}), MandarinCustomLexicon());
    EXPECT_EQ(failureOf(broken, "我我"),
              "KokoroAne input processing failed: Mandarin G2P produced no phonemes for input '我我'");
    EXPECT_TRUE(logs.contains("Mandarin G2P dropped untranslatable syllable 'xyz5'"));
}

TEST(MandarinG2P, NormalizesPunctuationAndWhitespace) {
    // Both kinds of corner brackets become the same curly quotes, and both ， and 、 become a comma.
    // Each run of white space shrinks to one space, and the ends are trimmed.
    EXPECT_EQ(MandarinG2P::normalizeText("  ，、。！？；：（）／「」『』 \n\t a  b \u3000"),
              ",,.!?;:()/\u201C\u201D\u201C\u201D a b");
    EXPECT_EQ(MandarinG2P::normalizeText(" \n "), "");
}

TEST(MandarinG2P, RecognizesHanCharacters) {
    // One Han character anywhere in the text is enough, as in "a中". U+3400, U+F900, U+20000 and
    // U+30000 each open a block of ideographs outside the basic one; pinyin, bopomofo and kana do
    // not count.
    const std::pair<std::string, bool> cases[] = {{"", false},  {"ni3 hao3", false}, {"ㄋㄧ3", false}, {"かな", false},
                                                  {"〇", true}, {"a中", true},       {"\u3400", true}, {"\uF900", true},
                                                  {"𠀀", true}, {"\U00030000", true}};
    for (const auto &[text, han] : cases)
        EXPECT_EQ(MandarinG2P::looksLikeHanzi(text), han) << text;
}

// A polyphone model over the fixture characters whose logits always favour each character's second reading.
struct SecondReadingModel {
    SecondReadingModel()
        : model(std::make_shared<ScriptedModel>(
              platform::ml::MLModelDescription{},
              [](const ScriptedModel::Arrays &, std::size_t) {
                  platform::ml::MLMultiArray logits({1, 4}, platform::ml::MLMultiArrayDataType::float32);
                  // Labels 0 and 2 score highest. For 行 the choice is between 0 and 1, so ㄏㄤˊ
                  // wins; for 长 it is between 2 and 3, so ㄓㄤˇ wins. Both stand second in the
                  // catalog below.
                  logits.assignFloats(std::vector<float>{1, 0, 1, 0});
                  return ScriptedModel::Arrays{{"logits", logits}};
              })),
          // Labels: ㄏㄤˊ 0, ㄒㄧㄥˊ 1, ㄓㄤˇ 2, ㄔㄤˊ 3.
          g2pw(std::make_shared<MandarinG2pwModel>(
              model, MandarinBertTokenizer({{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}}),
              MandarinPolyphoneCatalog("行 ㄒㄧㄥˊ\n行 ㄏㄤˊ\n长 ㄔㄤˊ\n长 ㄓㄤˇ\n"))) {}
    // Must stay declared before g2pw: members are initialised in this order, and g2pw is built
    // from model. It is kept so that tests can read its calls or make one fail.
    std::shared_ptr<ScriptedModel> model;
    std::shared_ptr<MandarinG2pwModel> g2pw;
};

TEST(MandarinG2P, PolyphonesOutsidePhrasesGoToTheModelOnce) {
    const SecondReadingModel polyphones;
    const MandarinG2P converter(fixtureDict(), nullptr, polyphones.g2pw);
    // 长沙 is a phrase of the dictionary, which settles the reading of 长 without a model run.
    EXPECT_EQ(converter.phonemize("长沙"), syllable("chang", 2) + syllable("sha", 1));
    EXPECT_TRUE(polyphones.model->calls().empty());

    // 行 and 长 read alone take the model's choice verbatim, cutting sandhi: 你 stays third tone before 长.
    EXPECT_EQ(converter.phonemize("行你长好"), "ㄏㄤ2" + syllable("ni", 3) + "ㄓㄤ3" + syllable("hao", 3));
    const auto calls = polyphones.model->calls();
    ASSERT_EQ(calls.size(), 2u);
    // Positions are one higher than in the text because [CLS] comes first: 行 at 0 gives 1, and 长
    // at 2 gives 3.
    EXPECT_EQ(calls[0].at("target_position"), std::vector<float>{1.0F});
    EXPECT_EQ(calls[1].at("target_position"), std::vector<float>{3.0F});
    // 好 is a polyphone of the dictionary but not of the catalog: no run, the first reading.
    EXPECT_EQ(converter.phonemize("好"), syllable("hao", 3));
    EXPECT_EQ(polyphones.model->calls().size(), 2u);
}

TEST(MandarinG2P, FailingOrAbsentModelLeavesTheDictionaryReading) {
    const SecondReadingModel polyphones;
    // Only the first call is set to fail, for a text with two polyphones. The whole text must
    // still come out as it does without a model, with a single message logged.
    polyphones.model->failCall(0, std::make_exception_ptr(std::runtime_error("model crashed")));
    const MandarinG2P withFailingModel(fixtureDict(), nullptr, polyphones.g2pw);
    const MandarinG2P dictionaryOnly(fixtureDict(), nullptr, nullptr);
    const testing::LogCapture logs;
    EXPECT_EQ(withFailingModel.phonemize("行你长"), dictionaryOnly.phonemize("行你长"));
    EXPECT_EQ(logs.messages(),
              std::vector<std::string>{"g2pW disambiguation failed (model crashed) \u2014 falling back to dict pick"});
}

TEST(MandarinG2P, CustomLexiconWinsAndTakesPartInSandhiByItsTokens) {
    MandarinG2P converter(fixtureDict(), nullptr, nullptr);
    // 长沙x competes with the dictionary's own phrase 长沙 and must win. The key "x" is there to show
    // that it is not used: the text "x" would read ke4 if a look-up could start at ASCII.
    converter.setCustomLexicon(MandarinCustomLexicon(MandarinCustomLexicon::TokenTexts{
        {"展", {"zhan3"}}, {"沙", {"@ㄕㄚ1"}}, {"长沙x", {"chang2", "@ㄕㄚ1", "ke4"}}, {"x", {"ke4"}}}));
    const std::pair<std::string, std::string> cases[] = {
        // Pinyin tokens join the neighbours' sandhi; a bopomofo token cuts it and is written as it stands.
        {"你展", syllable("ni", 2) + syllable("zhan", 3)},
        {"你沙", syllable("ni", 3) + "ㄕㄚ1"},
        // A lexicon word leaves no characters behind as context: the lone 儿 after it is no suffix.
        {"你展儿", syllable("ni", 2) + syllable("zhan", 3) + syllable("er", 2)},
        // The run before a match keeps its place; a word can end in ASCII it then consumes.
        {"我你长沙x", syllable("wo", 2) + syllable("ni", 3) + syllable("chang", 2) + "ㄕㄚ1" + syllable("ke", 4)},
        // Look-ups never start at ASCII.
        {"x", "x"},
    };
    for (const auto &[text, phonemes] : cases)
        EXPECT_EQ(converter.phonemize(text), phonemes) << text;
}

TEST(MandarinG2P, SegmentsRunsWithTheHmmAndRecordsTargetPositions) {
    const auto hmmBytes = testing::mandarinFixtureJiebaHmm();
    const auto hmm =
        std::make_shared<const MandarinJiebaHmm>(MandarinJiebaHmmTables(hmmBytes.start, hmmBytes.trans, hmmBytes.emit));
    const MandarinG2P converter(fixtureDict(), hmm, nullptr);
    // The input is already split into characters. 爱 has no reading in the fixture, so it ends the
    // run of 我 and leaves 行 to be cut on its own.
    const auto cut = converter.segment({"a", "我", "爱", "行", ","});
    ASSERT_EQ(cut.segments.size(), 5u);
    EXPECT_EQ(cut.segments[0].kind, Kind::literal);
    EXPECT_EQ(cut.segments[2].kind, Kind::literal); // 爱 has no reading
    EXPECT_EQ(cut.segments[3].word, "行");
    EXPECT_EQ(cut.segments[4].kind, Kind::punctuation);
    ASSERT_EQ(cut.polyphoneTargets.size(), 1u);
    // Both numbers are 3 because each of the five characters makes a segment of its own, so 行 has
    // the same index among the segments as in the text.
    EXPECT_EQ(cut.polyphoneTargets[0], (MandarinG2P::PolyphoneTarget{3, 3}));
}

// The kMandarin readings of Debian's Unihan data (package unicode-data), the usual reading first, or none
// where the package is not installed.
std::optional<std::vector<testing::PinyinSingleRecord>> unihanMandarinReadings() {
    const std::string file = "/usr/share/unicode/Unihan_Readings.txt.bz2";
    if (!std::filesystem::is_regular_file(file))
        return std::nullopt;
    // The deleter closes the pipe and waits for bzcat on every way out, including an exception
    // from the parsing below.
    std::unique_ptr<FILE, int (*)(FILE *)> text(::popen(("bzcat " + file).c_str(), "r"), ::pclose);
    // Null means that the pipe or process could not be created. A missing bzcat shows up as no
    // lines instead, and the caller's check on the number of records then fails.
    if (!text)
        return std::nullopt;
    std::vector<testing::PinyinSingleRecord> records;
    // A line longer than the buffer arrives in pieces, and a piece that does not begin with a code
    // point and kMandarin is skipped.
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), text.get())) {
        // "U+4E2D<tab>kMandarin<tab>zhōng"
        std::istringstream line(buffer.data());
        std::string codePoint, field, reading;
        // This drops comments, empty lines and the other Unihan fields.
        if (!(line >> codePoint >> field) || field != "kMandarin" || !codePoint.starts_with("U+"))
            continue;
        // The digits after "U+" are hexadecimal: "U+4E2D" gives 0x4E2D, which is 中.
        testing::PinyinSingleRecord record{static_cast<char32_t>(std::stoul(codePoint.substr(2), nullptr, 16)), {}};
        // A character may list several readings; their order is kept because the converter takes
        // the first.
        while (line >> reading)
            record.readings.push_back(reading);
        records.push_back(std::move(record));
    }
    return records;
}

TEST(MandarinG2P, SpeaksCharactersWithDebiansUnihanReadings) {
    const auto readings = unihanMandarinReadings();
    if (!readings)
        GTEST_SKIP() << "unicode-data is not installed";
    // Guards against a change of format that would leave only a few records while the sentences
    // below still happened to pass.
    EXPECT_GT(readings->size(), 40000u);
    // With no phrases, HMM or model, each character gets its first listed reading.
    const MandarinG2P converter(
        MandarinPinyinDict({}, MandarinPinyinDict::parseSingles(testing::pinyinSinglesBytes(*readings))), nullptr,
        nullptr);
    EXPECT_EQ(converter.phonemize("中国人说汉语。"), syllable("zhong", 1) + syllable("guo", 2) + syllable("ren", 2) +
                                                         syllable("shuo", 1) + syllable("han", 4) + syllable("yu", 3) +
                                                         ".");
    // The data writes 绿 with ü, which the base spells as v, and 的 without a tone mark, which reads
    // as tone 5.
    EXPECT_EQ(converter.phonemize("绿色的大学"),
              syllable("lv", 4) + syllable("se", 4) + syllable("de", 5) + syllable("da", 4) + syllable("xue", 2));
}

} // namespace mandarin_g2p_test
} // namespace
} // namespace sonvale

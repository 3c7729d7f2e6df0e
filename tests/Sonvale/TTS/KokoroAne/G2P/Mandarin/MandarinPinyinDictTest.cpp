/*
 * Checks the pinyin dictionary, read from one binary file of single characters and one of phrases,
 * and the normalizer that turns a syllable into plain letters and a tone number. Records are built
 * with the fixture encoders, then cut or altered at chosen bytes, so that each parsing fault can
 * be matched to the part it names. Loading from a folder is tested last for the dictionary,
 * including files that are oversized, empty or filled with zeros, a check shared with the
 * segmenter's emission table.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "support/FileContents.hpp"
#include "support/HostileFiles.hpp"
#include "support/MandarinG2PFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

using namespace sonvale;
namespace fixtures = sonvale::testing;
using sonvale::testing::pinyinPhrasesBytes;
using sonvale::testing::pinyinSinglesBytes;
using Syllable = MandarinPinyinNormalizer::Syllable;

namespace {

// Runs a parse that should fail and returns the part named by its LoadError, checking on the way
// that the message is built from that part. An exception of another type is not caught and fails
// the calling test.
std::string truncatedPart(const std::function<void()> &parse) {
    try {
        parse();
    } catch (const MandarinPinyinDict::LoadError &error) {
        EXPECT_EQ(error.description(), "Mandarin G2P dict " + error.part() + " is truncated");
        return error.part();
    }
    // Differs from every part name the tests expect, so a parse that succeeds shows up as a
    // mismatch.
    return "(no error)";
}

} // namespace

TEST(MandarinPinyinDict, ParsesTheFixtureTablesInFull) {
    const auto singles = MandarinPinyinDict::parseSingles(pinyinSinglesBytes(fixtures::mandarinFixtureSingles()));
    const auto phrases = MandarinPinyinDict::parsePhrases(pinyinPhrasesBytes(fixtures::mandarinFixturePhrases()));
    EXPECT_EQ(singles.size(), fixtures::mandarinFixtureSingles().size());
    EXPECT_EQ(singles.at(U'重'), (std::vector<std::string>{"zhòng", "chóng"}));
    EXPECT_EQ(phrases.at("长沙"), (std::vector<std::string>{"cháng", "shā"}));
    EXPECT_EQ(phrases.size(), fixtures::mandarinFixturePhrases().size());
    // No bytes means no records, which the parsers accept; refusing an empty file is left to load.
    EXPECT_TRUE(MandarinPinyinDict::parseSingles("").empty());
    EXPECT_TRUE(MandarinPinyinDict::parsePhrases("").empty());
}

TEST(MandarinPinyinDict, SinglesFileFaultsNameTheirPart) {
    // A character without readings takes five bytes, the fixed head of a singles record. It parses
    // to an entry with an empty list, not to a missing entry.
    const std::string fiveBytes = pinyinSinglesBytes({{U'一', {}}});
    ASSERT_EQ(fiveBytes.size(), 5u);
    const auto singles = MandarinPinyinDict::parseSingles(fiveBytes);
    ASSERT_EQ(singles.size(), 1u);
    EXPECT_TRUE(singles.at(U'一').empty());

    const std::string twoReadings = pinyinSinglesBytes({{U'好', {"hǎo", "hào"}}});
    // Head (5), length byte (1) and the four UTF-8 bytes of "hǎo" make 10 bytes. The head still
    // promises two readings, so the data ends where the second length byte should be.
    const std::string firstReadingOnly = twoReadings.substr(0, 5 + 1 + std::string("hǎo").size());
    std::string badUtf8 = pinyinSinglesBytes({{U'好', {"ab"}}});
    // The byte 0xFF cannot occur in UTF-8, and the lengths stay right, so only the decoding can
    // fail.
    badUtf8.back() = '\xff';
    struct Case {
        std::string data, part;
    };
    // The cuts move forward through a record: inside the head, before a reading's length, inside
    // its text. The last row puts a broken head after a sound record, so earlier success must not
    // hide a fault at the end.
    for (const auto &[data, part] : {Case{fiveBytes.substr(0, 4), "singles"},
                                     {firstReadingOnly, "singles pinyin"},
                                     {twoReadings.substr(0, twoReadings.size() - 1), "singles pinyin payload"},
                                     {badUtf8, "singles pinyin utf8"},
                                     {twoReadings + fiveBytes.substr(0, 3), "singles"}})
        EXPECT_EQ(truncatedPart([&] { MandarinPinyinDict::parseSingles(data); }), part) << part;
}

TEST(MandarinPinyinDict, PhrasesFileFaultsNameTheirPart) {
    // The word begins at byte 2 and 长沙 takes 6 bytes. Cutting at 8 therefore ends the data right
    // after the word, and cutting at 9 leaves one byte more but no syllable.
    const std::string record = pinyinPhrasesBytes({{"长沙", {"cháng", "shā"}}});
    std::string badWord = pinyinPhrasesBytes({{"ab", {"a"}}});
    badWord[2] = '\xc3'; // a lead byte followed by "b"
    std::string badSyllable = pinyinPhrasesBytes({{"ab", {"a"}}});
    // A continuation byte with no lead byte before it.
    badSyllable.back() = '\x80';
    struct Case {
        std::string data, part;
    };
    for (const auto &[data, part] : {Case{record.substr(0, 2), "phrases"},
                                     {record.substr(0, 2 + 6), "phrases payload"},
                                     {badWord, "phrases utf8"},
                                     {record.substr(0, 2 + 6 + 1), "phrases pinyin"},
                                     {record.substr(0, record.size() - 1), "phrases pinyin payload"},
                                     {badSyllable, "phrases pinyin utf8"}})
        EXPECT_EQ(truncatedPart([&] { MandarinPinyinDict::parsePhrases(data); }), part) << part;
}

TEST(MandarinPinyinDict, ALaterRecordReplacesAnEarlierOne) {
    // In both tables the later reading list takes the place of the earlier one; the two are not
    // merged.
    const auto phrases =
        MandarinPinyinDict::parsePhrases(pinyinPhrasesBytes({{"银行", {"yín", "xíng"}}, {"银行", {"yín", "háng"}}}));
    EXPECT_EQ(phrases.at("银行"), (std::vector<std::string>{"yín", "háng"}));
    const auto singles = MandarinPinyinDict::parseSingles(pinyinSinglesBytes({{U'行', {"háng"}}, {U'行', {"xíng"}}}));
    EXPECT_EQ(singles.at(U'行'), (std::vector<std::string>{"xíng"}));
}

TEST(MandarinPinyinDict, MaxPhraseCharCountCountsCharactersNotBytes) {
    // An empty dictionary still answers 1, so the count never drops to zero.
    EXPECT_EQ(MandarinPinyinDict().maxPhraseCharCount(), 1);
    EXPECT_EQ(MandarinPinyinDict({}, {}).maxPhraseCharCount(), 1);
    // 一心一意 is 4 characters but 12 bytes in UTF-8.
    const MandarinPinyinDict dict({{"一心一意", {"yī", "xīn", "yī", "yì"}}, {"长沙", {"cháng", "shā"}}}, {});
    EXPECT_EQ(dict.maxPhraseCharCount(), 4);
}

TEST(MandarinPinyinDict, LoadReadsBothFilesAndPassesReadFailuresOn) {
    fixtures::TemporaryDirectory folder;
    fixtures::writeMandarinG2PFixture(folder.path());
    const MandarinPinyinDict dict =
        MandarinPinyinDict::load(folder / "pinyin_single.bin", folder / "pinyin_phrases.bin");
    EXPECT_EQ(dict.singles().at(U'长').front(), "cháng");
    EXPECT_EQ(dict.phrases().at("展览馆").size(), 3u);
    EXPECT_EQ(dict.maxPhraseCharCount(), 3);
    EXPECT_THROW(MandarinPinyinDict::load(folder / "missing.bin", folder / "pinyin_phrases.bin"), KokoroAneError);
    // Four bytes are one short of a record head. The phrases path given below does not exist, yet
    // a LoadError is expected, so the singles have to be parsed before the phrases file is opened.
    fixtures::writeFile(folder / "bad_single.bin", "abcd");
    EXPECT_THROW(MandarinPinyinDict::load(folder / "bad_single.bin", folder / "missing.bin"),
                 MandarinPinyinDict::LoadError);
}

TEST(MandarinPinyinNormalizer, NormalizeStripsToneMarksAndKeepsTheLastTone) {
    struct Case {
        const char *pinyin;
        Syllable want;
    };
    for (const auto &[pinyin, want] : {
             // The mark on ǜ gives tone 4 and ü is written as v. Without a tone mark the tone is
             // 5, the neutral one, which is also what an empty syllable gets.
             Case{"lǜ", {"lv", 4}},
             {"de", {"de", 5}},
             {"nǚ", {"nv", 3}},
             {"zhōng", {"zhong", 1}},
             {"lü", {"lv", 5}},
             {"ḿ", {"m", 2}},
             {"ňg", {"ng", 3}},
             {"ǹ", {"n", 4}},
             {"xia\u0300", {"xia", 4}},     // a vowel followed by a combining grave accent
             {"lu\u0308\u0301", {"lv", 2}}, // u, diaeresis and acute compose to ǘ
             {"hāo3", {"hao3", 1}},         // other characters are copied as they stand
             {"", {"", 5}},
         })
        EXPECT_EQ(MandarinPinyinNormalizer::normalize(pinyin), want) << pinyin;
}

TEST(MandarinPinyinNormalizer, ParseDigitFormAcceptsOnlyLettersAndAToneDigit) {
    struct Case {
        const char *text;
        std::optional<Syllable> want;
    };
    for (const auto &[text, want] : {
             // Letters are lowered and ü becomes v, whether written as one code point or as U with
             // a diaeresis. The digit must be a plain 1 to 5 at the very end, after at least one
             // letter; a vowel that already carries a tone mark is refused. The result is
             // optional, so a refusal cannot be mistaken for tone 5.
             Case{"Zi4", Syllable{"zi", 4}},
             {"nü3", Syllable{"nv", 3}},
             {"lv4", Syllable{"lv", 4}},
             {"ma5", Syllable{"ma", 5}},
             {"NU\u03083", Syllable{"nv", 3}},
             {"zi0", std::nullopt},
             {"zi6", std::nullopt},
             {"zi", std::nullopt},
             {"4", std::nullopt},
             {"", std::nullopt},
             {"zhōng1", std::nullopt},
             {"zi４", std::nullopt}, // a full-width digit
             {"z i4", std::nullopt},
             {"zi4\u0301", std::nullopt},
         })
        EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm(text), want) << text;
}

// The dictionary and the segmenter's emissions are refused, naming the file, when they cannot be read
// within their bounds or list nothing: empty, or zeros (which would read as records of U+0000 or of an
// empty word).
TEST(MandarinPinyinDict, TablesRefuseHostileEmptyAndZeroedFilesNamingThem) {
    struct Case {
        std::string file;
        std::uintmax_t oversizedBytes;
    };
    // Each size is one byte over the limit for that file: 16 MiB is 16777216 bytes, so 16777217 is
    // tried.
    for (const auto &[file, oversizedBytes] : {Case{"pinyin_single.bin", (16ull << 20) + 1},
                                               {"pinyin_phrases.bin", (32ull << 20) + 1},
                                               {"jieba_hmm_emit.bin", (16ull << 20) + 1}}) {
        // A fresh folder for each file keeps the other tables sound, so a failure can come only
        // from the file under test.
        sonvale::testing::TemporaryDirectory folder;
        fixtures::writeMandarinG2PFixture(folder.path());
        std::filesystem::remove(folder / file);
        // The 4000 zero bytes are 200 whole emission records of 20 bytes, or 800 singles records
        // of 5, so their size alone gives no reason to refuse them.
        sonvale::testing::expectHostileFilesRefused(
            folder.path(), file, oversizedBytes,
            [&](const std::filesystem::path &) {
                try {
                    // The path handed to the lambda is ignored because the loaders are given the
                    // folder or fixed names in it; the helper has to place its files under those
                    // names.
                    if (file == "jieba_hmm_emit.bin")
                        MandarinJiebaHmmTables::load(folder.path());
                    else
                        MandarinPinyinDict::load(folder / "pinyin_single.bin", folder / "pinyin_phrases.bin");
                } catch (const platform::Error &error) {
                    return std::string(error.what());
                }
                return std::string("no failure");
            },
            sonvale::testing::allHostileFilesAndHeaderOnly(), "\x01junk", std::string(4000, '\0'));
    }
}

/*
 * Checks the reader for compiled MeCab dictionaries: two lexicons, a character table and a
 * connection matrix. Small binary files are built in memory, some by fixture helpers and some unit
 * by unit, and then searched or validated. Lexicon searches work on byte offsets and lead from the
 * double array to token records and on to feature texts. Tests of the whole dictionary change the
 * file set first and then call load(), which writes it to a temporary folder before constructing
 * the reader.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/core/RegularFile.hpp"

#include "support/FileContents.hpp"
#include "support/JapaneseDictionaryFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace sonvale;
using namespace sonvale::testing;
using Entry = JapaneseMecabDictionary::Entry;
using Feature = JapaneseMecabDictionary::Feature;
using Lexicon = JapaneseMecabDictionary::Lexicon;

namespace {

// The text a failed check carries, or "(no error)".
std::string loadFailure(const std::function<void()> &load) {
    try {
        load();
    } catch (const KokoroAneError &error) {
        // Each content check must fail with this kind. A file that cannot be read raises
        // FileReadError instead, which passes through here uncaught.
        EXPECT_EQ(error.kind(), KokoroAneErrorCode::modelNotLoaded);
        return error.description();
    }
    return "(no error)";
}

// What a failed check says: its cause, and nothing more.
std::string failureText(const std::string &message) {
    return message;
}

std::string withPadding(std::string header, std::size_t size) {
    // Zero bytes are enough for the sections, since these cases are meant to fail on the header
    // alone.
    header.resize(size, '\0');
    return header;
}

// A lexicon with features written by hand, one token per key.
std::string lexiconWithFeatures(const std::string &features, const std::vector<std::uint32_t> &featureOffsets) {
    std::string tokens;
    std::vector<std::pair<std::string, std::uint32_t>> keys;
    for (std::size_t index = 0; index < featureOffsets.size(); ++index) {
        tokens += mecabTokenRecord(1, 1, 0, featureOffsets[index]);
        // A key's value packs the index of its first token above the low eight bits and the number
        // of tokens into them. Key "k2" gets 2 << 8 | 1, which is one token starting at token 2.
        keys.push_back({"k" + std::to_string(index), static_cast<std::uint32_t>(index << 8 | 1)});
    }
    return mecabLexiconFile(mecabDoubleArray(keys), tokens, features, 2, 2);
}

class JapaneseDictionaryFolder : public ::testing::Test {
protected:
    void SetUp() override { files = japaneseFixtureDictionary(); }
    // Rewrites every file on each call, so a test has to edit the file set before calling this. A
    // file deleted from the folder would come back.
    JapaneseMecabDictionary load() {
        files.write(folder.path());
        return JapaneseMecabDictionary(folder.path());
    }
    TemporaryDirectory folder;
    MecabDictionaryFiles files;
};

} // namespace

TEST_F(JapaneseDictionaryFolder, LoadsTheFixtureAndFindsEveryPrefixWithItsTokens) {
    const JapaneseMecabDictionary dictionary = load();
    EXPECT_EQ(dictionary.categoryNames(), japaneseFixtureCategoryNames());
    // The character map follows a four-byte count and eight category names of 32 bytes each.
    EXPECT_EQ(dictionary.charMapOffset(), 4 + 32 * 8);
    EXPECT_EQ(dictionary.leftSize(), 2);
    EXPECT_EQ(dictionary.rightSize(), 2);
    EXPECT_EQ(dictionary.system().dartsOffset(), 72);

    const std::string text = "日本語を";
    const auto entries = dictionary.system().entries(text, 0);
    ASSERT_EQ(entries.size(), 2u);
    // Lengths are in UTF-8 bytes, so the two characters of "日本" count as 6. Entries come shortest
    // first.
    EXPECT_EQ(entries[0].byteLength, 6);
    EXPECT_EQ(entries[1].byteLength, 9);
    EXPECT_EQ(entries[1].cost, 100);
    EXPECT_EQ(dictionary.system().feature(entries[0].featureOffset), (Feature{"名詞", "ニホン", "ニホン"}));
    EXPECT_EQ(dictionary.system().feature(entries[1].featureOffset), (Feature{"名詞", "ニホンゴ", "ニホンゴ"}));
    // The start is a byte offset as well: 9 skips the three characters before を.
    EXPECT_EQ(dictionary.system().entries(text, 9).size(), 1u); // を
    EXPECT_TRUE(dictionary.system().entries(text, 3).empty());  // 本語を: no word starts there

    // The cost of right id r before left id l lies at r + L × l.
    EXPECT_EQ(dictionary.connectionCost(0, 0), 0);
    EXPECT_EQ(dictionary.connectionCost(1, 0), 10);
    // With L = 2 this reads cell 0 + 2 × 1 = 2, which holds 20.
    EXPECT_EQ(dictionary.connectionCost(0, 1), 20);
    EXPECT_EQ(dictionary.connectionCost(1, 1), 30);
    // The plain formula would give cell 2 + 2 × 0 = 2 and return the 20 that belongs to (0, 1).
    // Checking only the final index would not catch this; each id needs its own bound.
    EXPECT_EQ(dictionary.connectionCost(2, 0), 0); // outside the matrix
}

TEST_F(JapaneseDictionaryFolder, ExactKeySearchReturnsOnlyTheWholeKey) {
    const JapaneseMecabDictionary dictionary = load();
    const auto &lexicon = dictionary.system();
    ASSERT_EQ(lexicon.entriesForExactKey("日本").size(), 1u);
    EXPECT_EQ(lexicon.entriesForExactKey("日本")[0].byteLength, 6);
    ASSERT_EQ(lexicon.entriesForExactKey("日本語").size(), 1u);
    EXPECT_EQ(lexicon.entriesForExactKey("日本語")[0].byteLength, 9);
    EXPECT_TRUE(lexicon.entriesForExactKey("日").empty());       // a prefix of keys, no key itself
    EXPECT_TRUE(lexicon.entriesForExactKey("日本語を").empty()); // longer than every key
    // The lexicon for unknown words is keyed by category name, not by text.
    EXPECT_EQ(dictionary.unknown().entriesForExactKey("HIRAGANA").size(), 1u);
    EXPECT_TRUE(dictionary.unknown().entriesForExactKey("KANJI").empty());
}

TEST(JapaneseMecabLexicon, PrefixSearchAgreesWithAPlainScanOfTheKeys) {
    // Keys over a small alphabet (ASCII and three-byte kana) so that they share many prefixes.
    const std::vector<std::string> alphabet = {"a", "b", "\xff", "あ", "い", "ア"};
    // The fixed seed gives the same keys and texts on every run, so a failure can be repeated.
    std::mt19937 random(7);
    const auto randomText = [&](std::size_t maxLength) {
        std::string text;
        const std::size_t length = 1 + random() % maxLength;
        for (std::size_t index = 0; index < length; ++index)
            text += alphabet[random() % alphabet.size()];
        return text;
    };
    std::map<std::string, std::uint32_t> keys;
    // A repeated key is not inserted and leaves the size unchanged, so the loop runs until there
    // are 400 different keys with different values. Their low eight bits are zero, meaning no
    // tokens, so a single token record is enough for the file.
    while (keys.size() < 400)
        keys.emplace(randomText(5), static_cast<std::uint32_t>(keys.size() + 1) << 8);
    const std::string data = mecabLexiconFile(mecabDoubleArray({keys.begin(), keys.end()}),
                                              mecabTokenRecord(0, 0, 0, 0), std::string(1, '\0'), 1, 1);
    const Lexicon lexicon(data, "sys.dic");

    for (int trial = 0; trial < 500; ++trial) {
        const std::string text = randomText(8);
        // The start may fall inside a three-byte kana. The search must cope, because it compares
        // bytes and not characters.
        const std::size_t start = random() % text.size();
        std::vector<Lexicon::Match> expected;
        for (std::size_t length = 1; start + length <= text.size(); ++length)
            if (const auto found = keys.find(text.substr(start, length)); found != keys.end())
                expected.push_back({found->second, static_cast<std::int64_t>(length)});
        // The plain scan tries lengths in rising order, so the order of the matches is compared
        // along with their content.
        ASSERT_EQ(lexicon.commonPrefixSearch(text, start), expected) << text << " from " << start;
    }
}

TEST(JapaneseMecabLexicon, ReadsADoubleArrayAssembledByHand) {
    // Root base 1; "a" (0x61) leads to unit 1 + 0x61 + 1 = 99 (check 1, base 200); the terminal of that
    // node sits at unit 200 (check 200) and holds ~value, value = token 0, one token. "ab" continues
    // to unit 200 + 0x62 + 1 = 299 (check 200, base 300), whose terminal at 300 holds token 1.
    std::vector<std::pair<std::int32_t, std::uint32_t>> units(301, {0, 0});
    // Each unit is a pair of base and check. A step from a node goes to base + byte + 1 and is
    // valid only if the check there equals the base it came from.
    units[0] = {1, 0};
    units[99] = {200, 1};
    // The complement makes the base negative, which sets a terminal apart from a node with
    // children: ~1 is -2.
    units[200] = {~std::int32_t(0 << 8 | 1), 200};
    units[299] = {300, 200};
    units[300] = {~std::int32_t(1 << 8 | 1), 300};
    std::string darts;
    for (const auto &[base, check] : units)
        for (const std::uint32_t word : {static_cast<std::uint32_t>(base), check})
            for (int shift = 0; shift < 32; shift += 8)
                darts += static_cast<char>((word >> shift) & 0xFF);
    // The last argument is the feature offset. "x,y,z" and its NUL take six bytes, so the second
    // text starts at 6.
    const std::string tokens = mecabTokenRecord(1, 2, -3, 0) + mecabTokenRecord(4, 5, 6, 6);
    // The length 12 is given explicitly because the text contains NUL bytes that would otherwise
    // end it early.
    const std::string data = mecabLexiconFile(darts, tokens, std::string("x,y,z\0p,q,r\0", 12), 9, 9);
    const Lexicon lexicon(data, "sys.dic");
    EXPECT_EQ(lexicon.dartsUnits(), 301);
    // After "ab" the letter "c" would lead to unit 300 + 0x63 + 1 = 400, beyond the 301 units. The
    // search has to stop there and keep the two matches it has.
    EXPECT_EQ(lexicon.commonPrefixSearch("abc", 0), (std::vector<Lexicon::Match>{{0 << 8 | 1, 1}, {1 << 8 | 1, 2}}));
    // Starting at byte 1 skips the "x". An entry lists its byte length first, followed by the
    // fields of its token record.
    EXPECT_EQ(lexicon.entries("xab", 1), (std::vector<Entry>{{1, 1, 2, -3, 0}, {2, 4, 5, 6, 6}}));
    EXPECT_EQ(lexicon.feature(6), (Feature{"p", "q", "r"}));
    // From the root "b" leads to unit 1 + 0x62 + 1 = 100, whose check is 0 and not the root's base
    // 1.
    EXPECT_TRUE(lexicon.commonPrefixSearch("b", 0).empty());
}

TEST(JapaneseMecabLexicon, TokenRangesYieldOnlyTheTokensThatExist) {
    const std::string tokens = mecabTokenRecord(1, 2, -5, 0) + mecabTokenRecord(3, 4, 7, 0);
    // "a" claims five tokens from token 0 although only two exist, so its range must be cut at the
    // end of the table. "c" starts at token 1 and gets just that one.
    const std::string darts = mecabDoubleArray({{"a", 0 << 8 | 5}, {"b", 1 << 8 | 0}, {"c", 1 << 8 | 1}});
    const std::string data = mecabLexiconFile(darts, tokens, std::string(1, '\0'), 5, 5);
    const Lexicon lexicon(data, "sys.dic");
    EXPECT_EQ(lexicon.entries("a", 0), (std::vector<Entry>{{1, 1, 2, -5, 0}, {1, 3, 4, 7, 0}}));
    EXPECT_TRUE(lexicon.entries("b", 0).empty()); // a terminal of no tokens
    EXPECT_EQ(lexicon.entries("c", 0), (std::vector<Entry>{{1, 3, 4, 7, 0}}));
    EXPECT_EQ(lexicon.tokenCount(), 2);
    EXPECT_EQ(lexicon.leftSize(), 5);
}

TEST(JapaneseMecabLexicon, FeatureTextsSplitIntoTagPronunciationAndReading) {
    // The first four texts take 16, 7, 7 and 4 bytes with their NULs, which gives the offsets 16,
    // 23, 30 and 34. The tail is added without a NUL to test a text that runs to the end of the
    // section.
    const std::string features = std::string("名詞,*,カナ\0記号\0a,,c,d\0\xff,x\0", 34) + "tail,ヨミ";
    const std::vector<std::uint32_t> offsets = {0, 16, 23, 30, 34};
    const std::string data = lexiconWithFeatures(features, offsets);
    const Lexicon lexicon(data, "sys.dic");
    struct Case {
        std::int64_t offset;
        Feature expected;
    };
    const std::vector<Case> cases = {
        {0, {"名詞", "", "カナ"}},                        // "*" reads as empty
        {16, {"記号", "", ""}},                           // no comma
        {23, {"a", "", "c"}},                             // empty fields kept, fourth ignored
        {30, {"\xEF\xBF\xBD", "x", ""}},                  // invalid UTF-8 replaced
        {34, {"tail", "ヨミ", ""}},                       // no NUL: ends with the section
        {static_cast<std::int64_t>(features.size()), {}}, // at featuresLength
        {-1, {}},
    };
    // The size is needed as an offset in the table above, where it must count as outside the
    // section.
    ASSERT_EQ(lexicon.featuresLength(), static_cast<std::int64_t>(features.size()));
    for (const Case &c : cases)
        EXPECT_EQ(lexicon.feature(c.offset), c.expected) << c.offset;
}

TEST(JapaneseMecabLexicon, HeaderChecksFailWithTheirMessages) {
    // The smallest useful file: one key, one token and one empty feature text. The size cases
    // below add or remove a single byte.
    const std::string good = lexiconWithFeatures(std::string(1, '\0'), {0});
    const std::size_t size = good.size();
    const auto header = [](std::uint32_t version, std::uint32_t tokens, std::uint32_t left, std::uint32_t right,
                           std::uint32_t d, std::uint32_t t,
                           std::uint32_t f) { return mecabLexiconHeader(version, tokens, left, right, d, t, f); };
    struct Case {
        std::string data;
        std::string message;
    };
    // The padded cases up to the empty-section ones have exactly the size their header implies, so
    // only the tested field is wrong: 72 + 8 + 16 + 1 = 97. A double array of 12 bytes is no whole
    // number of eight-byte units, and 8 bytes cannot hold one token; both are reported as an empty
    // section.
    const std::vector<Case> cases = {
        {std::string(71, '\0'), "MeCab dictionary sys.dic is truncated"},
        {withPadding(header(101, 1, 1, 1, 8, 16, 1), 97), "MeCab dictionary sys.dic has version 101, expected 102"},
        {withPadding(header(102, 1, 1, 1, 12, 16, 1), 101), "MeCab dictionary sys.dic has an empty section"},
        {withPadding(header(102, 1, 1, 1, 8, 8, 1), 89), "MeCab dictionary sys.dic has an empty section"},
        {withPadding(header(102, 0, 1, 1, 8, 16, 1), 97), "MeCab dictionary sys.dic has an empty section"},
        {withPadding(header(102, 1, 0, 1, 8, 16, 1), 97), "MeCab dictionary sys.dic has an empty section"},
        {withPadding(header(102, 1, 1, 0, 8, 16, 1), 97), "MeCab dictionary sys.dic has an empty section"},
        {withPadding(header(102, 1, 1, 1, 0, 16, 1), 89), "MeCab dictionary sys.dic has an empty section"},
        {withPadding(header(102, 1, 1, 1, 8, 0, 1), 81), "MeCab dictionary sys.dic has an empty section"},
        {withPadding(header(102, 1, 1, 1, 8, 16, 0), 96), "MeCab dictionary sys.dic has an empty section"},
        {good + "x",
         "MeCab dictionary sys.dic is " + std::to_string(size + 1) + " bytes, header implies " + std::to_string(size)},
        {good.substr(0, size - 1),
         "MeCab dictionary sys.dic is " + std::to_string(size - 1) + " bytes, header implies " + std::to_string(size)},
        // 72 + D + T + F wraps to 88 in 32 bits; the sizes really reach past the file.
        {withPadding(header(102, 1, 1, 1, 0xFFFFFFF8u, 16, 8), 88),
         "MeCab dictionary sys.dic is 88 bytes, header implies 4294967384"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(loadFailure([&] { JapaneseMecabDictionary::validateLexicon(c.data, "sys.dic"); }),
                  failureText(c.message))
            << c.message;
    // The unchanged file passes, which shows that the failures above come from the changes made to
    // it.
    EXPECT_EQ(loadFailure([&] { JapaneseMecabDictionary::validateLexicon(good, "sys.dic"); }), "(no error)");
}

TEST(JapaneseMecabDictionaryChecks, CategoryAndMatrixFilesMustHaveTheirExactSizes) {
    const auto categories = [](std::uint32_t count, std::size_t size) {
        // Only the little-endian count is filled in; the size is chosen separately so that the two
        // can disagree.
        std::string data(size, '\0');
        for (int shift = 0; shift < 32; shift += 8)
            data[static_cast<std::size_t>(shift / 8)] = static_cast<char>((count >> shift) & 0xFF);
        return data;
    };
    const auto chars = [](const std::string &data) {
        return loadFailure([&] { JapaneseMecabDictionary::validateCharCategories(data); });
    };
    EXPECT_EQ(chars("abc"), failureText("MeCab char.bin is truncated"));
    // The exact size is 32 × 11 + 262,144 = 262,496. The constant part is the four-byte count plus
    // 65,535 map entries of four bytes.
    EXPECT_EQ(chars(categories(11, 262496)), "(no error)");
    EXPECT_EQ(chars(categories(11, 262495)), failureText("MeCab char.bin is 262495 bytes with 11 categories"));
    EXPECT_EQ(chars(categories(11, 262497)), failureText("MeCab char.bin is 262497 bytes with 11 categories"));
    // The size is right for zero categories, but a table without any category is still refused.
    EXPECT_EQ(chars(categories(0, 262144)), failureText("MeCab char.bin is 262144 bytes with 0 categories"));
    // 32N + 262,144 computed without wrapping: a huge count never matches a small file.
    EXPECT_EQ(chars(categories(0x08000000u, 262148)),
              failureText("MeCab char.bin is 262148 bytes with 134217728 categories"));

    const auto matrix = [](const std::string &data) {
        return loadFailure([&] { JapaneseMecabDictionary::validateConnectionMatrix(data); });
    };
    EXPECT_EQ(matrix("abc"), failureText("MeCab matrix.bin is truncated"));
    // Two 16-bit sizes and six 16-bit costs make 4 + 2 × 3 × 2 = 16 bytes, so one extra byte gives
    // the 17 below.
    EXPECT_EQ(matrix(mecabMatrixBytes(3, 2, {})), "(no error)");
    EXPECT_EQ(matrix(mecabMatrixBytes(3, 2, {}) + "x"), failureText("MeCab matrix.bin is 17 bytes for 3×2 contexts"));
    // Four bytes would match a matrix without cells, yet a side of zero is an error on its own.
    EXPECT_EQ(matrix(mecabMatrixBytes(0, 2, {})), failureText("MeCab matrix.bin is 4 bytes for 0×2 contexts"));
    EXPECT_EQ(matrix(mecabMatrixBytes(2, 0, {})), failureText("MeCab matrix.bin is 4 bytes for 2×0 contexts"));
}

TEST_F(JapaneseDictionaryFolder, LexiconContextsMustMatchTheMatrix) {
    const std::vector<MecabWord> words = {{"あ", 0, 0, 0, "x"}};
    // Both lexicons must agree with these 9×9 contexts, because their ids are used to index the
    // matrix.
    files.matrixBin = mecabMatrixBytes(9, 9, {});
    files.sysDic = mecabLexiconBytes(words, 10, 10);
    files.unkDic = mecabLexiconBytes(words, 9, 9);
    EXPECT_EQ(loadFailure([&] { load(); }), failureText("MeCab dictionary contexts 10×10 do not match matrix.bin 9×9"));

    // The system lexicon now matches, so this failure can only come from the lexicon for unknown
    // words. One differing side is enough.
    files.sysDic = mecabLexiconBytes(words, 9, 9);
    files.unkDic = mecabLexiconBytes(words, 10, 9);
    EXPECT_EQ(loadFailure([&] { load(); }), failureText("MeCab dictionary contexts 10×9 do not match matrix.bin 9×9"));
}

TEST_F(JapaneseDictionaryFolder, LoadingStopsAtTheFirstBadFileAndMissingFilesKeepTheReadError) {
    // Two files are damaged at once, and the message names unk.dic: the lexicon is checked before
    // char.bin.
    files.unkDic = "short";
    files.charBin = "x";
    EXPECT_EQ(loadFailure([&] { load(); }), failureText("MeCab dictionary unk.dic is truncated"));
    files = japaneseFixtureDictionary();
    files.write(folder.path());
    std::filesystem::remove(folder / "matrix.bin");
    // Constructed directly, because load() would write the deleted file again.
    EXPECT_THROW(JapaneseMecabDictionary{folder.path()}, ::platform::FileReadError);
}

TEST_F(JapaneseDictionaryFolder, CharacterEntriesSplitIntoTheirBitFields) {
    // Each row covers a range of code points and sets default category, length, the two flags and,
    // in the first row, an extra category bit. The last row sits on U+FFFE, the final entry of the
    // map.
    files.charBin = mecabCharBytes(japaneseFixtureCategoryNames(), {{0x0000, 0x0000, 5, 15, true, true, 1u << 17},
                                                                    {0x3042, 0x3042, 6, 2, true, false},
                                                                    {0xFFFE, 0xFFFE, 7, 0, false, true}});
    const JapaneseMecabDictionary dictionary = load();
    using CharInfo = JapaneseMecabDictionary::CharInfo;
    // The first field is a bit set of categories: bit 5 for the default category and bit 17 for
    // the added one.
    const CharInfo nul{(1 << 5) | (1 << 17), 5, 15, true, true};
    EXPECT_EQ(dictionary.charInfo(U'\0'), nul);
    EXPECT_EQ(dictionary.charInfo(U'あ'), (CharInfo{1 << 6, 6, 2, true, false}));
    EXPECT_EQ(dictionary.charInfo(U'\uFFFE'), (CharInfo{1 << 7, 7, 0, false, true}));
    // U+FFFF has no entry, and neither do code points above it such as the emoji below. Both fall
    // back to the entry of U+0000, which was given unusual values so that the fallback is visible.
    EXPECT_EQ(dictionary.charInfo(U'\uFFFF'), nul);
    EXPECT_EQ(dictionary.charInfo(U'\U0001F600'), nul);
    // No range covers "a", so it has category 0, which sets bit 0, and neither a length nor a
    // flag.
    EXPECT_EQ(dictionary.charInfo(U'a'), (CharInfo{1, 0, 0, false, false}));
}

TEST(JapaneseMecabDictionaryChecks, AssetsAreCheckedByTheirName) {
    TemporaryDirectory folder;
    const auto files = japaneseFixtureDictionary();
    files.write(folder.path());
    for (const char *name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"})
        EXPECT_EQ(loadFailure([&] { JapaneseMecabDictionary::validateAsset(name, folder / name); }), "(no error)")
            << name;
    // The same empty file fails differently by name: the word list only has to contain something,
    // while a lexicon needs its full header.
    writeFile(folder / "empty", "");
    EXPECT_EQ(loadFailure([&] { JapaneseMecabDictionary::validateAsset("ja_words.txt", folder / "empty"); }),
              failureText("Japanese G2P asset ja_words.txt is empty"));
    EXPECT_EQ(loadFailure([&] { JapaneseMecabDictionary::validateAsset("unk.dic", folder / "empty"); }),
              failureText("MeCab dictionary unk.dic is truncated"));
    // Names are compared exactly: a differently cased lexicon name only has to be non-empty.
    EXPECT_EQ(loadFailure([&] { JapaneseMecabDictionary::validateAsset("SYS.DIC", folder / "ja_words.txt"); }),
              "(no error)");
    // The matrix starts with two 16-bit sizes of 2. Read as one little-endian count they give 2 ×
    // 65,536 + 2 = 131,074 categories.
    EXPECT_EQ(
        loadFailure([&] { JapaneseMecabDictionary::validateAsset("char.bin", folder / "matrix.bin"); }),
        failureText("MeCab char.bin is " + std::to_string(files.matrixBin.size()) + " bytes with 131074 categories"));
    // A missing file is reported as a read error and not as a bad dictionary.
    EXPECT_THROW(JapaneseMecabDictionary::validateAsset("sys.dic", folder / "missing"), ::platform::FileReadError);
}

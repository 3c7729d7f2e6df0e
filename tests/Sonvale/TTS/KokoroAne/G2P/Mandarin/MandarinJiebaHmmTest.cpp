/*
 * Checks the tables of a Chinese word segmenter built on a hidden Markov model, and then the
 * segmenter itself. Tables are built from raw bytes, from files in a folder and from vectors in
 * memory, and the faults of these routes surface as LoadError, KokoroAneError or std::logic_error.
 * The segmenter tests use either fixture tables or small hand-made ones whose path scores can be
 * added up by hand. States are indexed in the order B, M, E, S: word begin, middle, end, and a
 * word of one character.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"

#include "support/FileContents.hpp"
#include "support/MandarinG2PFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include <limits>

using namespace sonvale;
namespace fixtures = sonvale::testing;
using sonvale::testing::JiebaHmmBytes;
using Words = std::vector<std::string>;

namespace {

// Builds one 20-byte emission record by giving the fixture encoder empty start and transition
// tables and keeping its emit part. The code point is a plain integer so that values no character
// can have, such as 0xD800 or 0x110000, can be written as well.
std::string emitRecord(std::uint32_t codePoint, float value = -1.0f) {
    return fixtures::jiebaHmmBytes({}, {}, {{static_cast<char32_t>(codePoint), {value, value, value, value}}}).emit;
}

// The views point into bytes, which a caller may pass as a temporary, so the tables have to take
// their own copy of the values during construction.
MandarinJiebaHmmTables tablesOf(const JiebaHmmBytes &bytes) {
    return MandarinJiebaHmmTables(std::string_view(bytes.start), std::string_view(bytes.trans),
                                  std::string_view(bytes.emit));
}

// Every character scores zero everywhere, so the start and transition values alone decide.
MandarinJiebaHmmTables flatTables(double beginToEnd, double singleToSingle) {
    // Very low but finite, so sums along a path stay ordinary numbers.
    const double never = -1e30;
    // Only B and S may open a text. With emissions of zero, "ab" scores beginToEnd as one word (B,
    // E) and singleToSingle as two (S, S); the other permitted steps score -5, well below the
    // values the tests pass in.
    return MandarinJiebaHmmTables({0, never, never, 0},
                                  {{never, -5, beginToEnd, never},
                                   {never, -5, -5, never},
                                   {-5, never, never, -5},
                                   {-5, never, never, singleToSingle}},
                                  {{"a", {0, 0, 0, 0}}, {"b", {0, 0, 0, 0}}});
}

} // namespace

// Minus infinity is a meaningful log probability, that of an event that cannot happen. NaN would
// upset comparisons and plus infinity would beat every finite score, so both must stop the load
// and name the table.
TEST(MandarinJiebaHmmTables, NaNAndPlusInfinityAreRefusedAndMinusInfinityMeansNever) {
    const JiebaHmmBytes good = fixtures::mandarinFixtureJiebaHmm();
    // Works on a copy, so good stays intact for the next round. The size does not change, which
    // leaves the value as the sole reason for a refusal.
    const auto withFirstValue = [](std::string bytes, float value) {
        std::memcpy(bytes.data(), &value, sizeof value);
        return bytes;
    };
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        try {
            MandarinJiebaHmmTables(std::string_view(withFirstValue(good.start, bad)), good.trans, good.emit);
            ADD_FAILURE() << "no error for " << bad;
        } catch (const MandarinJiebaHmmTables::LoadError &error) {
            EXPECT_EQ(error.kind(), MandarinJiebaHmmTables::LoadErrorCode::invalidValue);
            EXPECT_EQ(error.name(), "start");
        }
    }
    const MandarinJiebaHmmTables never(withFirstValue(good.start, -std::numeric_limits<float>::infinity()), good.trans,
                                       good.emit);
    EXPECT_EQ(never.start()[0], -std::numeric_limits<double>::infinity());
}

// Several faults may be present at once and the first one met is reported: start before trans,
// trans before emit, and within emit the earlier record.
TEST(MandarinJiebaHmmTables, ReadingFaultsComeInFileOrder) {
    const JiebaHmmBytes good = fixtures::mandarinFixtureJiebaHmm();
    struct Case {
        std::string start, trans, emit, description;
    };
    for (const auto &[start, trans, emit, description] : {
             // Start is 4 floats (16 bytes) and trans 16 floats (64 bytes); an emission record is
             // a 4-byte code point and 4 floats (20 bytes). This row breaks all three tables and
             // expects the start message. The refused code points are the first and last
             // surrogates and the first number past the end of Unicode.
             Case{good.start.substr(0, 12), good.trans.substr(0, 1), good.emit + "x",
                  "Jieba HMM table start has size 12 bytes, expected 16"},
             {good.start, good.trans + std::string(4, '\0'), good.emit,
              "Jieba HMM table trans has size 68 bytes, expected 64"},
             {good.start, good.trans, emitRecord(0x4E00) + "x",
              "Jieba HMM table emit (size not a multiple of 20) is truncated"},
             {good.start, good.trans, emitRecord(0x4E00) + emitRecord(0xD800) + emitRecord(0x110000),
              "Jieba HMM table emit codepoint U+D800 is truncated"},
             {good.start, good.trans, emitRecord(0xDFFF), "Jieba HMM table emit codepoint U+DFFF is truncated"},
             {good.start, good.trans, emitRecord(0x110000), "Jieba HMM table emit codepoint U+110000 is truncated"},
         }) {
        try {
            MandarinJiebaHmmTables(std::string_view(start), std::string_view(trans), std::string_view(emit));
            ADD_FAILURE() << "no error for " << description;
        } catch (const MandarinJiebaHmmTables::LoadError &error) {
            EXPECT_EQ(error.description(), description);
        }
    }
    // The facts in the message are also kept as typed fields, so a caller need not take the text
    // apart.
    try {
        MandarinJiebaHmmTables(std::string_view(good.start.substr(0, 12)), good.trans, good.emit);
    } catch (const MandarinJiebaHmmTables::LoadError &error) {
        EXPECT_EQ(error.kind(), MandarinJiebaHmmTables::LoadErrorCode::wrongSize);
        EXPECT_EQ(error.name(), "start");
        EXPECT_EQ(error.expected(), 16);
        EXPECT_EQ(error.actual(), 12);
    }
}

TEST(MandarinJiebaHmmTables, ReadsValuesAndKeepsTheLaterOfTwoRecords) {
    const JiebaHmmBytes good = fixtures::mandarinFixtureJiebaHmm();
    // Zero bytes is a whole number of records, so an empty emission table is accepted.
    const MandarinJiebaHmmTables empty(std::string_view(good.start), std::string_view(good.trans), std::string_view());
    EXPECT_TRUE(empty.emit().empty());
    // The expected values are float literals widened to double, since the file stores floats; the
    // double -0.4 would fall outside the tolerance. A transition sits at byte (row * 4 + column) *
    // 4, so [2][3] is at 11 * 4 = 44.
    EXPECT_DOUBLE_EQ(empty.start()[0], -0.4f);
    EXPECT_DOUBLE_EQ(empty.trans()[0][2], -0.2f); // B to E: the float at byte 8
    EXPECT_DOUBLE_EQ(empty.trans()[2][3], -0.8f); // E to S: the float at byte 44

    // U+4E00 is 一, written with -1 and later with -2: the later record wins, leaving two entries.
    // U+10400 covers a key of four UTF-8 bytes.
    const std::string twice = emitRecord(0x4E00, -1.0f) + emitRecord(0x10400, -3.0f) + emitRecord(0x4E00, -2.0f);
    const MandarinJiebaHmmTables tables(std::string_view(good.start), std::string_view(good.trans),
                                        std::string_view(twice));
    ASSERT_EQ(tables.emit().size(), 2u);
    EXPECT_DOUBLE_EQ(tables.emit().at("一")[3], -2.0);
    EXPECT_DOUBLE_EQ(tables.emit().at("\U00010400")[0], -3.0);
}

// Goes from files to tables to bytes and back. Emissions come out in ascending code point order
// whatever order the file had, so encoding a second time changes nothing.
TEST(MandarinJiebaHmmTables, EncodedGivesTheFilesBackWithEmissionsSortedByCodePoint) {
    const JiebaHmmBytes fixture = fixtures::mandarinFixtureJiebaHmm();
    fixtures::TemporaryDirectory folder;
    fixtures::writeMandarinG2PFixture(folder.path());
    const MandarinJiebaHmmTables tables = MandarinJiebaHmmTables::load(folder.path());
    const MandarinJiebaHmmTables::Encoded encoded = tables.encoded();
    EXPECT_EQ(encoded.start, fixture.start);
    EXPECT_EQ(encoded.trans, fixture.trans);

    std::vector<fixtures::JiebaEmitRecord> sorted = {
        {U'京', {-9.0f, -8.0f, -3.0f, -8.0f}}, {U'北', {-3.0f, -9.0f, -9.0f, -7.0f}},
        {U'大', {-3.5f, -8.0f, -8.0f, -5.0f}}, {U'学', {-8.0f, -7.0f, -3.2f, -6.0f}},
        {U'我', {-9.0f, -9.0f, -9.0f, -2.0f}}, {U'爱', {-8.0f, -9.0f, -8.0f, -3.0f}},
    };
    EXPECT_EQ(encoded.emit, fixtures::jiebaHmmBytes({}, {}, sorted).emit);
    EXPECT_NE(encoded.emit, fixture.emit); // the fixture lists them out of order
    const MandarinJiebaHmmTables again(std::string_view(encoded.start), std::string_view(encoded.trans),
                                       std::string_view(encoded.emit));
    EXPECT_EQ(again.encoded().emit, encoded.emit);

    // This broken file stays in place for the next check too, where the missing start file is what
    // must surface, as KokoroAneError.
    fixtures::writeFile(folder / "jieba_hmm_trans.bin", "short");
    EXPECT_THROW(MandarinJiebaHmmTables::load(folder.path()), MandarinJiebaHmmTables::LoadError);
    std::filesystem::remove(folder / "jieba_hmm_start.bin");
    EXPECT_THROW(MandarinJiebaHmmTables::load(folder.path()), KokoroAneError);
}

// The first call shows that four and square are acceptable, so each later call fails through the
// one argument it alters: three start values, three rows, a row of five, an emission of two, an
// empty character.
TEST(MandarinJiebaHmmTables, TablesOfTheWrongShapeAreRefused) {
    const std::vector<double> four = {0, 0, 0, 0};
    const std::vector<std::vector<double>> square(4, four);
    EXPECT_NO_THROW(MandarinJiebaHmmTables(four, square, {{"a", four}}));
    EXPECT_THROW(MandarinJiebaHmmTables({0, 0, 0}, square, {}), std::logic_error);
    EXPECT_THROW(MandarinJiebaHmmTables(four, {four, four, four}, {}), std::logic_error);
    EXPECT_THROW(MandarinJiebaHmmTables(four, {four, four, four, {0, 0, 0, 0, 0}}, {}), std::logic_error);
    EXPECT_THROW(MandarinJiebaHmmTables(four, square, {{"a", {0, 0}}}), std::logic_error);
    EXPECT_THROW(MandarinJiebaHmmTables(four, square, {{"", four}}), std::logic_error);
}

TEST(MandarinJiebaHmm, SegmentsTextIntoWordsThatJoinBackIntoIt) {
    const MandarinJiebaHmm hmm(tablesOf(fixtures::mandarinFixtureJiebaHmm()));
    struct Case {
        std::string text;
        Words want;
    };
    // 北 scores best as B (-3) and 京 as E (-3), which favours one word; 大 and 学 pair up likewise
    // (-3.5 and -3.2), while 我 and 爱 score best as S.
    for (const auto &[text, want] : {
             Case{"我爱北京大学", {"我", "爱", "北京", "大学"}},
             {"北京", {"北京"}},
             {"", {}},
             {"我", {"我"}},
             {"\xff", {"\xff"}}, // one character, returned untouched without consulting the tables
             // Characters the table lacks are still cut: the forbidden transitions and the fixed
             // predecessor order settle the otherwise equal scores.
             {"甲乙丙丁", {"甲乙", "丙丁"}},
             {"甲乙丙", {"甲", "乙丙"}},
         })
        EXPECT_EQ(hmm.segment(text), want) << text;
}

// In the first line B, E and S, S both total -1, and the path ending in E is kept. Raising S to S
// to -0.5 splits the text; raising B to E instead makes the single word win outright.
TEST(MandarinJiebaHmm, EqualFinalScoresEndInAWordOfSeveralCharacters) {
    EXPECT_EQ(MandarinJiebaHmm(flatTables(-1, -1)).segment("ab"), (Words{"ab"}));
    EXPECT_EQ(MandarinJiebaHmm(flatTables(-1, -0.5)).segment("ab"), (Words{"a", "b"}));
    EXPECT_EQ(MandarinJiebaHmm(flatTables(-0.5, -1)).segment("ab"), (Words{"ab"}));
}

TEST(MandarinJiebaHmm, ACharacterWithACombiningMarkFindsNoEmission) {
    // "a" is a strong single-character word, "b" a strong word start; an "a" carrying a mark is unknown.
    const double never = -1e30;
    const MandarinJiebaHmmTables tables(
        {0, never, never, 0},
        {{never, -1, -1, never}, {never, -1, -1, never}, {-1, never, never, -1}, {-1, never, never, -1}},
        {{"a", {-50, -50, -50, 0}}, {"b", {0, -50, -50, -50}}, {"c", {-50, -50, 0, -50}}});
    const MandarinJiebaHmm hmm(tables);
    // The path S, B, E takes two transitions of -1 and emissions of 0, a total of -2.
    EXPECT_EQ(hmm.segment("abc"), (Words{"a", "bc"}));
    // Letter and accent form one character, so the entry for plain "a" does not apply to it. The
    // check is that the two come out undivided in the first word.
    const Words marked = hmm.segment("a\u0301bc");
    EXPECT_EQ(marked.front(), "a\u0301");
}

#include "Sonvale/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "Sonvale/TTS/PocketTTS/ReferenceVocabulary.hpp"
#include "Sonvale/TTS/PocketTTS/Tokenizer/SentencePieceProto.hpp"
#include "support/FileContents.hpp"
#include "support/PocketTtsFixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <random>

namespace sonvale {
namespace {

using testing::SentencePieceModelFile;
using ParseErrorCode = SentencePieceProto::ParseErrorCode;
using Ids = std::vector<std::int64_t>;

std::string hex(std::initializer_list<int> bytes) {
    std::string out;
    for (const int byte : bytes)
        out.push_back(static_cast<char>(byte));
    return out;
}

SentencePieceTokenizer helloTokenizer() {
    SentencePieceModelFile file;
    file.piece("\u2581he", -1.0f).piece("llo", -2.0f).piece("\u2581", -3.0f);
    for (const char *letter : {"h", "e", "l", "o"})
        file.piece(letter, -4.0f);
    file.piece("hello", -10.0f);
    return SentencePieceTokenizer(file.bytes());
}

TEST(SentencePieceProto, ReadsPieceTextAndScoreAndSkipsEverythingElse) {
    SentencePieceModelFile file;
    file.identityUnigramSettings();
    file.piece("\u2581a", -1.5f, SentencePieceModelFile::PieceType::userDefined);
    // Top-level fields of every wire type the reader skips: a varint of ten bytes (bit 63 set), a
    // fixed 64-bit value, a fixed 32-bit value.
    file.raw(hex({0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
    file.raw(hex({0x21, 1, 2, 3, 4, 5, 6, 7, 8}));
    file.raw(hex({0x2D, 1, 2, 3, 4}));
    // A piece whose text repeats (the last counts), without a score, with an unknown varint field.
    file.raw(hex({0x0A, 0x08, 0x0A, 0x01, 'x', 0x0A, 0x01, 'y', 0x20, 0x07}));
    // A piece with the empty message.
    file.raw(hex({0x0A, 0x00}));

    const auto pieces = SentencePieceProto::parse(file.bytes());
    EXPECT_EQ(pieces, (std::vector<SentencePieceProto::Piece>{{"\u2581a", -1.5f}, {"y", 0.0f}, {"", 0.0f}}));
    EXPECT_TRUE(SentencePieceProto::parse("").empty());
}

TEST(SentencePieceProto, DamagedFilesFailWithTheirCase) {
    struct Case {
        const char *name;
        std::string bytes;
        ParseErrorCode want;
    };
    const Case cases[] = {
        {"length past the end", hex({0x0A, 0x05, 0x01}), ParseErrorCode::unexpectedEnd},
        {"wire type 3", hex({0x0B}), ParseErrorCode::invalidData},
        {"wire type 7 inside a piece", hex({0x0A, 0x01, 0x0F}), ParseErrorCode::invalidData},
        {"score past the piece's end", hex({0x0A, 0x03, 0x15, 0x00, 0x00, 0x00, 0x00}), ParseErrorCode::unexpectedEnd},
        {"varint cut short", hex({0x08, 0x80}), ParseErrorCode::unexpectedEnd},
        {"tenth varint byte continues", hex({0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}),
         ParseErrorCode::invalidData},
        {"length beyond a signed count", hex({0x12, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}),
         ParseErrorCode::invalidData},
        {"piece text not UTF-8", hex({0x0A, 0x04, 0x0A, 0x02, 0xFF, 0xFE}), ParseErrorCode::invalidUtf8},
    };
    for (const auto &c : cases) {
        try {
            SentencePieceTokenizer{c.bytes};
            ADD_FAILURE() << c.name << ": no error";
        } catch (const SentencePieceProto::ParseError &error) {
            EXPECT_EQ(error.errorCode(), c.want) << c.name;
        }
    }
}

TEST(SentencePieceTokenizer, PicksTheBestScoringSplit) {
    const auto tokenizer = helloTokenizer();
    // '▁he' + 'llo' scores -3, against -13 for '▁' + 'hello'.
    EXPECT_EQ(tokenizer.encode("hello"), (Ids{0, 1}));
    EXPECT_EQ(tokenizer.encode(""), Ids{});
    EXPECT_EQ(tokenizer.encode("he he"), (Ids{0, 0}));
    EXPECT_EQ(tokenizer.maxPieceLength(), 5);
    EXPECT_FLOAT_EQ(tokenizer.unknownScore(), -20.0f);
}

TEST(SentencePieceTokenizer, SearchEdgeCases) {
    struct Case {
        const char *name;
        SentencePieceModelFile model;
        std::string text;
        Ids want;
    };
    const auto model = [] { return SentencePieceModelFile(); };
    const Case cases[] = {
        // A space becomes a boundary of its own next to the leading one; tabs are not spaces.
        {"single space", model().piece("\u2581\u2581", -1.0f).piece("\u2581", -1.0f), " ", {0}},
        {"tab kept", model().piece("\u2581", -1.0f).bytePieces(-1.0f), "\t", {0, 1 + 0x09}},
        // Among equal totals the piece that starts earliest (the longest) is kept.
        {"tie keeps the longer piece",
         model().piece("\u2581", 0.0f).piece("ab", -2.0f).piece("a", -1.0f).piece("b", -1.0f),
         "ab",
         {0, 1}},
        {"duplicate text takes the later id",
         model().piece("\u2581", -1.0f).piece("a", -1.0f).piece("a", -1.0f),
         "a",
         {0, 2}},
        // No piece covers "é": its two UTF-8 bytes come out in order, or nothing when one is missing.
        {"byte fallback", model().piece("\u2581", -1.0f).bytePieces(-1.0f), "\u00E9", {0, 1 + 0xC3, 1 + 0xA9}},
        {"missing byte piece",
         model().piece("\u2581", -1.0f).piece("x", -1.0f).bytePieces(-1.0f, {0xA9}),
         "\u00E9x",
         {0, 1}},
        // Canonically equivalent spellings match: a decomposed text against a composed piece, and back.
        {"decomposed text", model().piece("\u2581caf", -1.0f).piece("\u00E9", -1.0f), "cafe\u0301", {0, 1}},
        {"decomposed piece", model().piece("\u2581caf", -1.0f).piece("e\u0301", -1.0f), "caf\u00E9", {0, 1}},
        // Only empty pieces: nothing to emit, and the search still ends.
        {"no non-empty piece", model().piece("", 0.0f), "abc", {}},
        // Scores that are not finite cannot stall the search.
        {"infinite score",
         model().piece("a", -std::numeric_limits<float>::infinity()).bytePieces(-1.0f),
         "a",
         {1 + 0xE2, 1 + 0x96, 1 + 0x81, 1 + 'a'}},
        {"NaN score",
         model().piece("\u2581", std::nanf("")).piece("b", -1.0f).bytePieces(-1.0f),
         "b",
         {2 + 0xE2, 2 + 0x96, 2 + 0x81, 1}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SentencePieceTokenizer(c.model.bytes()).encode(c.text), c.want) << c.name;
}

TEST(SentencePieceTokenizer, TablesFollowTheFile) {
    const SentencePieceTokenizer empty(std::string(hex({0x0A, 0x00})));
    EXPECT_EQ(empty.maxPieceLength(), 0);
    EXPECT_EQ(empty.pieces().size(), 1u);

    const SentencePieceTokenizer positive(SentencePieceModelFile().piece("a", 2.0f).piece("b", 0.5f).bytes());
    EXPECT_FLOAT_EQ(positive.unknownScore(), -10.0f);
    const SentencePieceTokenizer negative(SentencePieceModelFile().piece("a", -3.0f).piece("b", 1.0f).bytes());
    EXPECT_FLOAT_EQ(negative.unknownScore(), -13.0f);

    const SentencePieceTokenizer bytes(SentencePieceModelFile().piece("a", 0.0f).bytePieces(0.0f, {0x0A}).bytes());
    EXPECT_EQ(bytes.byteId(0x00), 1);
    EXPECT_EQ(bytes.byteId(0x0A), std::nullopt);
    EXPECT_EQ(bytes.byteId(0xFF), 255);
    EXPECT_EQ(bytes.id("<0xFF>"), 255);
}

// Damaged files either still read as some vocabulary or fail with the reader's own error; nothing
// reads past the bytes it was given (the sanitizer builds check that too).
TEST(SentencePieceProto, RandomlyDamagedModelsFailOnlyWithParseErrors) {
    const std::string model = testing::referenceTokenizerModel();
    std::mt19937 random(92);
    std::uniform_int_distribution<std::size_t> position(0, model.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255), edits(1, 4);
    for (int round = 0; round < 300; ++round) {
        std::string damaged = model.substr(0, round % 3 == 0 ? position(random) : model.size());
        for (int edit = edits(random); edit > 0 && !damaged.empty(); --edit)
            damaged[position(random) % damaged.size()] = static_cast<char>(byte(random));
        try {
            SentencePieceTokenizer(damaged).encode("the \u00E9t\u00E9 of 42");
        } catch (const SentencePieceProto::ParseError &) {
        }
    }
}

// The ids were made by Debian's SentencePiece encoder on the same vocabulary (see the oracle test).
TEST(SentencePieceTokenizer, EncodesTheReferenceTextsAsTheCommittedIds) {
    const SentencePieceTokenizer tokenizer(testing::referenceTokenizerModel());
    const auto committed =
        nlohmann::json::parse(*testing::readFile(SONVALE_SOURCE_DIR "/tests/Sonvale/TTS/PocketTTS/reference_ids.json"));
    ASSERT_GT(committed.size(), 30u);
    for (const auto &entry : committed)
        EXPECT_EQ(tokenizer.encode(entry.at("text").get<std::string>()), entry.at("ids").get<Ids>())
            << entry.at("text");
}

} // namespace
} // namespace sonvale

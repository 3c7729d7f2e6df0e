/*
 * Checks how the embedding tables and voices are read from safetensors files and how their
 * dimensions are validated. The two steps are separate: the loaders take whatever sizes a file
 * holds, and validate compares them with what the model needs. The validation tests therefore
 * build tables in memory with dimensions but no values, while the file tests write small tensors
 * to a temporary folder and load them back.
 */
#include "Sonvale/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "SafetensorsFixtures.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {
namespace chatterbox_tables_test {

using testing::f32Bytes;
using testing::i32Bytes;
using testing::safetensors;

// Only the dimensions are checked, so the values are left out.
ChatterboxTables::Table zeroTable(std::int64_t rows, std::int64_t cols) {
    return {rows, cols, {}};
}

// The smallest row counts that pass, in the order text, speech, text positions, speech positions.
// One row fewer in any of them is refused by the cases below.
ChatterboxTables fittingTables() {
    return {zeroTable(2454, 1024), zeroTable(8194, 1024), zeroTable(256, 1024), zeroTable(1024, 1024)};
}

// Tokens and frames are set separately so that a case can break the rule of two frames per token.
ChatterboxTables::Voice voice(std::size_t tokens, std::int64_t frames, std::size_t embedding = 192) {
    return {zeroTable(34, 1024), std::vector<std::int32_t>(tokens, 3), zeroTable(frames, 80),
            std::vector<float>(embedding)};
}

// Returns the payload, not what(), so the expected texts carry no general prefix. An exception of
// another type is not caught and fails the test.
std::string validationFailure(const ChatterboxTables &tables, const ChatterboxTables::Voice &v) {
    try {
        ChatterboxTables::validate(tables, v);
    } catch (const ChatterboxError &error) {
        return error.payload();
    }
    return "";
}

TEST(ChatterboxTablesTest, ValidateAcceptsLargerTablesAndRefusesShortOrWrongWidthOnes) {
    struct Case {
        const char *name;
        std::function<void(ChatterboxTables &, ChatterboxTables::Voice &)> change;
        std::string failure;
    };
    // The text table may have spare rows, but a width has to match exactly. A voice needs two
    // frames per prompt token, at most 1000 frames, 80 values per frame and an embedding of
    // exactly 192. The case of 501 tokens with 1002 frames keeps the two-to-one rule, so only the
    // frame limit can refuse it.
    const std::vector<Case> cases{
        {"fitting", [](auto &, auto &) {}, ""},
        {"larger text table", [](auto &t, auto &) { t.textEmb = zeroTable(3000, 1024); }, ""},
        {"text table one row short", [](auto &t, auto &) { t.textEmb = zeroTable(2453, 1024); },
         "tables dimensions mismatch"},
        {"speech table short", [](auto &t, auto &) { t.speechEmb = zeroTable(8193, 1024); },
         "tables dimensions mismatch"},
        {"text positions short", [](auto &t, auto &) { t.textPos = zeroTable(255, 1024); },
         "tables dimensions mismatch"},
        {"speech positions short", [](auto &t, auto &) { t.speechPos = zeroTable(1023, 1024); },
         "tables dimensions mismatch"},
        {"wide speech positions", [](auto &t, auto &) { t.speechPos = zeroTable(1024, 1025); },
         "tables dimensions mismatch"},
        {"both wrong reports the tables",
         [](auto &t, auto &v) {
             // Both arguments are broken here, and the tables' message shows that they are checked
             // first.
             t.textPos = zeroTable(256, 512);
             v.embedding.resize(191);
         },
         "tables dimensions mismatch"},
        {"21 frames for 10 tokens", [](auto &, auto &v) { v = voice(10, 21); }, "voice dimensions mismatch"},
        {"more than 1000 frames", [](auto &, auto &v) { v = voice(501, 1002); }, "voice dimensions mismatch"},
        {"1000 frames", [](auto &, auto &v) { v = voice(500, 1000); }, ""},
        {"empty prompt", [](auto &, auto &v) { v = voice(0, 0); }, ""},
        {"embedding of 193", [](auto &, auto &v) { v = voice(10, 20, 193); }, "voice dimensions mismatch"},
        {"narrow features", [](auto &, auto &v) { v.promptFeat = zeroTable(20, 79); }, "voice dimensions mismatch"},
        {"conditioning of any rows", [](auto &, auto &v) { v.condEmb = zeroTable(1, 1024); }, ""},
        {"narrow conditioning", [](auto &, auto &v) { v.condEmb = zeroTable(34, 1023); }, "voice dimensions mismatch"},
    };
    for (const auto &c : cases) {
        // Each case changes its own copies, so no change carries over into the next one.
        auto tables = fittingTables();
        auto v = voice(10, 20);
        c.change(tables, v);
        EXPECT_EQ(validationFailure(tables, v), c.failure) << c.name;
    }
}

class ChatterboxTablesFileTest : public ::testing::Test {
protected:
    // Returns the path so that a test can write a file and load it in one expression.
    std::filesystem::path write(const std::string &name, const std::string &bytes) {
        testing::writeBytes(folder / name, bytes);
        return folder / name;
    }
    testing::TemporaryDirectory folder;
};

TEST_F(ChatterboxTablesFileTest, LoadsTablesAndVoiceFromTheirTensors) {
    // 30 text rows, a width of 8 and 40 speech rows: far too small for the model, yet load accepts
    // them because it leaves sizes to validate.
    const auto tables = ChatterboxTables::load(write("tables.safetensors", testing::chatterboxTables(30, 8, 40)));
    EXPECT_EQ(tables.textEmb.rows, 30);
    EXPECT_EQ(tables.speechEmb.rows, 40);
    EXPECT_EQ(tables.textPos.rows, 256);
    EXPECT_EQ(tables.speechPos.cols, 8);
    EXPECT_EQ(tables.speechPos.values.size(), 1024U * 8U);

    const auto v = ChatterboxTables::loadVoice(write("voice.safetensors", testing::chatterboxVoice(10, 20)));
    EXPECT_EQ(v.condEmb.rows, 4);
    EXPECT_EQ(v.promptTokens, std::vector<std::int32_t>(10, 7));
    EXPECT_EQ(v.promptFeat.rows, 20);
    EXPECT_EQ(v.embedding.size(), 192U);
    // The loaded voice passes although it has 4 conditioning rows where the in-memory one has 34;
    // only their width counts.
    EXPECT_NO_THROW(ChatterboxTables::validate(fittingTables(), v));

    // Reads the file written at the top of this test, so that write has to come first.
    const auto nano = ChatterboxTables::loadNano(folder / "tables.safetensors");
    EXPECT_EQ(nano.textEmb.rows, 30);
    EXPECT_EQ(nano.speechEmb.rows, 40);
}

TEST_F(ChatterboxTablesFileTest, ReaderErrorsPassThrough) {
    // The prompt tokens are stored as floats here; the loader refuses the type instead of
    // converting it.
    const auto floatTokens = write("v1.safetensors", testing::chatterboxVoice(10, 20, "F32"));
    try {
        ChatterboxTables::loadVoice(floatTokens);
        // Reached only if nothing was thrown; without it, a loader that accepted the file would
        // pass unnoticed.
        ADD_FAILURE() << "float prompt tokens accepted";
    } catch (const ChatterboxError &error) {
        EXPECT_EQ(error.payload(), "tensor 'prompt_token': expected I32, got F32");
    }
    // The embedding has the one-dimensional shape {192}, which has to load like any other. The
    // prompt is empty as well, so tensors with zero rows and no bytes are read too.
    const auto flatEmbedding =
        write("v2.safetensors", safetensors({{"t3_cond_emb", "F32", {2, 1024}, f32Bytes(std::vector<float>(2048))},
                                             {"prompt_feat", "F32", {0, 80}, ""},
                                             {"prompt_token", "I32", {0}, i32Bytes({})},
                                             {"embedding", "F32", {192}, f32Bytes(std::vector<float>(192))}}));
    EXPECT_EQ(ChatterboxTables::loadVoice(flatEmbedding).embedding.size(), 192U);
    // The file holds text_emb alone, so more than one table is absent; the error names speech_emb.
    const auto missing = write("t.safetensors", safetensors({{"text_emb", "F32", {1}, f32Bytes({1.0F})}}));
    try {
        ChatterboxTables::load(missing);
        ADD_FAILURE() << "tables without speech_emb accepted";
    } catch (const ChatterboxError &error) {
        EXPECT_EQ(error.payload(), "missing tensor 'speech_emb'");
    }
}

} // namespace chatterbox_tables_test
} // namespace
} // namespace sonvale

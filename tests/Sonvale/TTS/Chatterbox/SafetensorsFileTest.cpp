/*
 * Checks safetensors reading in its two stages: opening, which parses the header and vets its
 * entries, and reading a tensor by name, which vets dtype, byte count and shape. The fixture
 * helpers build the file bytes, and malformedDetail turns a failing action into its payload so
 * that cases can be tables of input and text. Defects in the content surface as ChatterboxError of
 * kind malformedAsset, whereas a missing file must stay a plain platform::Error. A byte count that
 * disagrees with the shape passes opening, so faulty and sound tensors can share one file.
 */
#include "Sonvale/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "SafetensorsFixtures.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "support/HostileFiles.hpp"
#include "support/TemporaryDirectory.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

namespace sonvale {
namespace {

using testing::f16Bytes;
using testing::f32Bytes;
using testing::i32Bytes;
using testing::rawSafetensors;
using testing::safetensors;

// Runs the action and returns the payload of its ChatterboxError, checking the kind on the way.
// "<no error>" matches no expected detail, so an action that wrongly succeeds shows up in the
// comparison; other exception types pass through and fail the test.
std::string malformedDetail(const std::function<void()> &action) {
    try {
        action();
    } catch (const ChatterboxError &error) {
        EXPECT_EQ(error.kind(), ChatterboxErrorCode::malformedAsset);
        return error.payload();
    }
    return "<no error>";
}

class SafetensorsFileTest : public ::testing::Test {
protected:
    // The fixed name matters: opening errors begin with "t.safetensors: ", and the expected texts
    // spell it out.
    std::filesystem::path write(const std::string &bytes) {
        const auto file = folder / "t.safetensors";
        testing::writeBytes(file, bytes);
        return file;
    }
    testing::TemporaryDirectory folder;
};

// An entry "x" with this descriptor next to a sound entry "ok", over 8 bytes of data.
std::string withEntry(const std::string &descriptor) {
    // The descriptor is spliced in as raw text, so it can be something that is not an object, such
    // as 7. "ok" spans all 8 data bytes as two F32 values, which leaves "x" as the only entry to
    // complain about.
    return rawSafetensors(R"({"ok":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"x":)" + descriptor + "}",
                          std::string(8, '\0'));
}

TEST_F(SafetensorsFileTest, DefectsFailAtOpenWithTheirDetail) {
    std::string hugeLength(8, '\0');
    // The length prefix is little-endian, so byte 7 is its most significant one.
    hugeLength[7] = static_cast<char>(0x80); // 2^63
    // Seven bytes are one short of the length prefix. Cutting "{}" to 9 bytes leaves a prefix of 2
    // with a single header byte behind it. The entry cases break one field at a time: [8,4] runs
    // backwards, [0,9] ends one past the 8 data bytes, and [0,4,8] has an offset too many.
    const std::vector<std::pair<std::string, std::string>> cases{
        {std::string(7, '\0'), "t.safetensors: truncated header"},
        {hugeLength + "{}", "t.safetensors: bad JSON header"},
        {rawSafetensors("{}", "").substr(0, 9), "t.safetensors: bad JSON header"}, // length beyond the file
        {rawSafetensors("[1,2]", ""), "t.safetensors: bad JSON header"},
        {withEntry("7"), "t.safetensors: entry x"},
        {withEntry(R"({"shape":[2],"data_offsets":[0,8]})"), "t.safetensors: entry x"},
        {withEntry(R"({"dtype":3,"shape":[2],"data_offsets":[0,8]})"), "t.safetensors: entry x"},
        {withEntry(R"({"dtype":"F32","shape":[-1],"data_offsets":[0,8]})"), "t.safetensors: entry x"},
        {withEntry(R"({"dtype":"F32","shape":[1.5],"data_offsets":[0,8]})"), "t.safetensors: entry x"},
        {withEntry(R"({"dtype":"F32","shape":2,"data_offsets":[0,8]})"), "t.safetensors: entry x"},
        {withEntry(R"({"dtype":"F32","shape":[2],"data_offsets":[8,4]})"), "t.safetensors: entry x"},
        {withEntry(R"({"dtype":"F32","shape":[2],"data_offsets":[0,9]})"), "t.safetensors: entry x"},
        {withEntry(R"({"dtype":"F32","shape":[2],"data_offsets":[0,4,8]})"), "t.safetensors: entry x"},
        {withEntry(R"({"dtype":"F32","shape":[2],"data_offsets":[-1,4]})"), "t.safetensors: entry x"},
        {withEntry(R"({"dtype":"F32","shape":[2]})"), "t.safetensors: entry x"},
    };
    for (const auto &[bytes, detail] : cases) {
        const auto file = write(bytes);
        EXPECT_EQ(malformedDetail([&] { SafetensorsFile{file}; }), detail) << detail;
    }
}

TEST_F(SafetensorsFileTest, ReaderErrorsPassThroughUnwrapped) {
    // EXPECT_THROW also accepts types derived from platform::Error, so the second open below rules
    // out ChatterboxError by itself and then looks at the error's domain.
    EXPECT_THROW(SafetensorsFile{folder / "absent.safetensors"}, platform::Error);
    try {
        SafetensorsFile{folder / "absent.safetensors"};
    } catch (const ChatterboxError &) {
        ADD_FAILURE() << "a missing file is not a malformed asset";
    } catch (const platform::Error &error) {
        EXPECT_EQ(error.domain(), platform::kCocoaErrorDomain);
    }
}

TEST_F(SafetensorsFileTest, AnEmptyOrBrokenHeaderIsAMalformedAssetNamingTheFile) {
    const struct {
        std::string header;
        std::string detail;
    } cases[] = {
        {"", "the JSON header is empty"},
        {"  \n", "the JSON header is empty"},
        {"{\"a\":", "the JSON header is not valid JSON: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        const auto file = write(rawSafetensors(c.header, ""));
        // Only the beginning is compared, because the parser's own wording follows "not valid
        // JSON: ". Opening the file and readHeader must give the same text.
        const std::string expected = file.filename().string() + ": " + c.detail;
        EXPECT_EQ(malformedDetail([&] { SafetensorsFile{file}; }).substr(0, expected.size()), expected);
        EXPECT_EQ(malformedDetail([&] { SafetensorsFile::readHeader(file); }).substr(0, expected.size()), expected);
    }
}

TEST_F(SafetensorsFileTest, MetadataIsSkippedAndAbsentNamesAreReported) {
    // "__metadata__" has no dtype, shape or offsets, so treating it as a tensor would make opening
    // fail as a malformed entry.
    const SafetensorsFile file(write(rawSafetensors(R"({"__metadata__":{"format":"pt"}})", "")));
    EXPECT_TRUE(file.entries().empty());
    EXPECT_EQ(malformedDetail([&] { file.table("w"); }), "missing tensor 'w'");
    EXPECT_EQ(malformedDetail([&] { file.int32Values("w"); }), "missing tensor 'w'");
}

TEST_F(SafetensorsFileTest, TablesTakeTheLastDimensionAsColumns) {
    struct Case {
        std::vector<std::int64_t> shape;
        std::size_t count;
        std::int64_t rows, cols;
    };
    // Rows are the product of all dimensions but the last: {2, 3, 4} gives 2 * 3 = 6 rows of 4. A
    // scalar with no dimensions is 1 by 1, and {0, 1024} keeps its 1024 columns although it holds
    // no values.
    const std::vector<Case> cases{{{}, 1, 1, 1}, {{1, 1, 6}, 6, 1, 6}, {{2, 3, 4}, 24, 6, 4}, {{0, 1024}, 0, 0, 1024}};
    for (const auto &c : cases) {
        std::vector<float> values(c.count);
        for (std::size_t i = 0; i < c.count; ++i)
            values[i] = static_cast<float>(i) + 0.5F;
        const SafetensorsFile file(write(safetensors({{"w", "F32", c.shape, f32Bytes(values)}})));
        const auto table = file.table("w");
        EXPECT_EQ(table.rows, c.rows);
        EXPECT_EQ(table.cols, c.cols);
        EXPECT_EQ(table.values, values);
    }
}

TEST_F(SafetensorsFileTest, HalfPrecisionIsWidenedExactly) {
    // 1, -2, the smallest subnormal, the largest finite, infinity and a 65504/2^24 mix across the
    // vectorised block and its tail.
    const std::vector<std::uint16_t> halves{0x3C00, 0xC000, 0x0001, 0x7BFF, 0x7C00, 0x8000, 0x3555, 0x03FF, 0x0400};
    // 0x3555 is 0.25 * (1 + 341/1024) = 0.333251953125. 0x03FF and 0x0400 are neighbours on either
    // side of the step from subnormal to normal, 1023 * 2^-24 and 2^-14.
    const std::vector<float> expected{1.0F,
                                      -2.0F,
                                      std::ldexp(1.0F, -24),
                                      65504.0F,
                                      INFINITY,
                                      -0.0F,
                                      0.333251953125F,
                                      std::ldexp(1023.0F, -24),
                                      std::ldexp(1.0F, -14)};
    const SafetensorsFile file(
        write(safetensors({{"h", "F16", {9}, f16Bytes(halves)}, {"nan", "F16", {1}, f16Bytes({0x7E00})}})));
    const auto values = file.floatValues("h");
    ASSERT_EQ(values.size(), expected.size());
    // Bits are compared because -0.0F == 0.0F holds, so a lost sign would go unnoticed. NaN has
    // many bit patterns and is therefore tested apart.
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(values[i]), std::bit_cast<std::uint32_t>(expected[i])) << i;
    EXPECT_TRUE(std::isnan(file.floatValues("nan")[0]));
}

TEST_F(SafetensorsFileTest, ReadFailuresNameTheTensor) {
    // The builder does not compare bytes with shape, so these mismatches reach the file and
    // opening it succeeds. "h6" and "i" are sound and are read first as a control.
    const SafetensorsFile file(write(safetensors({
        {"h5", "F16", {3}, std::string(5, '\0')},
        {"h6", "F16", {3}, std::string(6, '\0')},
        {"bf4", "BF16", {2}, std::string(4, '\0')},
        {"bf3", "BF16", {2}, std::string(3, '\0')},
        {"f", "F32", {2, 3}, f32Bytes(std::vector<float>(5, 1.0F))},
        {"f7", "F32", {2}, std::string(7, '\0')},
        {"i6", "I32", {2}, std::string(6, '\0')},
        {"i", "I32", {3}, i32Bytes({-1, 0, 2147483647})},
        {"big", "F32", {std::numeric_limits<std::int64_t>::max(), 2, 2}, ""},
    })));
    EXPECT_EQ(file.floatValues("h6").size(), 3U);
    EXPECT_EQ(file.int32Values("i"), (std::vector<std::int32_t>{-1, 0, 2147483647}));
    // Alignment is checked before dtype support: "bf3" fails on its 3 bytes, while "bf4" with an
    // even size gets as far as the unsupported BF16. "f" has 5 values for 2 * 3 = 6 places. "big"
    // must be caught while its dimensions are multiplied, since the largest int64 times 2 does not
    // fit.
    const std::vector<std::pair<std::function<void()>, std::string>> cases{
        {[&] { file.floatValues("h5"); }, "tensor 'h5': 5 bytes not 2-aligned"},
        {[&] { file.table("bf4"); }, "tensor 'bf4': unsupported dtype BF16"},
        {[&] { file.floatValues("bf3"); }, "tensor 'bf3': 3 bytes not 2-aligned"},
        {[&] { file.table("f"); }, "tensor 'f' shape/data mismatch"},
        {[&] { file.floatValues("f7"); }, "tensor 'f7': 7 bytes not 4-aligned"},
        {[&] { file.int32Values("f"); }, "tensor 'f': expected I32, got F32"},
        {[&] { file.int32Values("i6"); }, "tensor 'i6': 6 bytes not 4-aligned"},
        {[&] { file.table("big"); }, "tensor 'big': shape overflow"},
    };
    for (const auto &[read, detail] : cases)
        EXPECT_EQ(malformedDetail(read), detail);
}

TEST(SafetensorsFileReading, RefusesItemsThatAreNoRegularFile) {
    testing::TemporaryDirectory folder;
    testing::expectHostileFilesRefused(
        folder.path(), "model.safetensors", 1u << 20,
        [](const std::filesystem::path &file) {
            // Only platform::Error is turned into text; "<no error>" stands for a file that
            // opened.
            try {
                SafetensorsFile{file};
            } catch (const platform::Error &error) {
                return std::string(error.what());
            }
            return std::string("<no error>");
        },
        {testing::HostileFile::fifo, testing::HostileFile::devZeroLink, testing::HostileFile::folder,
         testing::HostileFile::empty});
}

} // namespace
} // namespace sonvale

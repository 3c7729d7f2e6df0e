/*
 * Checks how a voice pack is read from a binary file or from JSON text, and how the style for a
 * given phoneme count is cut from it. A pack is a table of 510 rows of 256 floats, and the tests
 * fill it with values that reveal their own index, so a shifted row or half is noticed. Damaged
 * input is made from a good pack by changing one thing at a time, written to a temporary directory
 * where a file is needed, and the exact error text is compared. That text shows which check
 * refused the input.
 */
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "support/HostileFiles.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

namespace sonvale {
namespace {
namespace kokoro_ane_voice_pack_test {

using testing::TemporaryDirectory;

// Value k of the table is k / 8: distinct, and exact as a float.
std::vector<float> numbered() {
    // Row r, counted from 0, starts with the value 256·r / 8 = 32·r, so row 2 starts with 64.
    std::vector<float> values(KokoroAneVoicePack::elementCount);
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = static_cast<float>(k) / 8;
    return values;
}

std::filesystem::path writtenBytes(const TemporaryDirectory &directory, const std::string &name,
                                   const std::string &bytes) {
    const auto file = directory / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // returned path names a complete file. Binary mode keeps the bytes free of newline
    // translation.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

// The JSON form names its rows from "1", while the table counts from 0: key "37" holds the values
// from index 36·256 = 9216 on. A smaller lastRow leaves out the final rows.
nlohmann::json jsonVoice(int lastRow = 510) {
    nlohmann::json voice = nlohmann::json::object();
    const auto values = numbered();
    for (int row = 1; row <= lastRow; ++row)
        voice[std::to_string(row)] = std::vector<float>(values.begin() + (row - 1) * 256, values.begin() + row * 256);
    return voice;
}

// Returns the text of the KokoroAneError that the call throws, or "no failure", which matches no
// expected message. Exceptions of other types pass through and fail the test.
std::string failure(const std::function<void()> &call) {
    try {
        call();
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.what(), error.description());
        return error.what();
    }
    return "no failure";
}

TEST(KokoroAneVoicePack, BinaryFileSizes) {
    TemporaryDirectory directory;
    const std::string bytes = KokoroAneVoicePack(numbered()).binaryData();
    // 510 rows of 256 floats of 4 bytes each make 522240 bytes.
    ASSERT_EQ(bytes.size(), 522240u);
    EXPECT_EQ(KokoroAneVoicePack::load(writtenBytes(directory, "ok.bin", bytes)).storage(), numbered());
    // Cutting four bytes leaves a whole number of floats, 522236 / 4 = 130559, so the element
    // count refuses the file. One byte too many is refused earlier, because the size no longer
    // divides by 4.
    EXPECT_EQ(failure([&] { KokoroAneVoicePack::load(writtenBytes(directory, "short.bin", bytes.substr(0, 522236))); }),
              "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 130559");
    EXPECT_EQ(failure([&] { KokoroAneVoicePack::load(writtenBytes(directory, "long.bin", bytes + "x")); }),
              "KokoroAne voice pack is invalid: file size 522241 is not a multiple of sizeof(Float)=4");
    // A size of 0 does divide by 4, so an empty file passes that check and fails on the count.
    EXPECT_EQ(failure([&] { KokoroAneVoicePack::load(writtenBytes(directory, "empty.bin", "")); }),
              "KokoroAne voice pack is invalid: expected 130560 fp32 elements, got 0");
    EXPECT_EQ(failure([&] { KokoroAneVoicePack::load(directory / "absent.bin"); }),
              "KokoroAne voice pack not found at " + (directory / "absent.bin").string() + ".");
}

TEST(KokoroAneVoicePack, JsonRowsAreCheckedInOrder) {
    // Three rows are broken at once: 37 has 255 numbers, 40 is a string and 300 is gone. The error
    // names 37, so rows are visited by number; in text order "300" would come before "37".
    auto shortRow = jsonVoice();
    shortRow["37"].erase(0);
    shortRow["40"] = "not an array";
    shortRow.erase("300");
    auto textNumber = jsonVoice();
    textNumber["5"][7] = "1.0";
    auto boolean = jsonVoice();
    // The JSON library converts a boolean to a float when asked for one, so the loader has to look
    // at the type before it reads the value.
    boolean["6"][0] = true;
    const std::vector<std::pair<std::string, std::string>> cases{
        {jsonVoice(509).dump(), "KokoroAne voice pack is invalid: JSON voice pack row 510 missing or not 256 numbers"},
        {shortRow.dump(), "KokoroAne voice pack is invalid: JSON voice pack row 37 missing or not 256 numbers"},
        {textNumber.dump(), "KokoroAne voice pack is invalid: JSON voice pack row 5 missing or not 256 numbers"},
        {boolean.dump(), "KokoroAne voice pack is invalid: JSON voice pack row 6 missing or not 256 numbers"},
        {"[1, 2]", "KokoroAne voice pack is invalid: JSON voice pack is not an object"},
    };
    // The explicit string_view picks the overload that takes JSON text; the other one takes the
    // path of a file.
    for (const auto &[text, message] : cases)
        EXPECT_EQ(failure([&] { KokoroAneVoicePack::load(std::string_view(text)); }), message);
    // Text that is not JSON at all ends in the library's own exception, which is not turned into a
    // KokoroAneError.
    EXPECT_THROW(KokoroAneVoicePack::load(std::string_view("{\"1\": [")), nlohmann::json::parse_error);
}

TEST(KokoroAneVoicePack, JsonRoundTripsThroughTheBinaryForm) {
    auto voice = jsonVoice();
    // Keys outside 1 to 510 are not looked at, so neither this short row nor the string under
    // "511" makes the load fail.
    voice["0"] = {1, 2};
    voice["511"] = "ignored";
    const auto fromJson = KokoroAneVoicePack::load(std::string_view(voice.dump()));
    EXPECT_EQ(fromJson.storage(), numbered());
    TemporaryDirectory directory;
    const auto file = writtenBytes(directory, "voice.bin", fromJson.binaryData());
    EXPECT_EQ(KokoroAneVoicePack::load(file).storage(), fromJson.storage());
}

TEST(KokoroAneVoicePack, SliceClampsTheRow) {
    const KokoroAneVoicePack pack(numbered());
    // A length n picks row n - 1, held within 0 and 509. The two extreme lengths need the clamping
    // to come before the subtraction, since LLONG_MIN - 1 would overflow.
    const std::vector<std::pair<std::int64_t, std::int64_t>> rows{
        {-5, 0}, {0, 0}, {1, 0}, {2, 1}, {30, 29}, {510, 509}, {600, 509}, {LLONG_MIN, 0}, {LLONG_MAX, 509}};
    for (const auto &[length, row] : rows) {
        const auto slice = pack.slice(length);
        // A wrong size stops the test here, because front() and back() on an empty vector are
        // undefined.
        ASSERT_EQ(slice.styleTimbre.size(), 128u);
        ASSERT_EQ(slice.styleS.size(), 128u);
        // Timbre starts at 256·r and the prosody half at 256·r + 128.
        EXPECT_EQ(slice.styleTimbre.front(), static_cast<float>(256 * row) / 8) << length;
        // For length 30 the row is 29: the timbre half starts at element 7424 with 928, and this
        // half runs from 7552 with 944 to 7679 with 959.875.
        EXPECT_EQ(slice.styleS.front(), static_cast<float>(256 * row + 128) / 8) << length;
        EXPECT_EQ(slice.styleS.back(), static_cast<float>(256 * row + 255) / 8) << length;
    }
    // One element more than 510·256 is refused by the constructor itself, so a pack of the wrong
    // size cannot be built in memory either.
    EXPECT_THROW(KokoroAneVoicePack(std::vector<float>(130561)), KokoroAneError);
}

TEST(KokoroAneVoicePack, RefusesItemsThatAreNoRegularFileAndValuesThatAreNotFinite) {
    TemporaryDirectory directory;
    // Empty and short files are refused by their element count above.
    testing::expectHostileFilesRefused(
        directory.path(), "af_heart.bin", 1u << 30,
        [](const std::filesystem::path &file) { return failure([&] { KokoroAneVoicePack::load(file); }); },
        {testing::HostileFile::fifo, testing::HostileFile::devZeroLink, testing::HostileFile::folder,
         testing::HostileFile::oversized});
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        auto values = numbered();
        values[1234] = bad;
        // The bytes are copied straight from the floats and not taken from a pack, so the bad
        // value reaches load() as part of a file of the right size.
        std::string bytes(values.size() * sizeof(float), '\0');
        std::memcpy(bytes.data(), values.data(), bytes.size());
        const auto message = failure([&] { KokoroAneVoicePack::load(writtenBytes(directory, "bad.bin", bytes)); });
        EXPECT_NE(message.find("bad.bin holds " + std::string(std::isnan(bad) ? "nan" : "inf") + " at element 1234"),
                  std::string::npos)
            << message;
    }
    auto huge = jsonVoice();
    // 1e39 is a finite double but lies above the largest float, about 3.4e38, and becomes infinity
    // when narrowed. Row 3, item 2 is element 2·256 + 2 = 514.
    huge["3"][2] = 1e39;
    EXPECT_EQ(failure([&] { KokoroAneVoicePack::load(std::string_view(huge.dump())); }),
              "KokoroAne voice pack is invalid: the JSON voice pack holds inf at element 514");
}

} // namespace kokoro_ane_voice_pack_test
} // namespace
} // namespace sonvale

/*
 * Checks the guards around reading JSON: nesting is measured by scanning the text before the
 * parser sees it, and files must be regular and within a size limit. parseJson and readJsonFile
 * report trouble as JsonReadError, while parseJsonText keeps the library's parse_error for callers
 * that handle it. The file checks they lean on are tried directly at the end through
 * readRegularFile and requireRegularFile.
 */
#include "platform/core/JsonReader.hpp"
#include "platform/core/RegularFile.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace platform {
namespace {

// Builds balanced arrays, so nested(3) is "[[[]]]" and the only possible objection is to depth.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonReader, NestingDepthCountsArraysAndObjectsOutsideStrings) {
    const struct {
        std::string text;
        std::size_t depth;
    } table[] = {
        {"1", 0},
        {"[1, {\"a\": [2]}]", 3},
        {"{\"[[[[\": \"{{{\"}", 1},
        {"[\"a\\\"[[[\", [\"\\\\\", [3]]]", 3}, // escaped quote, then an escaped backslash before a quote
        {nested(200), 200},
    };
    for (const auto &entry : table)
        EXPECT_EQ(jsonNestingDepth(entry.text, 1000), entry.depth) << entry.text;
    // With a limit of 128 the count may end at 129, enough to know that the text is too deep
    // without scanning it all.
    EXPECT_LE(jsonNestingDepth(nested(300000), 128), 129u); // stops early
}

TEST(JsonReader, DeepTextIsRefusedBeforeParsingAndShallowTextParses) {
    // Exactly 128 levels are still accepted by default; the size of 1 is the outermost array's
    // single child.
    EXPECT_EQ(parseJson(nested(128)).size(), 1u);
    try {
        parseJson(nested(300000), 128, "metadata.json");
        FAIL() << "parsed";
    } catch (const JsonReadError &error) {
        EXPECT_STREQ(error.what(), "metadata.json nests deeper than 128 levels");
    }
    EXPECT_THROW(parseJson("{\"a\": "), JsonReadError);
}

TEST(JsonReader, TheLibrarysOwnErrorsForReadersThatHandleThem) {
    EXPECT_EQ(parseJsonText("{\"a\": [1]}").at("a").size(), 1u);
    // Excessive depth is reported with the same exception type as a syntax error.
    EXPECT_THROW(parseJsonText(nested(300000)), nlohmann::json::parse_error);
    EXPECT_THROW(parseJsonText("[1,"), nlohmann::json::parse_error);
}

TEST(JsonReader, FilesMustBeRegularAndWithinTheSizeLimit) {
    sonvale::testing::TemporaryDirectory directory;
    const auto file = directory / "ok.json";
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read.
    std::ofstream(file) << "{\"size\": 3}";
    EXPECT_EQ(readJsonFile(file).at("size"), 3);
    // The text is 11 bytes long, over the limit of 4.
    EXPECT_THROW(readJsonFile(file, {4}), JsonReadError);

    const auto fifo = directory / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::filesystem::path path;
        const char *message;
    } refused[] = {
        {fifo, "fifo.json is not a regular file"},
        {directory.path(), "is a folder, not a file"},
        {directory / "absent.json", "absent.json cannot be read"},
    };
    for (const auto &entry : refused) {
        try {
            readJsonFile(entry.path); // a FIFO without a writer would block a plain open
            ADD_FAILURE() << entry.path << " was read";
        } catch (const JsonReadError &error) {
            // Looks for a fragment, as the message may also hold the path of the temporary
            // directory.
            EXPECT_NE(std::string(error.what()).find(entry.message), std::string::npos) << error.what();
        }
    }
}

TEST(RegularFile, ReportsWhyAFileWasRefused) {
    sonvale::testing::TemporaryDirectory directory;
    const auto file = directory / "data.bin";
    std::ofstream(file) << "12345";
    // The limit is inclusive: five bytes pass with 5 and are refused with 4.
    EXPECT_EQ(readRegularFile(file, 5), "12345");
    try {
        readRegularFile(file, 4);
        FAIL();
    } catch (const FileReadError &error) {
        EXPECT_EQ(error.reason(), FileReadError::Reason::tooLarge);
    }
    ASSERT_EQ(::mkfifo((directory / "pipe").c_str(), 0600), 0);
    EXPECT_THROW(requireRegularFile(directory / "pipe"), FileReadError);
    EXPECT_NO_THROW(requireRegularFile(file));
}

} // namespace
} // namespace platform

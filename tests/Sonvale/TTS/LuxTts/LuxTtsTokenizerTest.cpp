/*
 * Checks how the tokenizer loads a tab-separated token table and turns phoneme text into ids.
 * Tables are written to temporary folders, and the tokenizer is built straight from the path, so
 * parse failures surface as exceptions from its constructor and are compared as full message text.
 * The lookup test then runs one loaded tokenizer over several inputs and compares both the ids and
 * the warnings captured from the log.
 */
#include "Sonvale/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsError.hpp"
#include "support/ErrorText.hpp"
#include "support/FileContents.hpp"
#include "support/HostileFiles.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

// Member order matters: path is initialised from folder, so folder has to be declared first. The
// constructor body writes the file after both exist, and the object must outlive every read of
// path.
struct TokensFile {
    testing::TemporaryDirectory folder;
    std::filesystem::path path = folder / "tokens.txt";
    explicit TokensFile(const std::string &contents) { testing::writeFile(path, contents); }
};

// Builds a tokenizer only for its constructor's error. The message comes back by value, so it
// stays valid after the temporary folder is gone.
std::string failureOf(const std::string &contents) {
    const TokensFile file(contents);
    return testing::errorOf([&] { LuxTtsTokenizer tokenizer(file.path); });
}

TEST(LuxTtsTokenizer, ReadsTokensAsWrittenWithTheirIds) {
    // The blank third line is passed over rather than refused, and ids may carry a plus or minus
    // sign. That leaves five entries: _, a, a single space, h and x.
    const TokensFile file("_\t0\na\t1\n\n \t3\nh\t+4\nx\t-2\n");
    const LuxTtsTokenizer tokenizer(file.path);
    EXPECT_EQ(tokenizer.padId(), 0);
    EXPECT_EQ(tokenizer.vocabSize(), 5);
    EXPECT_EQ(tokenizer.tokenToId().at(" "), 3); // tokens are not trimmed
    EXPECT_EQ(tokenizer.tokenToId().at("h"), 4);
    EXPECT_EQ(tokenizer.tokenToId().at("x"), -2);

    const TokensFile minimal("_\t0\na\t1\n");
    EXPECT_EQ(LuxTtsTokenizer(minimal.path).vocabSize(), 2);
}

TEST(LuxTtsTokenizer, RefusesMalformedFilesWithTheFirstBadLine) {
    struct Case {
        std::string contents;
        std::string message;
    };
    const std::string prefix = "LuxTTS tokenizer failure: ";
    const std::string malformed = prefix + "malformed tokens.txt line: ";
    // Each row breaks one rule. Ids take no surrounding blanks, no hex and no double sign, and
    // must fit the integer type. A carriage return stays part of its line, so a CRLF file already
    // fails at its first entry. A repeated token is refused even with the same id. In the last row
    // the bad line b comes before the second a, so the malformed line is reported and not the
    // duplicate.
    const Case cases[] = {
        {"", prefix + "tokens.txt has no pad token '_'"},
        {"a\t1\nb\t2\n", prefix + "tokens.txt has no pad token '_'"},
        {"_\t0\na\t1\t2\n", malformed + "a\t1\t2"},
        {"_\t0\na 1\n", malformed + "a 1"},
        {"_\t0\na\t\n", malformed + "a\t"},
        {"_\t0\na\t 1\n", malformed + "a\t 1"},
        {"_\t0\na\t1 \n", malformed + "a\t1 "},
        {"_\t0\na\t0x1\n", malformed + "a\t0x1"},
        {"_\t0\na\t+-1\n", malformed + "a\t+-1"},
        {"_\t0\na\t99999999999999999999\n", malformed + "a\t99999999999999999999"},
        {"_\t0\r\na\t1\r\n", malformed + "_\t0\r"},
        {"_\t0\na\t1\na\t1\n", prefix + "duplicate token: a"},
        {"_\t0\nb\tx\na\t1\na\t2\n", malformed + "b\tx"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(failureOf(c.contents), c.message) << c.contents;

    // A file that cannot be opened gets its own message, with the path and the system's reason,
    // instead of the missing pad token message an empty table gives.
    EXPECT_EQ(testing::errorOf([] { LuxTtsTokenizer tokenizer("/nonexistent/tokens.txt"); }),
              prefix + "cannot read /nonexistent/tokens.txt: No such file or directory");
}

// The FIFO is fed a good table: a reader that opens it at all is caught.
TEST(LuxTtsTokenizer, RefusesItemsThatAreNoRegularFileWithoutReadingThem) {
    testing::TemporaryDirectory folder;
    // The size is one byte over 64 MiB: 64 * 1,048,576 + 1 = 67,108,865.
    testing::expectHostileFilesRefused(
        folder.path(), "tokens.txt", (64ull << 20) + 1,
        [](const std::filesystem::path &file) {
            // Only LuxTtsError is turned into text here. An exception of another type leaves the
            // lambda, and a constructor that accepts the file yields "no error".
            try {
                LuxTtsTokenizer tokenizer(file);
            } catch (const LuxTtsError &error) {
                return std::string(error.what());
            }
            return std::string("no error");
        },
        {testing::HostileFile::fifo, testing::HostileFile::devZeroLink, testing::HostileFile::folder,
         testing::HostileFile::oversized},
        "_\t0\na\t1\n");
}

TEST(LuxTtsTokenizer, LooksUpEachScalarAndWarnsOnceAboutUnknownOnes) {
    const TokensFile file("_\t0\nh\t1\n\u0259\t2\ne\t3\n\u0301\t4\n");
    const LuxTtsTokenizer tokenizer(file.path);
    struct Case {
        std::string phonemes;
        std::vector<std::int64_t> ids;
        std::vector<std::string> warnings;
    };
    // Unknown scalars add no id, so the result can be shorter than the input. The warning names
    // each one once in sorted order: zyxzy gives x y z.
    const Case cases[] = {
        {"", {}, {}},
        {"h\u0259h", {1, 2, 1}, {}},
        {"hxh", {1, 1}, {"Skipped OOV phoneme tokens: x"}},
        {"zyxzy", {}, {"Skipped OOV phoneme tokens: x y z"}},
        // A letter with a combining accent is two lookups.
        {"e\u0301q", {3, 4}, {"Skipped OOV phoneme tokens: q"}},
    };
    for (const auto &c : cases) {
        // The capture is created inside the loop so that each case is compared with its own log
        // entries alone.
        testing::LogCapture log;
        EXPECT_EQ(tokenizer.tokenIds(c.phonemes), c.ids) << c.phonemes;
        std::vector<std::string> warnings;
        for (const auto &entry : log.entries())
            if (entry.level == AppLogger::Level::warning && entry.category == "LuxTtsTokenizer")
                warnings.push_back(entry.message);
        EXPECT_EQ(warnings, c.warnings) << c.phonemes;
    }

    testing::LogCapture log;
    // The overload for a vector treats each element as one whole token. If "hh" were split into
    // scalars the result would be 1, 1, 1, 3; instead it is dropped like "?", and this overload
    // logs nothing about either.
    EXPECT_EQ(tokenizer.tokenIds(std::vector<std::string>{"h", "hh", "e", "?"}), (std::vector<std::int64_t>{1, 3}));
    EXPECT_TRUE(log.entries().empty());
}

} // namespace
} // namespace sonvale

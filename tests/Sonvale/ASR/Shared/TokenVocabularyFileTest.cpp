#include "Sonvale/ASR/Shared/TokenVocabularyFile.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "support/ErrorText.hpp"
#include "support/HostileFiles.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace sonvale {
namespace {

using Vocabulary = std::unordered_map<int, std::string>;

TEST(TokenVocabularyFileTest, ArraysAndObjectsOfStrings) {
    const struct {
        std::string json;
        std::optional<Vocabulary> read; // none: the parse failure
    } cases[] = {
        {R"(["a", "b", "c"])", Vocabulary{{0, "a"}, {1, "b"}, {2, "c"}}},
        {R"({"7": "x", "id": "y", "-3": "z", "+4": "w", " 5": "v"})", Vocabulary{{7, "x"}, {-3, "z"}, {4, "w"}}},
        {R"({"0": "a", "x": "b"})", Vocabulary{{0, "a"}}},
        {R"(["a", 1, "c"])", std::nullopt},
        {R"({"1": 2})", std::nullopt},
        {R"(42)", std::nullopt},
        {R"(not json)", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        testing::TemporaryDirectory folder;
        std::ofstream(folder / "vocab.json") << c.json;
        if (c.read)
            EXPECT_EQ(readTokenVocabulary(folder.path()), *c.read);
        else
            EXPECT_EQ(testing::errorOf([&] { readTokenVocabulary(folder.path()); }),
                      "ASR processing failed: Failed to parse vocab.json (expected array or dict)");
    }
    testing::TemporaryDirectory empty;
    EXPECT_EQ(testing::errorOf([&] { readTokenVocabulary(empty.path()); }),
              "ASR processing failed: Failed to read " + (empty / "vocab.json").string() +
                  ": vocab.json cannot be read: No such file or directory");
}

TEST(TokenVocabularyFileTest, RefusesItemsThatAreNoRegularFileAndTablesWithoutTokens) {
    testing::TemporaryDirectory folder;
    // Every refusal names the file by its whole path and says why.
    const auto refusal = [&](const auto &) {
        try {
            readTokenVocabulary(folder.path());
        } catch (const ASRError &error) {
            EXPECT_NE(std::string(error.what()).find((folder / "vocab.json").string()), std::string::npos)
                << error.what();
            return std::string(error.what());
        }
        return std::string("no error");
    };
    // A table that gives no token would make every utterance an empty transcript.
    for (const char *headerOnly : {"{}", "[]", " { } ", R"({"x": "a"})"})
        testing::expectHostileFilesRefused(folder.path(), "vocab.json", 1ull << 30, refusal,
                                           testing::allHostileFilesAndHeaderOnly(), "\x01junk", headerOnly);
    std::ofstream(folder / "vocab.json") << "{}";
    EXPECT_EQ(refusal(folder.path()),
              "ASR processing failed: vocab.json at " + (folder / "vocab.json").string() + " holds no tokens");
    std::ofstream(folder / "vocab.json") << " \n";
    EXPECT_EQ(refusal(folder.path()),
              "ASR processing failed: vocab.json at " + (folder / "vocab.json").string() + " is empty");
    std::ofstream(folder / "vocab.json") << R"(["a", "b")";
    EXPECT_THROW(readTokenVocabulary(folder.path()), ASRError) << "truncated";
}

} // namespace
} // namespace sonvale

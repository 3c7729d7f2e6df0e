/*
 * Checks how `parseVocabulary` turns a JSON file into a map from token id to text, and how it
 * refuses bad input. An array numbers its entries by position, while an object supplies the ids as
 * keys. A missing file is reported as modelNotFound with a warning; unusable content is reported
 * as loadingFailed with one of two messages, and only the parsing failure also writes an error to
 * the log. Each check therefore looks at the exception and the captured log together.
 */
#include "ParakeetModelFixtures.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "support/HostileFiles.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

using testing::asrModelsMessages;
using testing::LogCapture;
using testing::TemporaryDirectory;

// The two messages separate the stages: "Vocabulary parsing failed" covers invalid JSON and a top
// level that is neither array nor object, and "Vocabulary file has unexpected format" an array or
// object with a value that is not a string.
TEST(AsrModelsVocabulary, ReadsBothFormsAndRefusesEverythingElse) {
    struct Case {
        const char *name;
        std::string json;
        AsrModels::Vocabulary expected;
        std::optional<std::string> failure; // the loadingFailed message
    };
    // Keys are read strictly as decimal integers with an optional sign: "+4" gives 4 and "007"
    // gives 7, while " 1", "1.0" and "0x1" are skipped without an error. "2147483648" is one more
    // than a signed 32-bit integer can hold and is skipped rather than wrapped. A wrong value is
    // treated differently from a wrong key: the 3 in {"1": "a", "2": 3} rejects the whole file.
    const std::vector<Case> cases{
        {"array", R"(["<unk>", "\u2581the"])", {{0, "<unk>"}, {1, "\u2581the"}}, std::nullopt},
        {"empty array", "[]", {}, std::nullopt},
        {"object with signed keys",
         R"({"3": "c", "+4": "d", "-1": "e", "id": "skipped"})",
         {{3, "c"}, {4, "d"}, {-1, "e"}},
         std::nullopt},
        {"object without integer keys",
         R"({"": "a", "1 ": "b", " 1": "c", "+": "d", "+-2": "e", "1.0": "f", "0x1": "g", "\u0663": "h",
             "2147483648": "no token id", "9223372036854775808": "beyond 64 bits", "-9223372036854775809": "beyond 64 bits"})",
         {},
         std::nullopt},
        {"leading zeros", R"({"007": "seven"})", {{7, "seven"}}, std::nullopt},
        {"object with a number value", R"({"1": "a", "2": 3})", {}, "Vocabulary file has unexpected format"},
        {"array with a number", R"(["a", 1])", {}, "Vocabulary file has unexpected format"},
        {"array of arrays", R"([["a"]])", {}, "Vocabulary file has unexpected format"},
        {"not JSON", "{\"1\": ", {}, "Vocabulary parsing failed"},
        {"top-level string", R"("piece")", {}, "Vocabulary parsing failed"},
        {"top-level number", "12", {}, "Vocabulary parsing failed"},
    };
    TemporaryDirectory temp;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = temp / "parakeet_vocab.json";
        testing::writeText(file, c.json);
        // A fresh capture per case, so the log can be compared as a complete list.
        LogCapture logs;
        try {
            const auto vocabulary = AsrModels::parseVocabulary(file);
            EXPECT_FALSE(c.failure) << "accepted";
            EXPECT_EQ(vocabulary, c.expected);
            // The number logged counts the tokens kept, not the entries read: the object with
            // signed keys has four members and reports 3.
            EXPECT_EQ(asrModelsMessages(logs, AppLogger::Level::info),
                      std::vector<std::string>{"Loaded vocabulary with " + std::to_string(c.expected.size()) +
                                               " tokens from " + file.string()});
        } catch (const AsrModelsError &error) {
            // Stops here if no failure was expected, because the message is dereferenced below.
            ASSERT_TRUE(c.failure) << error.what();
            EXPECT_EQ(error.kind(), AsrModelsErrorCode::loadingFailed);
            EXPECT_EQ(std::string(error.what()), "Failed to load ASR models: " + *c.failure);
            const auto errors = asrModelsMessages(logs, AppLogger::Level::error);
            const bool parseFailure = *c.failure == "Vocabulary parsing failed";
            EXPECT_EQ(errors.size(), parseFailure ? 1u : 0u);
            // The size check above does not end the test, so an empty list has to be kept away
            // from `errors[0]`.
            if (parseFailure && !errors.empty()) {
                EXPECT_EQ(errors[0].rfind("Failed to load or parse vocabulary file at " + file.string() + ": ", 0), 0u);
            }
        }
    }
}

// The file has another name than usual, which shows that the error takes its file name and
// location from the path it was given.
TEST(AsrModelsVocabulary, AMissingFileIsNamedWithAWarning) {
    TemporaryDirectory temp;
    LogCapture logs;
    const auto file = temp / "vocab.json";
    try {
        AsrModels::parseVocabulary(file);
        FAIL() << "read a missing file";
    } catch (const AsrModelsError &error) {
        EXPECT_EQ(error.kind(), AsrModelsErrorCode::modelNotFound);
        EXPECT_EQ(error.fileName(), "vocab.json");
        EXPECT_EQ(error.location(), file);
    }
    EXPECT_EQ(asrModelsMessages(logs, AppLogger::Level::warning),
              std::vector<std::string>{"Vocabulary file not found at " + file.string() +
                                       ". Please ensure the vocab file is downloaded with the models."});
}

// The vocabulary's failure keeps its one message; the error log names the file and what was wrong.
// The FIFO is fed a good vocabulary: a reader that opens it at all is caught.
TEST(AsrModelsVocabulary, ItemsThatAreNoRegularFileAreRefusedWithoutBeingRead) {
    TemporaryDirectory temp;
    // The size passed is 16777217, one byte more than 16 MiB.
    testing::expectHostileFilesRefused(
        temp.path(), "parakeet_vocab.json", (16ull << 20) + 1,
        [](const std::filesystem::path &file) {
            // Returns the first error line for the helper to judge. The two fixed strings stand in
            // when nothing was logged or no exception came, so either lapse shows up as text.
            LogCapture logs;
            try {
                AsrModels::parseVocabulary(file);
            } catch (const AsrModelsError &error) {
                EXPECT_STREQ(error.what(), "Failed to load ASR models: Vocabulary parsing failed");
                const auto errors = asrModelsMessages(logs, AppLogger::Level::error);
                return errors.empty() ? std::string("nothing logged") : errors.front();
            }
            return std::string("no error");
        },
        testing::allHostileFiles(), R"(["<unk>", "a"])");
}

} // namespace
} // namespace sonvale

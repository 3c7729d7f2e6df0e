/*
 * Checks the project's tokenizer against Debian's spm_encode on one shared vocabulary. The fixture
 * writes the model into a temporary folder, and referenceIds runs the encoder on a file of lines
 * and reads back one id list per line, which the tests compare by position. Generated text is
 * compared directly, while the committed JSON ids are compared with a fresh run of the encoder. A
 * test that is skipped unless its environment variable is set rewrites that JSON file.
 */
#include "Sonvale/TTS/PocketTTS/ReferenceVocabulary.hpp"
#include "Sonvale/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "support/FileContents.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

namespace sonvale {
namespace {

using Ids = std::vector<std::int64_t>;

// Encodes each line with Debian's spm_encode and returns one id list per line.
std::vector<Ids> referenceIds(const std::filesystem::path &model, const std::vector<std::string> &lines,
                              const testing::TemporaryDirectory &folder) {
    // Each text must be free of newlines, or it would become two encoder lines and shift the lists
    // after it.
    std::string input;
    for (const auto &line : lines)
        input += line + "\n";
    testing::writeFile(folder / "input.txt", input);
    // Standard error joins the output so that the exception below can quote the encoder's own
    // message.
    const std::string command = "/usr/bin/spm_encode --model=" + model.string() + " --output_format=id < " +
                                (folder / "input.txt").string() + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot start " + command);
    std::string output;
    std::array<char, 4096> buffer{};
    // The pipe is read to its end before pclose, since an encoder still writing could otherwise
    // fail on a closed pipe.
    for (std::size_t read; (read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        output.append(buffer.data(), read);
    if (pclose(pipe) != 0)
        throw std::runtime_error(command + " failed: " + output);

    std::vector<Ids> result;
    std::istringstream stream(output);
    // An empty output line still adds an empty list, so later lists keep the position of their
    // text.
    for (std::string line; std::getline(stream, line);) {
        Ids ids;
        std::istringstream numbers(line);
        for (std::int64_t id; numbers >> id;)
            ids.push_back(id);
        result.push_back(ids);
    }
    return result;
}

// Words of letters and fragments, with accents, digits, punctuation, other scripts and doubled spaces.
std::vector<std::string> generatedLines(unsigned seed, int count) {
    const char *parts[] = {"the",    "and",    "ing",    "at",     "t",
                           "q",      "x",      "z",      "er",     "ion",
                           "st",     "\u00E9", "\u00FC", "\u00E0", "\u00E9t\u00E9",
                           "7",      "42",     ",",      ".",      "!",
                           "\u00F1", "\u4E2D", "\u0416", "re",     "on",
                           "ou",     "a",      "of",     "to",     "in",
                           "it",     "is",     "'",      "-"};
    // The fixed seed repeats the same lines on every run with the same standard library.
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> part(0, std::size(parts) - 1);
    std::uniform_int_distribution<int> length(1, 4), words(1, 9), gap(0, 9);
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        std::string line;
        for (int w = words(random); w > 0; --w) {
            // One to four parts are joined without a space, so pieces also have to be found across
            // part borders.
            for (int p = length(random); p > 0; --p)
                line += parts[part(random)];
            // About one gap in ten is a double space, and the last word gets none after it.
            if (w > 1)
                line += gap(random) == 0 ? "  " : " ";
        }
        lines.push_back(line);
    }
    return lines;
}

class SentencePieceReference : public ::testing::Test {
protected:
    testing::TemporaryDirectory folder;
    // Members are initialized in declaration order, so folder must stay above model.
    std::filesystem::path model = folder / "tokenizer.model";
    SentencePieceTokenizer tokenizer{testing::referenceTokenizerModel()};

    void SetUp() override { testing::writeFile(model, testing::referenceTokenizerModel()); }
};

TEST_F(SentencePieceReference, GeneratedTextEncodesAsDebiansSentencePiece) {
    const auto lines = generatedLines(20261214, 400);
    const auto expected = referenceIds(model, lines, folder);
    // Stops the test here on a count mismatch, because the loop indexes both vectors with the same
    // i.
    ASSERT_EQ(expected.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(tokenizer.encode(lines[i]), expected[i]) << lines[i];
}

const char *const committedFile = SONVALE_SOURCE_DIR "/tests/Sonvale/TTS/PocketTTS/reference_ids.json";

// Run with SONVALE_UPDATE_REFERENCE_IDS=1 to rewrite the committed ids from Debian's encoder.
TEST_F(SentencePieceReference, RewritesTheCommittedIdsWhenAsked) {
    // Any value turns the rewrite on, even an empty one.
    if (std::getenv("SONVALE_UPDATE_REFERENCE_IDS") == nullptr)
        GTEST_SKIP() << "SONVALE_UPDATE_REFERENCE_IDS is not set";
    // These ten lines plus the thirty generated ones give 40 entries; SentencePieceTokenizerTest
    // requires more than 30 in the committed file.
    std::vector<std::string> lines{"hello",        "the",
                                   "the  end",     " leading",
                                   "trailing ",    "\u00E9t\u00E9 \u00FCber",
                                   "caf\u00E9",    "tab\there",
                                   "\u4E2D\u6587", "1,000 apples, 2 pears."};
    for (const auto &line : generatedLines(7, 30))
        lines.push_back(line);
    const auto ids = referenceIds(model, lines, folder);
    ASSERT_EQ(ids.size(), lines.size());
    std::string committed = "[\n";
    // One object goes on each line, with a comma after all but the last, as JSON allows no
    // trailing comma.
    for (std::size_t i = 0; i < lines.size(); ++i)
        committed += nlohmann::json{{"text", lines[i]}, {"ids", ids[i]}}.dump() + (i + 1 < lines.size() ? ",\n" : "\n");
    testing::writeFile(committedFile, committed + "]\n");
}

// The project's tokenizer takes no part in the comparison here: a failure means that the stored
// ids and the installed encoder or the vocabulary have drifted apart.
TEST_F(SentencePieceReference, CommittedIdsAreDebiansSentencePieceIds) {
    const auto committed = nlohmann::json::parse(*testing::readFile(committedFile));
    ASSERT_FALSE(committed.empty());
    std::vector<std::string> lines;
    for (const auto &entry : committed)
        lines.push_back(entry.at("text").get<std::string>());
    const auto expected = referenceIds(model, lines, folder);
    ASSERT_EQ(expected.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(committed[i].at("ids").get<Ids>(), expected[i]) << lines[i];
}

} // namespace
} // namespace sonvale

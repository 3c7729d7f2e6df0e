/*
 * Feeds small ARPA texts to the language model loader and checks what is stored, how it scores,
 * what is logged and what is refused. Most tests go through the fixture's read, which writes the
 * text to one temporary file and loads it, so a second read in the same test replaces the first
 * file. Scores in the texts are base 10 logarithms, while the expectations are natural ones.
 * Refusals are compared as text, which a helper takes from the thrown ARPAError.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/ARPAError.hpp"
#include "support/HostileFiles.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TemporaryDirectory;

// The natural logarithm of 10 turns a base 10 score into a natural one: -1.0 in the file becomes
// -2.3025851 in the model.
constexpr float kLn10 = 2.3025851f;

class ARPALanguageModelTest : public ::testing::Test {
protected:
    // The unnamed stream is destroyed at the end of its statement, so the text is flushed and the
    // file closed before load opens it. Binary mode keeps carriage returns and broken UTF-8 bytes
    // exactly as the test wrote them.
    ARPALanguageModel read(const std::string &text) {
        std::ofstream(temp / "lm.arpa", std::ios::binary) << text;
        return ARPALanguageModel::load(temp / "lm.arpa");
    }
    TemporaryDirectory temp;
    LogCapture logs;
};

TEST_F(ARPALanguageModelTest, ReadsUnigramsAndBigramsInNaturalLogarithms) {
    // The dog line carries leading blanks, a back-off that is no number and a carriage return, yet
    // its word and score must still be read.
    const auto lm = read("\\data\\\nngram 1=3\nngram 2=2\n\n"
                         "\\1-grams:\n-1.0\tthe\t-0.5\n-2.0\tcat\n  -3.0\tdog\tjunk  \r\n"
                         "\\2-grams:\n-0.25\tthe\tcat\t-0.1\n-0.5\tthe\tdog\tx\n-0.75\tcat\tsat\n"
                         "\\3-grams:\n-0.1\tthe\tcat\tsat\n"
                         "\\end\\\n-9\tlater\n");
    ASSERT_EQ(lm.unigrams.size(), 3u);
    EXPECT_NEAR(lm.unigrams.at("the").logProb, -kLn10, 1e-6);
    EXPECT_NEAR(lm.unigrams.at("the").backoff, -0.5f * kLn10, 1e-6);
    EXPECT_EQ(lm.unigrams.at("cat").backoff, 0.0f);
    EXPECT_EQ(lm.unigrams.at("dog").backoff, 0.0f) << "a back-off that does not parse counts as none";
    EXPECT_NEAR(lm.bigrams.at(ARPALanguageModel::bigramKey("the", "cat")).backoff, -0.1f * kLn10, 1e-6);
    EXPECT_EQ(lm.bigrams.at(ARPALanguageModel::bigramKey("the", "dog")).backoff, 0.0f);
    // The three are "the cat", "the dog" and "cat sat"; the last one counts although "sat" has no
    // unigram.
    EXPECT_EQ(lm.bigrams.size(), 3u) << "trigrams and lines after the end mark are not stored";
    EXPECT_EQ(lm.unigrams.count("later"), 0u);
}

TEST_F(ARPALanguageModelTest, ScoresBigramsThenBacksOffToUnigrams) {
    const auto lm = read("\\1-grams:\n-1.0\tthe\t-0.5\n-2.0\tcat\n\\2-grams:\n-0.25\tthe\tsat\n\\end\\\n");
    EXPECT_NEAR(lm.score("sat", "the"), -0.25f * kLn10, 1e-5) << "a stored bigram needs no unigram";
    // No bigram "the cat" exists, so the back-off of "the" is added to the unigram of "cat": -0.5
    // - 2.0 = -2.5 in base 10, about -5.756 in natural logarithms.
    EXPECT_NEAR(lm.score("cat", "the"), -0.5f * kLn10 - 2.0f * kLn10, 1e-5);
    // A word without a unigram gets the floor of -23.026, and the back-off still applies: -1.151 -
    // 23.026 = -24.177.
    EXPECT_NEAR(lm.score("zebra", "the"), -0.5f * kLn10 - 23.026f, 1e-4);
    // Without a previous word there is no back-off to add, so the floor stands alone.
    EXPECT_NEAR(lm.score("zebra", std::nullopt), -23.026f, 1e-5);
    // A previous word the model does not hold adds no back-off, which leaves the plain unigram
    // score of "cat".
    EXPECT_NEAR(lm.score("cat", "unknown"), -2.0f * kLn10, 1e-5);
}

TEST_F(ARPALanguageModelTest, SkipsMalformedAndInvalidUtf8LinesAndReadsOn) {
    // The first line has a space where the tab belongs, the second a score that is no number, and
    // the third ends within a two-byte UTF-8 character. That leaves "after" and "last".
    const auto lm = read("\\1-grams:\n-1.0 the\nabc\tx\n-1.0\tcaf\xC3\n-1.5\tafter\n-0.5\tlast");
    EXPECT_EQ(lm.unigrams.size(), 2u);
    EXPECT_EQ(lm.unigrams.count("after"), 1u) << "reading goes on past a line that is not UTF-8";
    EXPECT_EQ(lm.unigrams.count("last"), 1u) << "a file without end mark or final line feed is read to its end";
    EXPECT_TRUE(logs.contains("Skipping malformed ARPA line: -1.0 the"));
    EXPECT_TRUE(logs.contains("Skipping malformed ARPA line: abc\tx"));
}

TEST_F(ARPALanguageModelTest, LaterLinesReplaceEarlierOnesAndAnnouncedCountsAreOnlyHints) {
    // Counts far beyond what the file holds, or not numbers at all, change nothing of what is read.
    const auto lm = read("\\data\\\nngram 1=999999999999\nngram 2=x\nngram 3=\n"
                         "\\1-grams:\n-1.0\tthe\n-2.0\tthe\t-0.5\n"
                         "\\2-grams:\n-0.25\tthe\tcat\n-0.75\tthe\tcat\t-0.1\n\\end\\\n");
    ASSERT_EQ(lm.unigrams.size(), 1u);
    EXPECT_NEAR(lm.unigrams.at("the").logProb, -2.0f * kLn10, 1e-6);
    // The back-off comes from the second line too, so the whole entry is replaced and not just its
    // probability.
    EXPECT_NEAR(lm.unigrams.at("the").backoff, -0.5f * kLn10, 1e-6);
    ASSERT_EQ(lm.bigrams.size(), 1u);
    EXPECT_NEAR(lm.score("cat", "the"), -0.75f * kLn10, 1e-6);
}

TEST_F(ARPALanguageModelTest, PairsThatShareTheirJoinedTextStayApart) {
    // Both "a" + "bc" and "ab" + "c" join to "abc". A key made by plain joining would let the
    // second line overwrite the first, and both lookups would give -0.25.
    const auto lm = read("\\1-grams:\n-1.0\tab\n-1.0\ta\n\\2-grams:\n-0.5\ta\tbc\n-0.25\tab\tc\n\\end\\\n");
    EXPECT_NEAR(lm.score("bc", "a"), -0.5f * kLn10, 1e-6);
    EXPECT_NEAR(lm.score("c", "ab"), -0.25f * kLn10, 1e-6);
    EXPECT_NEAR(lm.score("b", "a"), -23.026f, 1e-5) << "no pair stored for a, b";
}

TEST_F(ARPALanguageModelTest, ReadsLinesAcrossChunkBoundaries) {
    // The text grows to roughly 900 KB, so a reader that takes it in smaller pieces will find
    // lines cut at the seams. A line lost or split there would change the counts below.
    std::string text = "\\1-grams:\n";
    for (int i = 0; i < 20000; ++i)
        text += "-1.0\tword" + std::to_string(i) + "\n";
    text += "\\2-grams:\n";
    for (int i = 0; i < 20000; ++i)
        text += "-0.5\tword" + std::to_string(i) + "\tword" + std::to_string(i + 1) + "\t-0.25 \r\n";
    const auto lm = read(text);
    EXPECT_EQ(lm.unigrams.size(), 20000u);
    ASSERT_EQ(lm.bigrams.size(), 20000u);
    // The first pair, the last pair and one between them are sampled. Their back-off is the last
    // field before a blank and a carriage return, so it also shows that line ends are trimmed.
    for (int i : {0, 2730, 19999})
        EXPECT_NEAR(
            lm.bigrams.at(ARPALanguageModel::bigramKey("word" + std::to_string(i), "word" + std::to_string(i + 1)))
                .backoff,
            -0.25f * kLn10, 1e-6)
            << i;
}

// Compares the start of each message, because the quoted part of a warning varies with the line
// and may be cut short.
std::size_t messagesStartingWith(const LogCapture &logs, const std::string &start) {
    std::size_t count = 0;
    for (const std::string &message : logs.messages())
        count += message.starts_with(start) ? 1 : 0;
    return count;
}

TEST_F(ARPALanguageModelTest, ALineTooLongToHoldIsSkippedWithAShortWarning) {
    // Lines of one byte under and one over the bound, and one of megabytes that ends the file unfinished.
    const std::string longest(65536 - 5, 'w');
    // The score and its tab take five bytes, so the first line has 65536 bytes without its line
    // feed and the second 65537. The last has three megabytes and no line feed, so it must be
    // recognised as too long at the end of the file.
    const auto lm = read("\\1-grams:\n-1.0\t" + longest + "\n-2.0\t" + longest + "w\n-1.5\tafter\n-3.0\t" +
                         std::string(3 << 20, 'x'));
    EXPECT_EQ(lm.unigrams.size(), 2u);
    EXPECT_EQ(lm.unigrams.count(longest), 1u) << "a line of the bound is read";
    EXPECT_EQ(lm.unigrams.count("after"), 1u) << "reading goes on after the long line";
    const auto messages = logs.messages();
    ASSERT_EQ(messagesStartingWith(logs, "Skipping ARPA line longer than 65536 bytes: -2.0\twww"), 1u);
    ASSERT_EQ(messagesStartingWith(logs, "Skipping ARPA line longer than 65536 bytes: -3.0\txxx"), 1u);
    // Holds for each message logged, so no warning may quote a long line in full.
    for (const std::string &message : messages)
        EXPECT_LT(message.size(), 300u);
}

TEST_F(ARPALanguageModelTest, ManyMalformedLinesGiveAFewWarningsAndACount) {
    std::string text = "\\1-grams:\n-1.0\tthe\n";
    for (int i = 0; i < 5000; ++i)
        text += "bad\tline" + std::to_string(i) + "\n";
    // These two lines bring the skipped ones to 5000 + 2 = 5002. With 20 warnings written, 5002 -
    // 20 = 4982 remain for the closing message.
    text += "caf\xC3\n" + std::string(300, 'y') + "\n";
    const auto lm = read(text);
    EXPECT_EQ(lm.unigrams.size(), 1u);
    // The closing message begins with its number, so this prefix does not count it.
    EXPECT_EQ(messagesStartingWith(logs, "Skipping"), 20u);
    EXPECT_TRUE(logs.contains("Skipping malformed ARPA line: bad\tline0"));
    EXPECT_TRUE(logs.contains("4982 more ARPA lines of lm.arpa skipped without a warning each (5002 in all)"));

    // The quote of a long malformed line is its start.
    logs.clear();
    // The valid unigram is needed here: without any n-gram the load would throw before the log
    // could be checked.
    read("\\1-grams:\n-1.0\tthe\n" + std::string(300, 'y') + "\n");
    EXPECT_TRUE(logs.contains("Skipping malformed ARPA line: " + std::string(120, 'y') + "\u2026"));
}

TEST_F(ARPALanguageModelTest, AFileThatCannotBeOpenedFails) {
    try {
        ARPALanguageModel::load(temp / "absent.arpa");
        // Reached when nothing was thrown; without it the test would pass silently in that case.
        ADD_FAILURE();
    } catch (const ARPAError &error) {
        EXPECT_EQ(std::string(error.what()), "Cannot open ARPA file: " + (temp / "absent.arpa").string());
    }
}

// Returns the text of the refusal, or "no error" when the file loads. Any exception other than
// ARPAError passes through and fails the calling test, so the type of the error is checked as
// well.
std::string arpaRefusal(const fs::path &file) {
    try {
        ARPALanguageModel::load(file);
    } catch (const ARPAError &error) {
        return error.what();
    }
    return "no error";
}

TEST_F(ARPALanguageModelTest, RefusesItemsThatAreNoRegularFileAndScoresThatAreNotFinite) {
    testing::expectHostileFilesRefused(temp.path(), "lm.arpa", (1ull << 30) + 1, &arpaRefusal);
    // A file that gives no n-gram at all would boost nothing while looking loaded.
    for (const char *text : {"\\data\\\nngram 1=0\n\\end\\\n", "\\1-grams:\nabc\tx\n", " \n\n"}) {
        std::ofstream(temp / "lm.arpa", std::ios::binary) << text;
        EXPECT_EQ(arpaRefusal(temp / "lm.arpa"), "ARPA file " + (temp / "lm.arpa").string() + " holds no n-grams")
            << text;
    }
    // These values parse as numbers, so they are not skipped like "abc" but refuse the whole file.
    // One NaN or infinity would spread into every sum it enters.
    for (const char *text : {"\\1-grams:\nnan\tthe\n", "\\1-grams:\n-1\tthe\tinf\n", "\\2-grams:\n-inf\ta\tb\n"}) {
        std::ofstream(temp / "lm.arpa", std::ios::binary) << text;
        const std::string message = arpaRefusal(temp / "lm.arpa");
        EXPECT_NE(message.find("lm.arpa holds the score"), std::string::npos) << text << message;
    }
    // The last line breaks off before its second word. It is dropped as a line, and the unigram
    // read earlier keeps the load from failing.
    EXPECT_TRUE(read("\\1-grams:\n-1\tthe\t-0.5\n\\2-grams:\n-0.5\tthe").unigrams.size() == 1) << "truncated";
}

} // namespace
} // namespace sonvale

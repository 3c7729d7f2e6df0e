/*
 * Checks how vocabulary files and terms become a CustomVocabularyContext, and how they are
 * refused, cleaned and written back. The cases about files write real bytes to a temporary
 * directory and load them, so form choice, line splitting, text cleaning and term building run
 * together; the sanitizer and tokenizing tests call their functions directly. A LogCapture has to
 * exist before the load whose warnings it checks.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyConfig.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "platform/core/Error.hpp"
#include "support/HostileFiles.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using Aliases = std::optional<std::vector<std::string>>;

// An absent alias list and an empty one compare as different, which is how the tests show that
// aliases cleaned away to nothing leave no list behind.
struct ExpectedTerm {
    std::string text;
    Aliases aliases = std::nullopt;
};

class CustomVocabularyFilesTest : public ::testing::Test {
protected:
    fs::path write(const std::string &contents) {
        const fs::path file = directory_ / ("vocabulary" + std::to_string(++files_) + ".txt");
        // Binary mode keeps CR, LF and NUL bytes as given, and the temporary stream closes at the
        // end of the statement, so the file is complete before a test loads the path.
        std::ofstream(file, std::ios::binary) << contents;
        return file;
    }

    static std::vector<ExpectedTerm> termsOf(const CustomVocabularyContext &context) {
        std::vector<ExpectedTerm> terms;
        for (const auto &term : context.terms)
            terms.push_back({term.text(), term.aliases()});
        return terms;
    }

    static void expectFileDefaults(const CustomVocabularyContext &context) {
        EXPECT_EQ(context.alpha, 0.5F);
        EXPECT_EQ(context.minCtcScore, -12.0F);
        EXPECT_EQ(context.minSimilarity, 0.52F);
        EXPECT_EQ(context.minCombinedConfidence, 0.54F);
        EXPECT_EQ(context.minTermLength, 3);
    }

private:
    testing::TemporaryDirectory directory_;
    int files_ = 0;
};

// Lets vectors of ExpectedTerm be compared; it stands in the type's own namespace so that
// argument-dependent lookup finds it from inside the standard library and gtest.
bool operator==(const ExpectedTerm &a, const ExpectedTerm &b) {
    return a.text == b.text && a.aliases == b.aliases;
}

std::ostream &operator<<(std::ostream &out, const ExpectedTerm &term) {
    out << "'" << term.text << "'";
    if (term.aliases)
        for (const auto &alias : *term.aliases)
            out << " '" << alias << "'";
    return out;
}

TEST_F(CustomVocabularyFilesTest, LineFormReadsTermsAliasesAndComments) {
    // Only the first colon splits a line, so "x:y:z" is term x with alias "y:z", and # starts a
    // comment only as the first non-blank character. A tab inside a term is removed as a control
    // character, while CR, LF, U+2028 and U+0085 end the line.
    const struct {
        const char *name;
        std::string contents;
        std::vector<ExpectedTerm> terms;
    } cases[] = {
        {"aliases trimmed, empty pieces dropped",
         "Kubernetes: k8s, kube , ,cube\n",
         {{"Kubernetes", std::vector<std::string>{"k8s", "kube", "cube"}}}},
        {"colon without aliases", "term:\n", {{"term", std::nullopt}}},
        {"later colons belong to the aliases", "x:y:z", {{"x", std::vector<std::string>{"y:z"}}}},
        {"no term before the colon", ": alias\n", {}},
        {"comments only at the start", "  # note\na # b\n", {{"a # b", std::nullopt}}},
        {"repeated lines stay", "same\nsame\n", {{"same", std::nullopt}, {"same", std::nullopt}}},
        {"CR LF and lone CR", "alpha\r\nbeta\r\n\r\ngamma\rdelta", {{"alpha"}, {"beta"}, {"gamma"}, {"delta"}}},
        {"Unicode line separators", "one\u2028two\u0085three", {{"one"}, {"two"}, {"three"}}},
        {"byte-order mark", "\xEF\xBB\xBFKubernetes\n", {{"Kubernetes"}}},
        {"aliases that clean to nothing", "Term: \x1B, \x07\n", {{"Term", std::nullopt}}},
        {"control characters leave the term", "Kube\x1Brne\ttes\n", {{"Kubernetes"}}},
        {"a term that cleans to nothing", "\x07\n", {}},
        {"leading square bracket", "[x]\n", {{"[x]"}}},
        {"empty file", "", {}},
        {"blanks and line ends only", " \t\r\n\n  ", {}},
    };
    for (const auto &c : cases) {
        const CustomVocabularyContext context = CustomVocabularyContext::loadVocabularyFile(write(c.contents));
        EXPECT_EQ(termsOf(context), c.terms) << c.name;
        for (const auto &term : context.terms) {
            EXPECT_EQ(term.weight(), 10.0F) << c.name;
            EXPECT_FALSE(term.tokenIds() || term.ctcTokenIds() || term.minSimilarity()) << c.name;
        }
        expectFileDefaults(context);
    }
}

// Blanks and line ends before the first byte are skipped; an opening brace then means JSON, and
// anything else is read as lines.
TEST_F(CustomVocabularyFilesTest, FirstSignificantByteChoosesTheForm) {
    const auto json = CustomVocabularyContext::loadVocabularyFile(write("\n\n  \t{\"terms\": [{\"text\": \"Kube\"}]}"));
    ASSERT_EQ(json.terms.size(), 1U);
    EXPECT_FALSE(json.terms[0].weight()) << "JSON keeps an absent weight";

    // A byte-order mark in front of a JSON document makes it text: its lines become terms.
    const auto marked = CustomVocabularyContext::loadVocabularyFile(write("\xEF\xBB\xBF{\"terms\": []}"));
    ASSERT_EQ(marked.terms.size(), 1U);
    // The mark is removed, then the first colon splits the line, which leaves {"terms" as the text
    // and []} as its alias.
    EXPECT_EQ(marked.terms[0].text(), "{\"terms\"");
    EXPECT_EQ(marked.terms[0].weight(), 10.0F);

    EXPECT_THROW(CustomVocabularyContext::loadVocabularyFile(write("") / "missing.txt"), std::exception);
    // The byte 0xFF never occurs in valid UTF-8, so the read must fail and not replace it.
    EXPECT_THROW(CustomVocabularyContext::loadFromSimpleFormat(write("bad \xFF utf8")), std::exception);
}

TEST_F(CustomVocabularyFilesTest, JsonFormCleansClampsAndKeepsDocumentThresholds) {
    testing::LogCapture log;
    const auto context = CustomVocabularyContext::loadVocabularyFile(write(R"({
        "terms": [
            {"text": "Café", "minSimilarity": 1.5, "weight": 2, "extra": true},
            {"text": "R2-D2", "minSimilarity": -0.2, "tokenIds": [4, 5], "ctcTokenIds": [6]},
            {"text": "\t"},
            {"text": "Kube", "aliases": ["\u0007", "k8s", "\t"]},
            {"text": "Helm", "aliases": ["\u0007"]}
        ],
        "minSimilarity": 1.5, "alpha": 0.25, "minTermLength": 2
    })"));
    ASSERT_EQ(termsOf(context),
              (std::vector<ExpectedTerm>{
                  {"Café"}, {"R2-D2"}, {"Kube", std::vector<std::string>{"k8s"}}, {"Helm", std::nullopt}}));
    // Term thresholds are held within 0 to 1: 1.5 becomes 1 and, below, -0.2 becomes 0.
    EXPECT_EQ(context.terms[0].minSimilarity(), 1.0F);
    EXPECT_EQ(context.terms[0].weight(), 2.0F);
    EXPECT_EQ(context.terms[1].minSimilarity(), 0.0F);
    EXPECT_EQ(context.terms[1].tokenIds(), (std::vector<int>{4, 5}));
    EXPECT_EQ(context.terms[1].ctcTokenIds(), (std::vector<int>{6}));
    // Index 2 is Kube, not the tab term: a term that cleans to nothing takes no place in the list.
    EXPECT_FALSE(context.terms[2].minSimilarity());
    EXPECT_EQ(context.terms[0].textLowercased(), "café");
    EXPECT_EQ(context.minSimilarity, 1.5F) << "document thresholds are not clamped";
    EXPECT_EQ(context.alpha, 0.25F);
    EXPECT_EQ(context.minTermLength, 2);
    EXPECT_EQ(context.minCtcScore, -12.0F);
    EXPECT_EQ(context.minCombinedConfidence, 0.54F);

    EXPECT_TRUE(log.contains("Term 'Café': contains diacritics - consider adding ASCII alias"));
    EXPECT_TRUE(log.contains("Term 'R2-D2': contains numbers, contains unusual characters"));
    // The log quotes the text as it stood before cleaning, so a raw tab is expected here; the JSON
    // escape has been decoded by then.
    EXPECT_TRUE(log.contains("Term '\t': contains control characters"));
    EXPECT_TRUE(log.contains("Term '\t' is empty after sanitization, skipping"));
    EXPECT_FALSE(log.containsFragment("Kube")) << "alias warnings are not logged";
}

TEST_F(CustomVocabularyFilesTest, JsonErrorsAndEmptyTerms) {
    const auto empty = CustomVocabularyContext::load(write(R"({"terms": [], "minCtcScore": -8})"));
    EXPECT_TRUE(empty.terms.empty());
    EXPECT_EQ(empty.minCtcScore, -8.0F);
    // Each of these is well-formed JSON with the wrong structure, so the library's own exception
    // comes through: a missing "terms" or "text", a wrong type, or a token id of 1.5, which is not
    // cut down to 1.
    for (const std::string bad : {R"({"alpha": 1})", R"({"terms": [{"weight": 1}]})", R"({"terms": [{"text": 3}]})",
                                  R"({"terms": [{"text": "a", "tokenIds": [1.5]}]})", R"({"terms": {}})"}) {
        EXPECT_THROW(CustomVocabularyContext::load(write(bad)), nlohmann::json::exception) << bad;
    }
    // Text that is not JSON (chosen for its opening brace, or given to the JSON reader) is refused naming
    // the file, as a file that cannot be read is.
    for (const std::string notJson : {"{", "{terms: Kube}", "", "Kube\n"}) {
        const fs::path file = write(notJson);
        try {
            // Only texts with an opening brace reach the JSON reader through loadVocabularyFile;
            // the empty text and "Kube\n" would load there as lines, so they go to load directly.
            if (notJson.starts_with("{"))
                CustomVocabularyContext::loadVocabularyFile(file);
            else
                CustomVocabularyContext::load(file);
            ADD_FAILURE() << "accepted " << notJson;
        } catch (const platform::Error &error) {
            EXPECT_EQ(error.domain(), platform::kCocoaErrorDomain);
            // The message holds typographic quotes round the file name and a typographic
            // apostrophe; plain ASCII ones would not match.
            EXPECT_NE(error.description().find("\u201c" + file.filename().string() + "\u201d"), std::string::npos)
                << error.description();
            EXPECT_NE(error.description().find("isn\u2019t in the correct format"), std::string::npos)
                << error.description();
        }
    }
}

TEST_F(CustomVocabularyFilesTest, JsonIsWrittenInKeyOrderWithShortDecimals) {
    CustomVocabularyConfig config;
    config.terms.emplace_back("Kube", 1.5F, std::vector<std::string>{"k8s"}, std::nullopt, std::vector<int>{3}, 0.52F);
    config.minSimilarity = 0.52F;
    // A default nlohmann::json object sorts its keys, which would put "aliases" before "text", so
    // the expected order needs an order-keeping type. The absent tokenIds is left out. As a double
    // 0.52F is about 0.51999998, so the writer has to shorten it to print 0.52.
    EXPECT_EQ(config.toJson().dump(),
              R"({"terms":[{"text":"Kube","weight":1.5,"aliases":["k8s"],"ctcTokenIds":[3],"minSimilarity":0.52}],)"
              R"("minSimilarity":0.52})");
    const auto reread = CustomVocabularyConfig::decode(config.toJson().dump());
    EXPECT_EQ(reread.terms, config.terms);
}

TEST(CustomVocabularySanitizerTest, RemovesControlCharactersAndNamesOddities) {
    const std::string control = "contains control characters",
                      diacritics = "contains diacritics - consider adding ASCII alias";
    const std::string numbers = "contains numbers", unusual = "contains unusual characters";
    // Cleaning removes control characters but does not trim: " padded " stays. U+200D draws the
    // control warning yet remains. Warnings are compared in order, control first and unusual last.
    // The NUL case passes its length, 11, because a plain literal would end at the NUL.
    const struct {
        std::string text;
        std::string sanitized;
        std::vector<std::string> warnings;
    } cases[] = {
        {"\t", "", {control}},
        {"Café", "Café", {diacritics}},
        {"Cafe\u0301", "Cafe\u0301", {diacritics}},
        {"R2-D2", "R2-D2", {numbers, unusual}},
        {"Rock 'n' Roll", "Rock 'n' Roll", {}},
        {" padded ", " padded ", {}},
        {"new\nline\r\nend", "newlineend", {control}},
        {std::string("Kube\0rnetes", 11), "Kubernetes", {control}},
        {"esc\x1B", "esc", {control}},
        {"a\u200Db", "a\u200Db", {control, unusual}},
        {"ﬁle", "ﬁle", {}},
        {"C++", "C++", {unusual}},
    };
    for (const auto &c : cases) {
        const auto [sanitized, warnings] = CustomVocabularyContext::sanitizeVocabularyTerm(c.text);
        EXPECT_EQ(sanitized, c.sanitized) << c.text;
        EXPECT_EQ(warnings, c.warnings) << c.text;
    }
}

TEST(CustomVocabularyTokenizingTest, TokenizesOnlyTermsWithoutCtcIdsAndNamesTheDropped) {
    // An empty id list counts as missing, as "emptyIds" shows, and "ready" must not reach the
    // callback.
    const CustomVocabularyContext context{
        {CustomVocabularyTerm("ready", 1.0F, std::nullopt, std::nullopt, std::vector<int>{1, 2}),
         CustomVocabularyTerm("emptyIds", std::nullopt, std::nullopt, std::vector<int>{9}, std::vector<int>{}),
         CustomVocabularyTerm("silent"), CustomVocabularyTerm("fresh", 2.0F)},
        0.1F,
        -3.0F,
        0.7F,
        0.8F,
        4};
    std::vector<std::string> asked;
    const auto result = context.tokenizingMissingCtcTokens([&](const std::string &text) {
        asked.push_back(text);
        // The callback gives one 7 per character, so the 8 characters of "emptyIds" become eight
        // ids, and an empty answer for "silent" makes that term drop out.
        return text == "silent" ? std::vector<int>{} : std::vector<int>(text.size(), 7);
    });
    EXPECT_EQ(asked, (std::vector<std::string>{"emptyIds", "silent", "fresh"}));
    EXPECT_EQ(result.tokenized, 2);
    EXPECT_EQ(result.dropped, std::vector<std::string>{"silent"});
    ASSERT_EQ(result.context.terms.size(), 3U);
    EXPECT_EQ(result.context.terms[0], context.terms[0]);
    EXPECT_EQ(result.context.terms[1].ctcTokenIds(), std::vector<int>(8, 7));
    EXPECT_EQ(result.context.terms[1].tokenIds(), std::vector<int>{9});
    // Order is kept with "silent" gone, so "fresh" is now at index 2.
    EXPECT_EQ(result.context.terms[2].weight(), 2.0F);
    EXPECT_EQ(result.context.minTermLength, 4);
    EXPECT_EQ(result.context.minCombinedConfidence, 0.8F);

    const auto unchanged = result.context.tokenizingMissingCtcTokens([](const std::string &) -> std::vector<int> {
        ADD_FAILURE() << "every term has ids";
        return {};
    });
    EXPECT_EQ(unchanged.tokenized, 0);
    EXPECT_TRUE(unchanged.dropped.empty());
}

TEST_F(CustomVocabularyFilesTest, ManyTermWarningsAreSummarized) {
    std::string terms;
    // The comma goes before each term but the first. Each name holds a digit and so draws one
    // warning.
    for (int i = 0; i < 1000; ++i)
        terms += std::string(i ? "," : "") + R"({"text": "Term)" + std::to_string(i) + R"("})";
    testing::LogCapture log;
    const auto context = CustomVocabularyContext::loadVocabularyFile(write(R"({"terms": [)" + terms + "]}"));
    EXPECT_EQ(context.terms.size(), 1000u);
    const auto messages = log.messages();
    // 20 warnings are logged one by one and a summary closes them: 20 + 1 = 21 messages, and 1000
    // - 20 = 980 in the summary.
    EXPECT_EQ(messages.size(), 21u);
    EXPECT_TRUE(log.containsFragment("980 more warnings about terms of vocabulary")) << messages.back();
}

// Reading a FIFO can wait without end for a writer and /dev/zero never ends, so a plain read to
// the end would hang on such items. The size given is 16 * 1024 * 1024 + 1 = 16777217 bytes, one
// past 16 MiB.
TEST(CustomVocabularyFileReading, RefusesItemsThatAreNoRegularFile) {
    testing::TemporaryDirectory folder;
    // An empty file is a vocabulary without terms.
    testing::expectHostileFilesRefused(folder.path(), "terms.txt", (16ull << 20) + 1,
                                       [](const fs::path &file) {
                                           try {
                                               CustomVocabularyContext::loadVocabularyFile(file);
                                           } catch (const platform::Error &error) {
                                               return std::string(error.what());
                                           }
                                           return std::string("no error");
                                       },
                                       {testing::HostileFile::fifo, testing::HostileFile::devZeroLink,
                                        testing::HostileFile::folder, testing::HostileFile::oversized});
    // The text stops inside a string. Its opening brace selects the JSON form, so it gives an
    // error and not a term.
    std::ofstream(folder / "terms.json", std::ios::binary) << R"({"terms": [{"text": "Sonv)";
    EXPECT_ANY_THROW(CustomVocabularyContext::loadVocabularyFile(folder / "terms.json")) << "truncated";
}

} // namespace
} // namespace sonvale

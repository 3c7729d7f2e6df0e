/*
 * Tests how speech markup becomes spoken text plus a list of pronunciation overrides. The parser
 * tests pin the order, byte ranges and attributes of the elements found, and compare the search
 * with a plain regular expression on random text. The processor tests pin the replaced text and
 * the word index of each override, which refers to the spoken text and not to the markup. The last
 * test runs the same input on several threads and compares the results with one made beforehand.
 */
#include "Sonvale/TTS/SSML/SSMLProcessor.hpp"
#include "Sonvale/TTS/SSML/SSMLTagParser.hpp"
#include "platform/text/Regex.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace sonvale {
namespace {

using Strings = std::vector<std::string>;

// Input without elements must come back byte for byte, including the empty string and a byte that
// is not valid UTF-8.
TEST(SSMLProcessor, TextWithoutMarkupIsUntouched) {
    for (const char *text : {"", "Plain text, 3 > 2 & more.", "bad \xFF utf8"}) {
        const auto result = SSMLProcessor::process(text);
        EXPECT_EQ(result.text, text);
        EXPECT_TRUE(result.phoneticOverrides.empty());
    }
}

TEST(SSMLProcessor, PhonemeGivesTokensScalarsRawAndTrimmedWord) {
    const auto result = SSMLProcessor::process("Say <phoneme alphabet=\"ipa\" ph=\" t ə  m \"> tomato </phoneme>.");
    // The element's content is inserted with its own spaces, so the space after "Say" and the one
    // before "tomato" both remain; the word of the override is trimmed.
    EXPECT_EQ(result.text, "Say  tomato .");
    ASSERT_EQ(result.phoneticOverrides.size(), 1u);
    const TtsPhoneticOverride &override = result.phoneticOverrides[0];
    EXPECT_EQ(override.wordIndex, 1);
    EXPECT_EQ(override.tokens, (Strings{"t", "ə", "m"}));
    // Every scalar counts here, spaces included: the eight scalars of the attribute give eight
    // entries, while tokens splits at whitespace and drops the empty parts.
    EXPECT_EQ(override.scalarTokens, (Strings{" ", "t", " ", "ə", " ", " ", "m", " "}));
    EXPECT_EQ(override.raw, " t ə  m ");
    EXPECT_EQ(override.word, "tomato");

    // Without inner whitespace the whole string is one token, however many symbols it holds; the
    // tab and the space at its ends are dropped.
    EXPECT_EQ(SSMLProcessor::tokenizePhonemes("\ttəˈmeɪtoʊ "), (Strings{"təˈmeɪtoʊ"}));
    // An empty ph still counts as present and yields an override, with one empty token but no
    // scalar tokens.
    const auto empty = SSMLProcessor::process("<phoneme ph=''>x</phoneme>");
    ASSERT_EQ(empty.phoneticOverrides.size(), 1u);
    EXPECT_EQ(empty.phoneticOverrides[0].tokens, (Strings{""}));
    EXPECT_TRUE(empty.phoneticOverrides[0].scalarTokens.empty());
}

// The index is the number of words completed before the element. In the emoji case, "don't" is one
// word, the U+2019 marks split the next into "rock", "n" and "roll", and the emoji is the fifth,
// so the index is 5.
TEST(SSMLProcessor, WordIndexCountsTheSpokenWordsInFront) {
    const struct {
        const char *text;
        std::vector<std::int64_t> indexes;
        const char *spoken;
    } cases[] = {
        {"<phoneme ph=\"a\">x</phoneme> now", {0}, "x now"},
        {"Say <phoneme ph=\"a\">x</phoneme>", {1}, "Say x"},
        // A word glued to the element is still open, so it is not counted.
        {"Say<phoneme ph=\"a\">x</phoneme>", {0}, "Sayx"},
        // Markup of earlier elements is not counted: the words in front are those that are spoken.
        {"Say <phoneme ph=\"a\">x</phoneme> and <phoneme ph=\"b\">y</phoneme>", {1, 3}, "Say x and y"},
        {"<sub alias=\"World Health Organization\">WHO</sub> says <phoneme ph=\"a\">x</phoneme>",
         {4},
         "World Health Organization says x"},
        // Apostrophes of the word set and emoji are word characters; U+2019 and hyphens are not.
        {"don't rock\u2019n\u2019roll 👍 <phoneme ph=\"a\">x</phoneme>", {5}, "don't rock\u2019n\u2019roll 👍 x"},
        {"#1 well-known <phoneme ph=\"a\">x</phoneme>", {3}, "#1 well-known x"},
        {"don\u02BCt 2\u2032 <phoneme ph=\"a\">x</phoneme>", {2}, "don\u02BCt 2\u2032 x"},
    };
    for (const auto &c : cases) {
        const auto result = SSMLProcessor::process(c.text);
        EXPECT_EQ(result.text, c.spoken) << c.text;
        std::vector<std::int64_t> indexes;
        for (const auto &override : result.phoneticOverrides)
            indexes.push_back(override.wordIndex);
        EXPECT_EQ(indexes, c.indexes) << c.text;
    }
    // Index 7 is the space after "two": that word has not been closed yet, so the count is 1, and
    // including the space at index 8 makes it 2. An index past the end acts as the end of the
    // text, where "two" is again still open.
    EXPECT_EQ(SSMLProcessor::countWordsBeforeIndex("one two three", 7), 1);
    EXPECT_EQ(SSMLProcessor::countWordsBeforeIndex("one two three", 8), 2);
    EXPECT_EQ(SSMLProcessor::countWordsBeforeIndex("one two", 100), 1);
}

// Element and attribute names match in any letter case. An element whose content holds other
// markup stays as written, as the last case shows.
TEST(SSMLProcessor, SubAndSayAsElements) {
    const struct {
        const char *text;
        const char *spoken;
    } cases[] = {
        {"<SAY-AS INTERPRET-AS='cardinal'>42</Say-As> and <sub ALIAS=\"doctor\">Dr.</SUB>", "forty-two and doctor"},
        {"<say-as interpret-as=\"date\" format=\"DMY\">25.12.2024</say-as>",
         "twenty-fifth December twenty twenty-four"},
        // A value ends at the first quotation mark of either kind.
        {"<sub alias=\"it's\">x</sub>", "it"},
        // An unknown interpret-as gives the content as written; an empty alias replaces the content.
        {"a<say-as interpret-as=\"shout\"> hi </say-as>b", "a hi b"},
        {"a<sub alias=\"\">b</sub>c", "ac"},
        // One pass: the inner element is resolved, the outer markup stays.
        {"<sub alias=\"x\"><say-as interpret-as=\"digits\">12</say-as></sub>", "<sub alias=\"x\">one two</sub>"},
        // Missing or unquoted required attribute, other markup and stray "<" stay as written.
        {"<sub alias=x>y</sub> <phoneme alphabet=\"ipa\">y</phoneme> <say-as format=\"d\">1</say-as>",
         "<sub alias=x>y</sub> <phoneme alphabet=\"ipa\">y</phoneme> <say-as format=\"d\">1</say-as>"},
        {"<speak>1 < 2 <break time=\"1s\"/></speak>", "<speak>1 < 2 <break time=\"1s\"/></speak>"},
        {"<sub alias=\"x\">a <b> c</sub>", "<sub alias=\"x\">a <b> c</sub>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SSMLProcessor::process(c.text).text, c.spoken) << c.text;
}

TEST(SSMLProcessor, OverridesAreOrderedByWordIndexStably) {
    // Two phonemes glued together stand at the same word index; the later element's override comes first.
    const auto result = SSMLProcessor::process("go <phoneme Ph='a'>x</phoneme><PHONEME ph=\"b\">y</PHONEME> "
                                               "<phoneme ph='c'>z</phoneme>");
    EXPECT_EQ(result.text, "go xy z");
    ASSERT_EQ(result.phoneticOverrides.size(), 3u);
    // The parser lists elements last first, so c, b, a becomes b, a, c only if the sort keeps the
    // order of equal indexes.
    EXPECT_EQ(result.phoneticOverrides[0].raw, "b");
    EXPECT_EQ(result.phoneticOverrides[1].raw, "a");
    EXPECT_EQ(result.phoneticOverrides[2].raw, "c");
    // Before x only "go" is complete, and before y the glued x is still open, so both get 1.
    // Before z the word "xy" is complete too, which makes 2.
    EXPECT_EQ(result.phoneticOverrides[0].wordIndex, 1);
    EXPECT_EQ(result.phoneticOverrides[1].wordIndex, 1);
    EXPECT_EQ(result.phoneticOverrides[2].wordIndex, 2);
}

TEST(SSMLTagParser, ElementsLastFirstWithRangesAndAttributes) {
    const std::string text = "é <sub alias='A'>a</sub> <phoneme ph=\"p\">b</phoneme> "
                             "<say-as interpret-as=\"date\" format='md'>1/2</say-as>";
    const auto tags = SSMLTagParser::parse(text);
    // The size is asserted first because the lines below index the list directly; tags[0] is the
    // last element of the text.
    ASSERT_EQ(tags.size(), 3u);
    const auto *sayAs = std::get_if<SSMLParsedTag::SayAs>(&tags[0].type);
    const auto *phoneme = std::get_if<SSMLParsedTag::Phoneme>(&tags[1].type);
    const auto *sub = std::get_if<SSMLParsedTag::Sub>(&tags[2].type);
    // std::get_if gives null when the variant holds another type, so this must pass before the
    // pointers are used.
    ASSERT_TRUE(sayAs && phoneme && sub);
    EXPECT_EQ(sayAs->format, "md");
    EXPECT_EQ(sayAs->content, "1/2");
    // The element has no alphabet attribute, so this is the default value.
    EXPECT_EQ(phoneme->alphabet, "ipa");
    EXPECT_EQ(phoneme->ph, "p");
    EXPECT_EQ(sub->alias, "A");
    // Ranges are byte offsets and cover the element from its opening to its closing tag. Here "é"
    // takes two bytes and the space one, so the range begins at 3.
    EXPECT_EQ(text.substr(tags[2].range.begin, tags[2].range.end - tags[2].range.begin), "<sub alias='A'>a</sub>");
    EXPECT_EQ(tags[0].range.end, text.size());
    // A missing format stays an empty optional instead of becoming an empty string.
    EXPECT_FALSE(
        std::get<SSMLParsedTag::SayAs>(SSMLTagParser::parse("<say-as interpret-as='x'>1</say-as>")[0].type).format);
}

// The parser locates elements without rescanning the text for every "<"; it must find exactly what a
// search with the element pattern alone finds.
TEST(SSMLTagParser, FindsWhatThePatternSearchFinds) {
    // Accepts each match whatever its attributes are, so that none is dropped after the search;
    // the returned type does not matter, as only ranges are compared.
    const auto acceptAll = [](const std::optional<std::string> &,
                              const std::optional<std::string> &) -> std::optional<SSMLParsedTag::TagType> {
        return SSMLParsedTag::Sub{};
    };
    const struct {
        const platform::text::Regex &pattern;
        std::string name;
        std::string foldedName; // "ſ" for "s", which case folding equates
    } elements[] = {{SSMLTagParser::phonemePattern(), "phoneme", "PhOnEmE"},
                    {SSMLTagParser::subPattern(), "sub", "\u017FUB"},
                    {SSMLTagParser::sayAsPattern(), "say-as", "\u017FAY-A\u017F"}};
    std::mt19937 random(7);
    for (const auto &element : elements) {
        // A small set of tag fragments makes complete elements frequent in random text, mixed with
        // broken, nested and unclosed ones.
        const std::string pieces[] = {
            "<" + element.name,        "<" + element.foldedName,        " ", "\u3000", ">", "<", "/",
            "</" + element.name + ">", "</" + element.foldedName + ">", "x", "é"};
        std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
        std::size_t matches = 0;
        // The text has 1 to 16 pieces, and each length comes up 250 times in the 4000 rounds.
        for (int round = 0; round < 4000; ++round) {
            std::string text;
            for (int i = 0; i < 1 + round % 16; ++i)
                text += pieces[pick(random)];
            std::vector<std::pair<std::size_t, std::size_t>> expected, found;
            // The pattern run over the whole text gives the ranges that the parser's faster search
            // has to reproduce in the same order.
            for (const auto &match : element.pattern.matches(text))
                expected.emplace_back(match.begin, match.end);
            for (const auto &tag : SSMLTagParser::enumerateMatches(element.pattern, element.name, text, acceptAll))
                found.emplace_back(tag.range.begin, tag.range.end);
            ASSERT_EQ(found, expected) << element.name << " in \"" << text << "\"";
            matches += expected.size();
        }
        // Two empty lists are equal as well, so this makes sure that the comparison met enough
        // real matches.
        EXPECT_GT(matches, 100u) << element.name;
    }
}

TEST(SSMLProcessor, ConcurrentCallersAgree) {
    const std::string text = "Say <phoneme ph='t ə'>to</phoneme> on <say-as interpret-as='date'>12/25/2024</say-as> "
                             "at <say-as interpret-as='time'>3:07</say-as>, <sub alias='doctor'>Dr.</sub>";
    const SSMLProcessingResult expected = SSMLProcessor::process(text);
    // Each thread writes to its own int, so the counters need no lock.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop changes t while earlier threads are
    // running.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                const auto result = SSMLProcessor::process(text);
                mismatches[t] += result.text != expected.text || result.phoneticOverrides != expected.phoneticOverrides;
            }
        });
    // All threads must be joined before their counters are read.
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
    // Agreement alone would also pass if every call gave the same wrong text, so the expected text
    // is pinned too.
    EXPECT_EQ(expected.text, "Say to on December twenty-fifth twenty twenty-four at three oh seven, doctor");
}

} // namespace
} // namespace sonvale

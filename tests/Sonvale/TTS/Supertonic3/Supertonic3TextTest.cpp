/*
 * Checks the road from raw text to model input in its three parts: cutting text into chunks by a
 * length limit, normalizing and tagging a chunk with its language, and encoding the tagged text
 * into a row of 128 ids with a matching mask. The tables pair an input with its exact result. The
 * encoder runs on an identity indexer of 200 entries, so ids read as characters.
 */
#include "Sonvale/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"
#include "Sonvale/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3Error.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {
namespace supertonic3_text_test {

using Chunks = std::vector<std::string>;

// A blank line splits even when both paragraphs would fit together; sentences stay joined while
// they fit, and commas and then words are tried only for a sentence that is too long. A single
// word over the limit is kept whole.
TEST(Supertonic3TextChunker, CutsParagraphsSentencesCommasAndWords) {
    const std::string decomposedE = "e\u0301";
    struct Case {
        std::string text;
        int limit;
        Chunks chunks;
    };
    // In the rows with limit 12, "MegaCo. Then" is exactly 12 characters and fits, so the limit is
    // inclusive.
    const Case cases[] = {
        {"", 70, {}},
        {" \t\n \n ", 70, {}},
        {"Hello.\n\nWorld.", 70, {"Hello.", "World."}},
        {"Hello.\n  \n\nWorld.", 70, {"Hello.", "World."}},
        {"One. Two! Three?", 70, {"One. Two! Three?"}},
        // No cut after "Dr.", then words.
        {"Dr. Smith arrived. He sat.", 10, {"Dr. Smith", "arrived.", "He sat."}},
        // "MegaCo." ends with the abbreviation "Co." (case-sensitive), so the sentence goes on; "taco." does not.
        {"We met at MegaCo. Then left.", 12, {"We met at", "MegaCo. Then", "left."}},
        {"We ate a taco. Then left.", 12, {"We ate a", "taco.", "Then left."}},
        // Comma parts that fit together are rejoined with ", "; the comma between chunks is lost.
        {"alpha beta,gamma delta, epsilon zeta", 30, {"alpha beta, gamma delta", "epsilon zeta"}},
        {"short. " + std::string(100, 'w'), 70, {"short.", std::string(100, 'w')}},
        // Lengths count user-perceived characters: five of them in nine scalars.
        {decomposedE + decomposedE + " " + decomposedE + decomposedE,
         5,
         {decomposedE + decomposedE + " " + decomposedE + decomposedE}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Supertonic3TextChunker::chunk(c.text, c.limit), c.chunks) << c.text << " / " << c.limit;
}

TEST(Supertonic3UnicodeProcessor, NormalizesAndTags) {
    // A full stop is added only where the text does not end in a closing mark, and a closing quote
    // or an ideographic full stop counts as one. Text that is blank after normalization gets no
    // full stop, just the two tags.
    const std::pair<std::string, std::string> cases[] = {
        {"Hello world", "<en>Hello world.</en>"},
        {"Wait !", "<en>Wait!</en>"},
        {"e.g., this", "<en>for example, this.</en>"},
        {"i.e., that", "<en>that is, that.</en>"},
        {"\u201CQuoted\u201D", "<en>\"Quoted\"</en>"},
        {"  \n ", "<en></en>"},
        {"a  \n\t b", "<en>a b.</en>"},
        {"A\u2014B_C", "<en>A-B C.</en>"},
        {"\uFB01ne", "<en>fine.</en>"},
        {"Hi \U0001F600!", "<en>Hi!</en>"},
        {"x@y", "<en>x at y.</en>"},
        {"It''s", "<en>It's.</en>"},
        {"\u00A9 2024 [draft]", "<en>2024 draft.</en>"},
        {"Fin\u3002", "<en>Fin\u3002</en>"},
    };
    for (const auto &[text, tagged] : cases)
        EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess(text, "en"), tagged) << text;
}

TEST(Supertonic3UnicodeProcessor, EncodesToOneHundredTwentyEightIds) {
    const Supertonic3UnicodeProcessor processor([] {
        std::vector<std::int64_t> identity(200);
        for (std::size_t v = 0; v < identity.size(); ++v)
            identity[v] = static_cast<std::int64_t>(v);
        return identity;
    }());

    // The tagged text has 12 characters, so places 0 to 11 hold ids with mask 1 and the other 116
    // are 0 in both.
    const auto hi = processor.encode({"Hi"}, {"en"});
    const std::string tagged = "<en>Hi.</en>";
    ASSERT_EQ(hi.ids.size(), 1u);
    ASSERT_EQ(hi.ids[0].size(), 128u);
    for (std::size_t i = 0; i < 128; ++i) {
        EXPECT_EQ(hi.ids[0][i], i < tagged.size() ? static_cast<unsigned char>(tagged[i]) : 0) << i;
        EXPECT_EQ(hi.mask[0][0][i], i < tagged.size() ? 1.0F : 0.0F) << i;
    }

    // A scalar past the indexer is -1: "é" decomposes into "e" and U+0301.
    const auto accent = processor.encode({"\u00E9"}, {"fr"});
    // Place 4 is the first after the four characters of the opening tag.
    EXPECT_EQ(accent.ids[0][4], 'e');
    EXPECT_EQ(accent.ids[0][5], -1);

    // 57 Korean syllables decompose into jamo: the tagged text passes 128 scalars and is cut there, losing
    // its closing tag.
    std::string korean;
    // Each syllable gives three jamo, so 57 make 171 before the tags are counted. A scalar without
    // an id still has mask 1.
    for (int i = 0; i < 57; ++i)
        korean += "\uD55C";
    const auto cut = processor.encode({korean}, {"ko"});
    EXPECT_EQ(cut.ids[0][0], '<');
    EXPECT_EQ(cut.ids[0][3], '>');
    EXPECT_EQ(cut.ids[0][127], -1);
    EXPECT_EQ(cut.mask[0][0], std::vector<float>(128, 1.0F));

    // configLoadFailed is returned when nothing was thrown; the check on "na" relies on that.
    const auto language = [&](const std::string &code) {
        try {
            processor.encode({"Hi"}, {code});
        } catch (const Supertonic3Error &error) {
            return error.kind();
        }
        return Supertonic3ErrorCode::configLoadFailed;
    };
    EXPECT_EQ(language("xx"), Supertonic3ErrorCode::unsupportedLanguage);
    EXPECT_EQ(language("EN"), Supertonic3ErrorCode::unsupportedLanguage);
    EXPECT_EQ(language("na"), Supertonic3ErrorCode::configLoadFailed);
    try {
        // preprocess gives bare tags for blank text, while encode refuses text with nothing left
        // to say.
        processor.encode({"\U0001F600\U0001F680"}, {"en"});
        FAIL() << "emoji encoded";
    } catch (const Supertonic3Error &error) {
        EXPECT_EQ(error.kind(), Supertonic3ErrorCode::emptyText);
    }
    // Texts and languages are paired one to one, so the counts must match.
    EXPECT_THROW(processor.encode({"a", "b"}, {"en"}), std::invalid_argument);
}

TEST(Supertonic3UnicodeProcessor, MasksTheFirstPlacesOfEachRow) {
    const auto rows = Supertonic3UnicodeProcessor::mask({3, 5, 0}, 4);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], (std::vector<float>{1, 1, 1, 0}));
    EXPECT_EQ(rows[1][0], (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(rows[2][0], (std::vector<float>{0, 0, 0, 0}));
}

} // namespace supertonic3_text_test
} // namespace
} // namespace sonvale

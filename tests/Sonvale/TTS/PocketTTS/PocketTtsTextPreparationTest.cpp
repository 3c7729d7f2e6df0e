/*
 * Covers the steps between a raw text and the model's inputs: normalizing, cutting into sentences,
 * clauses and words, grouping pieces into chunks within token and cache limits, and building
 * embeddings and arrays. The chunking tests use a tokenizer with one piece per character, so a
 * token count can be worked out by counting letters. chunkTextWithMetadata combines the splitting
 * functions, which are also tested on their own because their results can differ from the final
 * chunks. The tests call static functions directly and need no model or store.
 */
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "support/LogCapture.hpp"
#include "support/PocketTtsFixtures.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace sonvale {
namespace {

using Synth = PocketTtsSynthesizer;
using Chunk = Synth::TextChunk;
using Texts = std::vector<std::string>;
constexpr auto english = PocketTtsLanguage::english;
constexpr auto french = PocketTtsLanguage::french24L;

// One piece per printable ASCII character and "▁", so an ASCII text costs one token per character
// plus one for the leading boundary.
SentencePieceTokenizer characterTokenizer() {
    testing::SentencePieceModelFile file;
    file.piece("\u2581", -1.0f);
    // The range leaves out the space, which the tokenizer represents by the boundary piece above.
    // It ends at 126, so the char counter can pass the end without overflowing.
    for (char c = '!'; c <= '~'; ++c)
        file.piece(std::string(1, c), -1.0f);
    return SentencePieceTokenizer(file.bytes());
}

// Counts as the tests expect the chunker to: "Ok." costs 3 characters plus the leading boundary, 4
// in all. A new tokenizer is built on each call.
std::int64_t tokens(const std::string &text) {
    return static_cast<std::int64_t>(characterTokenizer().encode(text).size());
}

TEST(PocketTtsTextPreparation, NormalizesForTheModel) {
    // Short sentences get eight leading spaces, and the number beside each expected text is the
    // count of frames kept after the end of speech.
    const std::string pad(8, ' ');
    struct Case {
        std::string text;
        bool midSentence;
        PocketTtsLanguage language;
        Synth::NormalizedText want;
    };
    // The start of a sentence gets a capital and closing punctuation, while a text marked as
    // mid-sentence keeps its lower case and open end. Trailing commas, colons and semicolons give
    // way to a single full stop, and a text of nothing else leaves only the padding. Six words are
    // long enough to go without padding and keep 1 frame, where two words keep 3.
    const Case cases[] = {
        {"hello there, ", false, english, {pad + "Hello there.", 3}},
        {"one two three four five six", false, english, {"One two three four five six.", 1}},
        {"and then we left", true, english, {"and then we left", 1}},
        {",", false, english, {pad, 3}},
        {"Wow!", false, english, {pad + "Wow!", 3}},
        {"hello;:,", false, english, {pad + "Hello.", 3}},
        // Quotes are straightened, white space collapsed; a leading quote is no letter to capitalize.
        {" \u201Cquoted\u201D \u2018text\u2019\t\n here ", false, english, {pad + "\"quoted\" 'text' here.", 3}},
        // Guillemets become quotes only in French.
        {"\u00ABoui\u00BB dit-il", false, french, {pad + "\"oui\" dit-il.", 3}},
        {"\u00ABoui\u00BB dit-il", false, english, {pad + "\u00ABoui\u00BB dit-il.", 3}},
        // The capital may be longer than the letter.
        {"\u00DFtra\u00DFe", false, english, {pad + "SStra\u00DFe.", 3}},
        {"\u00E9t\u00E9 chaud", false, french, {pad + "\u00C9t\u00E9 chaud.", 3}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Synth::normalizeText(c.text, c.midSentence, c.language), c.want) << c.text;
}

TEST(PocketTtsTextPreparation, SplitsSentencesAndClauses) {
    struct Case {
        std::string text;
        PocketTtsLanguage language;
        Texts want;
    };
    // A full stop does not end a sentence after a known abbreviation, after a single initial or
    // between digits. Abbreviations depend on the language, so "Mme." holds in French but is cut
    // off in English. In a run of marks the first stays with its sentence and each further one
    // becomes a piece of its own.
    const Case cases[] = {
        {"Dr. Smith arrived. He sat.", english, {"Dr. Smith arrived.", "He sat."}},
        {"J. Doe left. Bye!", english, {"J. Doe left.", "Bye!"}},
        {"It costs 3.50 dollars. Ok.", english, {"It costs 3.50 dollars.", "Ok."}},
        {"Mme. Dupont est l\u00E0.", french, {"Mme. Dupont est l\u00E0."}},
        {"Mme. Dupont est l\u00E0.", english, {"Mme.", "Dupont est l\u00E0."}},
        {"Wait... what", english, {"Wait.", ".", ".", "what"}},
        {"Really?! Yes", english, {"Really?", "!", "Yes"}},
        {"", english, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Synth::splitSentences(c.text, c.language), c.want) << c.text;

    // A comma between two digits belongs to a number and does not split.
    EXPECT_EQ(Synth::splitAtClauseBoundaries("1,000 apples, 2 pears"), (Texts{"1,000 apples,", "2 pears"}));
    // A colon splits even without a space after it, and a mark at the very end leaves no empty
    // piece behind.
    EXPECT_EQ(Synth::splitAtClauseBoundaries("a; b:c ,"), (Texts{"a;", "b:", "c ,"}));
    // With no digit in front, the comma is a boundary although a digit follows.
    EXPECT_EQ(Synth::splitAtClauseBoundaries(",1"), (Texts{",", "1"}));
}

TEST(PocketTtsTextPreparation, ShortSentencesAreGroupedWithinThePreferredBudget) {
    const auto tokenizer = characterTokenizer();
    std::string text;
    std::vector<std::string> sentences;
    for (int i = 1; i <= 14; ++i) {
        // The closing mark rotates with i, so all three sentence endings occur: item 7 ends in
        // "!", item 14 in "?" and item 21 in ".".
        sentences.push_back("Item " + std::to_string(i * 7) + " is ready" + ".!?"[i % 3]);
        // Two spaces separate the sentences here, while the chunks are expected to join them with
        // one.
        text += (text.empty() ? "" : "  ") + sentences.back();
    }
    ASSERT_GT(tokens(text), 50);

    // The hard limit of 200 is far away, so the preferred 50 decides. The first two sentences cost
    // 16 + 1 + 17 characters plus the boundary, 35 tokens; a third would raise that to 53 and has
    // to start the next chunk.
    const auto chunks = Synth::chunkTextWithMetadata(text, tokenizer, 200, 50, std::nullopt, english);
    ASSERT_GT(chunks.size(), 2u);
    std::string rejoined;
    // Runs on across the chunks, so a sentence that was lost, repeated or moved shows up in the
    // next comparison.
    std::size_t nextSentence = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_FALSE(chunks[i].isMidSentence) << i;
        EXPECT_LE(tokens(chunks[i].text), 50) << chunks[i].text;
        rejoined += (rejoined.empty() ? "" : " ") + chunks[i].text;
        // Whole sentences only, and greedy: the next sentence would not have fitted.
        std::string group;
        // Takes sentences until the group is as long as the chunk; a chunk that ends inside a
        // sentence makes the group too long and fails the equality check.
        while (group.size() < chunks[i].text.size() && nextSentence < sentences.size())
            group += (group.empty() ? "" : " ") + sentences[nextSentence++];
        EXPECT_EQ(group, chunks[i].text);
        if (nextSentence < sentences.size()) {
            EXPECT_GT(tokens(chunks[i].text + " " + sentences[nextSentence]), 50) << chunks[i].text;
        }
    }
    EXPECT_EQ(nextSentence, sentences.size());
}

TEST(PocketTtsTextPreparation, OversizedSentencesSplitAtClausesThenWords) {
    const auto tokenizer = characterTokenizer();
    // The limit of 30 wins over the preferred 50. "four five six seven eight" costs 26 tokens, and
    // " nine" would make it 31. "Ok." would still fit behind "twelve." at 28 tokens, yet a new
    // sentence is not joined to the pieces of a cut one.
    const auto chunks =
        Synth::chunkTextWithMetadata("One two three, four five six seven eight nine ten eleven twelve. Ok.", tokenizer,
                                     30, 50, std::nullopt, english);
    // The clause fits on its own; the long clause is cut at words, its lone last word taking its
    // neighbour along, and the later pieces merge while they fit.
    EXPECT_EQ(chunks, (std::vector<Chunk>{{"One two three,", false},
                                          {"four five six seven eight", true},
                                          {"nine ten eleven twelve.", true},
                                          {"Ok.", false}}));

    // A lone last word takes its neighbour along only when both pieces still fit.
    EXPECT_EQ(Synth::splitAtWordBoundaries("four five six seven eight nine ten eleven twelve.", tokenizer, 30,
                                           std::nullopt, english),
              (Texts{"four five six seven eight", "nine ten", "eleven twelve."}));
    // Moving "cc" over to the last word would cost 23 characters plus the boundary, 24 tokens
    // against a limit of 22, so the long word stays alone.
    const std::string longWord(20, 'd');
    EXPECT_EQ(Synth::splitAtWordBoundaries("aa bb cc " + longWord, tokenizer, 22, std::nullopt, english),
              (Texts{"aa bb cc", longWord}));
    // A single word is never cut, even when it exceeds the limit by itself.
    EXPECT_EQ(Synth::splitAtWordBoundaries("supercalifragilistic", tokenizer, 3, std::nullopt, english),
              Texts{"supercalifragilistic"});
    EXPECT_EQ(Synth::splitAtWordBoundaries("a bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb c", tokenizer, 20,
                                           std::nullopt, english),
              (Texts{"a", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "c"}));
    // Blank text gives one empty chunk and not an empty list.
    EXPECT_EQ(Synth::chunkTextWithMetadata(" \n ", tokenizer, 30, std::nullopt, std::nullopt, english),
              (std::vector<Chunk>{{"", false}}));
}

TEST(PocketTtsTextPreparation, CacheBudgetFollowsTheVoice) {
    struct Case {
        std::int64_t requested, position, want;
    };
    // The result is the smaller of the request and 511 minus the position: a voice at 500 leaves
    // 11 of the 50 requested. At 511 nothing would be left, which is refused below.
    for (const auto [requested, position, want] : {Case{50, 126, 50}, {50, 500, 11}, {50, 510, 1}, {600, 0, 511}})
        EXPECT_EQ(Synth::effectiveMaxTokensPerChunk(requested, position), want) << position;

    struct Refused {
        std::int64_t requested, position;
        const char *message;
    };
    const Refused refused[] = {
        {50, 511,
         "Processing failed: PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too "
         "little room for generation"},
        {0, 126, "Processing failed: PocketTTS maxTokensPerChunk must be greater than zero"},
        {50, -1, "Processing failed: PocketTTS voice cache position cannot be negative"},
    };
    for (const auto &r : refused) {
        try {
            Synth::effectiveMaxTokensPerChunk(r.requested, r.position);
            ADD_FAILURE() << r.position << ": accepted";
        } catch (const PocketTTSError &error) {
            EXPECT_STREQ(error.what(), r.message);
        }
    }

    // A prompt of 125 frames occupies one position more than its length, but an empty prompt
    // occupies none.
    PocketTtsVoiceData prompt{std::vector<float>(125 * 1024), 125, std::nullopt};
    EXPECT_EQ(Synth::voiceCachePosition(prompt), 126);
    prompt.promptLength = 0;
    EXPECT_EQ(Synth::voiceCachePosition(prompt), 0);
    // The longest layer decides, here 7, and the snapshot's own length of 9 counts only when there
    // are no layers.
    PocketTtsVoiceData stock{{}, 0, PocketTtsVoiceCacheSnapshot{{{{}, 3}, {{}, 7}, {{}, 5}}, 9}};
    EXPECT_EQ(Synth::voiceCachePosition(stock), 7);
    stock.cacheSnapshot->layers.clear();
    EXPECT_EQ(Synth::voiceCachePosition(stock), 9);

    EXPECT_EQ(Synth::estimateRequiredCacheFrames("a b c"), 44);
    // Words are counted between white space of all kinds, so tabs, line breaks and outer spaces
    // change nothing.
    EXPECT_EQ(Synth::estimateRequiredCacheFrames(" a\tb\n\nc "), 44);
    EXPECT_EQ(Synth::estimateRequiredCacheFrames(""), 25);
    // (1 + 2) x 12.5 is 37.5, and the fraction is dropped.
    EXPECT_EQ(Synth::estimateMaxFrames("one"), 37);
    EXPECT_EQ(Synth::estimateMaxFrames(" one  two "), 50);

    // A text that fits the tokens alone is cut into sentences once the voice leaves too little cache.
    const auto tokenizer = characterTokenizer();
    const std::string text = "One two three four five six. Seven eight nine ten eleven.";
    EXPECT_EQ(Synth::chunkTextWithMetadata(text, tokenizer, 100, 100, std::nullopt, english).size(), 1u);
    // A voice at 400 still leaves 111 positions, more than the limit of 100, and the text costs
    // only 58 tokens. The cut therefore comes from the room its frames need.
    EXPECT_EQ(Synth::chunkTextWithMetadata(text, tokenizer, 100, 100, 400, english),
              (std::vector<Chunk>{{"One two three four five six.", false}, {"Seven eight nine ten eleven.", false}}));
}

TEST(PocketTtsTextPreparation, EmbedsTokensWithClamping) {
    // Each row is filled with its own index, so an embedding shows which row it was read from. The
    // vocabulary size of 3 follows from the table's length divided by 1024.
    std::vector<float> table;
    for (int row = 0; row < 3; ++row)
        table.insert(table.end(), 1024, static_cast<float>(row));
    const PocketTtsConstantsBundle constants{std::vector<float>(32), table, characterTokenizer(), std::nullopt};
    // Has to exist before the call whose warnings it collects.
    testing::LogCapture log;

    // One ID lies below the range, one inside and one above; they must land on rows 0, 1 and 2,
    // with a warning for the two that were clamped.
    const std::vector<std::int64_t> ids{-3, 1, 99};
    const auto rows = Synth::embedTokens(ids, constants);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], std::vector<float>(1024, 0.0f));
    EXPECT_EQ(rows[1], std::vector<float>(1024, 1.0f));
    EXPECT_EQ(rows[2], std::vector<float>(1024, 2.0f));
    EXPECT_EQ(log.messages(),
              (Texts{"Token ID -3 out of range [0, 3), clamping", "Token ID 99 out of range [0, 3), clamping"}));
    EXPECT_EQ(log.entries().front().level, AppLogger::Level::warning);
    EXPECT_TRUE(Synth::embedTokens({}, constants).empty());

    const PocketTtsConstantsBundle empty{std::vector<float>(32), {}, characterTokenizer(), std::nullopt};
    // With no rows there is nothing to clamp to, so the call throws.
    EXPECT_THROW(Synth::embedTokens(ids, empty), PocketTTSError);
}

TEST(PocketTtsTextPreparation, BuildsModelInputs) {
    // Eight values more than the 32 a model input takes, so the tests also show that the surplus
    // is ignored.
    std::vector<float> values(40);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i) + 0.5f;

    const auto sequence = Synth::createSequenceFromLatent(values);
    EXPECT_EQ(sequence.shape(), (std::vector<std::int64_t>{1, 1, 32}));
    EXPECT_EQ(sequence.toFloats(), std::vector<float>(values.begin(), values.begin() + 32));

    const auto bos = Synth::createBosEmbedding(values);
    EXPECT_EQ(bos.shape(), (std::vector<std::int64_t>{32}));
    EXPECT_EQ(bos.dataType(), platform::ml::MLMultiArrayDataType::float32);
    EXPECT_EQ(bos.toFloats(), std::vector<float>(values.begin(), values.begin() + 32));

    const auto nan = Synth::createNaNSequence();
    EXPECT_EQ(nan.shape(), (std::vector<std::int64_t>{1, 1, 32}));
    // A NaN never compares equal to itself, so the bits are compared; this pattern is the standard
    // quiet NaN of a 32-bit float.
    for (std::int64_t i = 0; i < nan.count(); ++i)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(nan.data<float>()[i]), 0x7FC00000u) << i;
}

} // namespace
} // namespace sonvale

/*
 * Checks the pieces a streaming recognizer leans on around its model: loading a JSON vocabulary
 * and joining pieces into text, cutting pending audio into fixed-size chunks, and creating or
 * extracting encoder caches. The vocabulary tests write a JSON file to a temporary folder and
 * build a tokenizer from it. The chunking tests pass a buffer by reference together with a
 * callback that records chunks or throws, then look at both what the callback saw and what stayed
 * in the buffer. That remainder is the contract that matters, since it decides which samples a
 * later call would still process.
 */
#include "Sonvale/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "support/HostileFiles.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace sonvale {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

Tokenizer tokenizerOf(const std::string &json) {
    testing::TemporaryDirectory folder;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the tokenizer opens the file.
    std::ofstream(folder / "vocab.json") << json;
    // The result is constructed before the local folder is destroyed, so the file is still there
    // while the constructor reads it.
    return Tokenizer(folder / "vocab.json");
}

TEST(TokenizerTest, ReadsDecimalKeysAndSkipsOthers) {
    // A key counts only if the whole string is a decimal integer that fits in 64 signed bits. One
    // leading sign and leading zeros are accepted, so "+7" is 7 and "008" is 8.
    // 9223372036854775808 is one above the maximum and is skipped, while its negative is exactly
    // INT64_MIN and is kept.
    const Tokenizer tokenizer = tokenizerOf(R"({"+7": "a", "008": "b", "-3": "c", "12": "\u2581d", "1 2": "x",
        "1.5": "x", "1e3": "x", "ab": "x", "": "x", "+-4": "x", "9223372036854775808": "x", "-9223372036854775808": "m"})");
    EXPECT_EQ(tokenizer.piece(7), "a");
    EXPECT_EQ(tokenizer.piece(8), "b");
    EXPECT_EQ(tokenizer.piece(7), tokenizer.rawToken(7));
    EXPECT_EQ(tokenizer.piece(-3), "c");
    EXPECT_EQ(tokenizer.piece(12), "\u2581d"); // the marker stays in the piece
    EXPECT_EQ(tokenizer.piece(INT64_MIN), "m");
    EXPECT_FALSE(tokenizer.piece(15).has_value());
    // The kept ids are 7, 8, -3, 12 and INT64_MIN.
    EXPECT_EQ(tokenizer.vocabulary().size(), 5u);
    // Shows that "+-4" was dropped and not read as -4.
    EXPECT_FALSE(tokenizer.piece(-4).has_value());
}

TEST(TokenizerTest, DecodesPiecesIntoTrimmedText) {
    const Tokenizer tokenizer = tokenizerOf(R"({"1": "\u2581hello", "2": "\u2581world", "3": "ly", "4": "\u2581",
        "5": "end\n", "6": "\t", "7": "\u3000"})");
    struct Case {
        std::vector<std::int64_t> ids;
        std::string text;
    };
    // Ids without a piece, such as 99, add nothing, and a list of only unknown ids gives empty
    // text. Each marker becomes a space before the ends are trimmed: 4, 4, 1 loses its three
    // leading spaces, while 1, 4, 2 keeps two spaces between the words. Trimming takes the tab and
    // the ideographic space (U+3000) but leaves a trailing newline.
    for (const auto &c : {Case{{}, ""}, Case{{40, 41}, ""}, Case{{1, 2}, "hello world"},
                          Case{{1, 3, 99, 2}, "helloly world"}, Case{{4, 4, 1}, "hello"},
                          Case{{1, 4, 2}, "hello  world"}, Case{{1, 5}, "helloend\n"}, Case{{6, 1, 7}, "hello"}}) {
        EXPECT_EQ(tokenizer.decode(c.ids), c.text);
        EXPECT_EQ(StreamingAsrUtils::decodeTokens(c.ids, tokenizer), c.text);
    }
}

TEST(TokenizerTest, RefusesFilesThatAreNotObjectsOfStrings) {
    testing::TemporaryDirectory folder;
    EXPECT_ANY_THROW(Tokenizer(folder / "missing.json"));
    // The recognizer's own error, naming the file, also for an empty file or text that is not JSON.
    for (const std::string json : {"", "not json", "[\"a\"]", "[1]", R"({"1": 2})", R"({"1": "a", "2": null})"}) {
        // Truncating matters because the same path is reused, and leftovers of a longer earlier
        // text would change the case.
        std::ofstream(folder / "vocab.json", std::ios::trunc) << json;
        try {
            Tokenizer{folder / "vocab.json"};
            // Reached only if the constructor returned. An exception of another type is not caught
            // below and fails the test as well.
            ADD_FAILURE() << "accepted " << json;
        } catch (const ASRError &error) {
            EXPECT_NE(std::string(error.what()).find((folder / "vocab.json").string()), std::string::npos)
                << json << " gave " << error.what();
        }
    }
}

// Every kind is refused naming the file: a table without pieces would turn speech into empty text.
TEST(TokenizerTest, RefusesHostileFilesAndTablesWithoutPieces) {
    testing::TemporaryDirectory folder;
    // Both tables are valid JSON objects that yield no piece: one is empty, the other has only a
    // key that is not a number.
    for (const char *headerOnly : {"{}", R"({"x": "a"})"})
        testing::expectHostileFilesRefused(
            folder.path(), "vocab.json", 1ull << 30,
            [](const std::filesystem::path &file) {
                // The refusal is handed back as text so that the helper can examine the message; a
                // file that loads gives "no error" instead.
                try {
                    Tokenizer{file};
                } catch (const std::exception &error) {
                    return std::string(error.what());
                }
                return std::string("no error");
            },
            testing::allHostileFilesAndHeaderOnly(), R"({"1": "a"})", headerOnly);
}

TEST(StreamingAsrUtilsTest, RunsWholeChunksThenThePaddedTail) {
    struct Case {
        std::size_t samples;
        std::vector<std::size_t> firstSamples; // first sample index of each chunk (the tail padded)
    };
    // The sizes sit around the chunk length of 2560: nothing, a lone sample, exactly one chunk,
    // one sample more, and two chunks with a tail of 880.
    for (const auto &c :
         {Case{0, {}}, Case{1, {0}}, Case{2560, {0}}, Case{2561, {0, 2560}}, Case{6000, {0, 2560, 5120}}}) {
        std::vector<float> buffer(c.samples);
        // Values start at 1, so a real sample is never mistaken for the zeros of the padding, and
        // each value tells its own position.
        for (std::size_t i = 0; i < c.samples; ++i)
            buffer[i] = static_cast<float>(i + 1);
        std::vector<std::vector<float>> chunks;
        const bool ran = StreamingAsrUtils::processRemainingAudio(
            buffer, 2560, [&](const std::vector<float> &chunk) { chunks.push_back(chunk); });
        EXPECT_EQ(ran, c.samples > 0);
        EXPECT_TRUE(buffer.empty());
        // Must stop the test on a mismatch, because the loop below indexes the expected list by
        // chunk number.
        ASSERT_EQ(chunks.size(), c.firstSamples.size()) << c.samples;
        for (std::size_t k = 0; k < chunks.size(); ++k) {
            ASSERT_EQ(chunks[k].size(), 2560u);
            EXPECT_EQ(chunks[k][0], static_cast<float>(c.firstSamples[k] + 1));
            // Number of samples in this chunk that came from the input. For 6000 samples the third
            // chunk starts at 5120, so 880 are real and the element at 879 holds 6000.
            const std::size_t real = std::min<std::size_t>(2560, c.samples - c.firstSamples[k]);
            EXPECT_EQ(chunks[k][real - 1], static_cast<float>(c.firstSamples[k] + real));
            if (real < 2560) {
                EXPECT_EQ(chunks[k].back(), 0.0F);
            }
        }
    }
}

TEST(StreamingAsrUtilsTest, KeepsTheFailedChunkAtTheHead) {
    // The first call consumes 2560 samples and the second gets the remaining 440, padded, and
    // throws. The padding was done in the buffer itself, so it is still there afterwards: index
    // 439 is the last real sample and 440 the first zero.
    std::vector<float> buffer(3000, 1.0F);
    int calls = 0;
    EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(buffer, 2560,
                                                          [&](const std::vector<float> &) {
                                                              if (++calls == 2)
                                                                  throw std::runtime_error("model");
                                                          }),
                 std::runtime_error);
    EXPECT_EQ(buffer.size(), 2560u); // the tail, padded
    EXPECT_EQ(buffer[439], 1.0F);
    EXPECT_EQ(buffer[440], 0.0F);

    std::vector<float> ids(3, 1.0F);
    std::vector<std::int64_t> tokens{1, 2};
    int processed = 4;
    StreamingAsrUtils::resetSharedState(ids, tokens, processed);
    EXPECT_TRUE(ids.empty() && tokens.empty());
    EXPECT_EQ(processed, 0);
}

// The chunk loop's two steps: a front chunk that overlaps the next one by chunk − shift samples, and
// the padded tail; a failed chunk leaves its samples pending.
TEST(StreamingAsrUtilsTest, FrontChunksShiftByTheirStepAndTheTailIsPadded) {
    std::vector<float> buffer{1, 2, 3, 4, 5};
    std::vector<std::vector<float>> chunks;
    // Copies each span, so the recorded chunks stay valid when the buffer is shifted or cleared
    // later.
    const auto record = [&](std::span<const float> chunk) { chunks.emplace_back(chunk.begin(), chunk.end()); };
    // With chunk 3 and shift 2, each success drops two samples from the front: five become {3, 4,
    // 5}, then {5}. The third call finds fewer than a full chunk, returns false and leaves the
    // buffer alone.
    EXPECT_TRUE(StreamingAsrUtils::processFrontChunk(buffer, 3, 2, record));
    EXPECT_TRUE(StreamingAsrUtils::processFrontChunk(buffer, 3, 2, record));
    EXPECT_FALSE(StreamingAsrUtils::processFrontChunk(buffer, 3, 2, record));
    EXPECT_EQ(chunks, (std::vector<std::vector<float>>{{1, 2, 3}, {3, 4, 5}}));
    EXPECT_EQ(buffer, (std::vector<float>{5}));

    EXPECT_THROW(StreamingAsrUtils::processPaddedTail(buffer, 3, 3, [](auto) { throw std::runtime_error("model"); }),
                 std::runtime_error);
    // Unlike processRemainingAudio, the padding does not show in the buffer after a failure.
    EXPECT_EQ(buffer, (std::vector<float>{5}));
    StreamingAsrUtils::processPaddedTail(buffer, 3, 3, record);
    EXPECT_EQ(chunks.back(), (std::vector<float>{5, 0, 0}));
    EXPECT_TRUE(buffer.empty());
    const auto before = chunks.size();
    // An empty buffer must not produce a chunk of pure silence.
    StreamingAsrUtils::processPaddedTail(buffer, 3, 3, record);
    EXPECT_EQ(chunks.size(), before);
    buffer = {1, 2, 3};
    EXPECT_THROW(StreamingAsrUtils::processFrontChunk(buffer, 3, 3, [](auto) { throw std::runtime_error("model"); }),
                 std::runtime_error);
    EXPECT_EQ(buffer, (std::vector<float>{1, 2, 3}));
}

// A chunk decodes only its first shift of samples: the tail goes on in padded chunks, one shift apart,
// until its last sample was among them; a failed chunk leaves the samples still to decode.
TEST(StreamingAsrUtilsTest, ThePaddedTailRunsUntilEverySampleWasInADecodedStretch) {
    std::vector<std::vector<float>> chunks;
    const auto record = [&](std::span<const float> chunk) { chunks.emplace_back(chunk.begin(), chunk.end()); };
    // The second chunk already contains the 5, but beyond its first two samples, which are the
    // ones that count as decoded. A third chunk is therefore needed to bring it to the front.
    std::vector<float> buffer{1, 2, 3, 4, 5};
    StreamingAsrUtils::processPaddedTail(buffer, 4, 2, record);
    EXPECT_EQ(chunks, (std::vector<std::vector<float>>{{1, 2, 3, 4}, {3, 4, 5, 0}, {5, 0, 0, 0}}));
    EXPECT_TRUE(buffer.empty());

    buffer = {1, 2, 3, 4};
    int calls = 0;
    EXPECT_THROW(StreamingAsrUtils::processPaddedTail(buffer, 4, 2,
                                                      [&](auto) {
                                                          if (++calls == 2)
                                                              throw std::runtime_error("model");
                                                      }),
                 std::runtime_error);
    // The first chunk succeeded and removed its shift of two samples; the failing second one
    // removed nothing.
    EXPECT_EQ(buffer, (std::vector<float>{3, 4}));
    // A shift longer than the chunk would skip samples between chunks, and a shift of zero would
    // never advance, so both are rejected.
    EXPECT_THROW(StreamingAsrUtils::processPaddedTail(buffer, 2, 3, record), std::invalid_argument);
    EXPECT_THROW(StreamingAsrUtils::processPaddedTail(buffer, 2, 0, record), std::invalid_argument);
}

TEST(StreamingAsrUtilsTest, AppendsConvertedSamples) {
    const AudioConverter converter;
    // Already 16 kHz mono, so the samples come through unchanged. Multiples of 0.25 are exact in
    // float, which allows comparing with equality, and the 9 already pending must stay in front.
    auto buffer = platform::audio::AudioPCMBuffer::make(platform::audio::AudioFormat::float32(16000, 1), 4);
    ASSERT_TRUE(buffer);
    buffer->setFrameLength(4);
    for (int i = 0; i < 4; ++i)
        buffer->floatChannelData(0)[i] = 0.25F * static_cast<float>(i);
    std::vector<float> pending{9.0F};
    StreamingAsrUtils::appendAudio(*buffer, converter, pending);
    EXPECT_EQ(pending, (std::vector<float>{9.0F, 0.0F, 0.25F, 0.5F, 0.75F}));

    auto stereo = platform::audio::AudioPCMBuffer::make(platform::audio::AudioFormat::float32(32000, 2), 3200);
    ASSERT_TRUE(stereo);
    stereo->setFrameLength(3200);
    StreamingAsrUtils::appendAudio(*stereo, converter, pending);
    // 3200 frames at 32 kHz last 0.1 s, which is 1600 mono samples at 16 kHz, on top of the 5
    // already pending. The tolerance leaves room for resampling not to give exactly that count.
    EXPECT_NEAR(static_cast<double>(pending.size()), 5 + 1600, 16);
}

TEST(EncoderCacheManagerTest, MakesZeroCachesOfTheirTypes) {
    const auto caches = EncoderCacheManager::createInitialCaches({{2, 1, 3, 4}, {2, 1, 4, 2}, {1}});
    EXPECT_EQ(caches.channel.dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(caches.time.dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(caches.len.dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(caches.channel.shape(), (std::vector<std::int64_t>{2, 1, 3, 4}));
    EXPECT_EQ(caches.time.shape(), (std::vector<std::int64_t>{2, 1, 4, 2}));
    for (const auto *array : {&caches.channel, &caches.time, &caches.len})
        for (const float v : array->toFloats())
            EXPECT_EQ(v, 0.0F);
    const MLMultiArray one = EncoderCacheManager::createZeroArray({1}, MLMultiArrayDataType::float32);
    EXPECT_EQ(one.toFloats(), std::vector<float>{0.0F});
}

TEST(EncoderCacheManagerTest, ExtractsEachCacheOnItsOwn) {
    MLMultiArray channel({1}, MLMultiArrayDataType::float32), time({1}, MLMultiArrayDataType::float32);
    // There is deliberately no "len_out" entry: a missing output leaves just that cache without a
    // value, and the other two are still extracted.
    const platform::ml::MLDictionaryFeatureProvider output(
        std::map<std::string, MLMultiArray>{{"channel_out", channel}, {"time_out", time}});
    const auto caches = EncoderCacheManager::extractCachesFromOutput(output, "channel_out", "time_out", "len_out");
    ASSERT_TRUE(caches.channel && caches.time);
    // Extraction hands on the same storage and does not copy the elements, so a write through one
    // array would be visible through the other.
    EXPECT_TRUE(caches.channel->sharesStorageWith(channel));
    EXPECT_FALSE(caches.len.has_value());
}

} // namespace
} // namespace sonvale

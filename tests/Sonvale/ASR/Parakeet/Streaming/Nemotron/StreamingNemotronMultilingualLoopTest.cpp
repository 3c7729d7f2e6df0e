/*
 * Pins down how the manager cuts streamed audio into chunks. Loop loads a manager and then swaps
 * its chunk inference for a callback that records the samples it gets, so a test sees the cuts
 * without running an encoder. Samples go in through process or appendAudio, process runs the whole
 * chunks, and finish drains what is left. audioBufferOffset counts the consumed samples still at
 * the front of the buffer, and bufferedSampleCount counts them together with the pending ones. The
 * last two tests cover calls without loaded models and the tidying of finished text.
 */
#include "MultilingualDoubles.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "support/ErrorText.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

namespace sonvale {
namespace {
namespace streaming_nemotron_multilingual_loop_test {

using testing::errorOf;
using testing::multilingual::Folder;
using testing::multilingual::Manager;

// The shipped chunk: 112 mel frames, 17920 samples.
constexpr const char *kShippedMetadata = R"({"chunk_mel_frames": 112, "chunk_ms": 1120, "total_mel_frames": 121,
    "vocab_size": 1024, "encoder_dim": 5, "cache_channel_shape": [1, 2, 3, 4], "cache_time_shape": [1, 2, 4, 2],
    "num_prompts": 8, "default_prompt_id": 2, "prompt_dictionary": {"auto": 2, "fr": 3},
    "lang_tag_token_ids": [900, 901, 902]})";
// At 16 kHz this is the metadata's 1120 ms: 16000 * 1.12 = 17920.
constexpr std::int64_t kChunk = 17920;
const std::string kNotInitialized = "AsrManager not initialized. Call initialize() first.";

// What the loop handed over: the chunk's first and last samples and the next chunk's first one.
struct Handed {
    std::size_t size;
    float first;
    float last;
    std::optional<float> nextFirst;
    // Exact float equality works here: the samples are whole numbers up to 322565, well below
    // 2^24, up to which Float32 holds each integer.
    bool operator==(const Handed &) const = default;
};

// Sample i of a stream is i + 1, so every handed chunk shows where it was cut.
std::vector<float> ramp(std::int64_t count, std::int64_t from = 0) {
    // The from argument continues an earlier call: ramp(3, 10) gives 11, 12, 13.
    std::vector<float> samples(static_cast<std::size_t>(count));
    std::iota(samples.begin(), samples.end(), static_cast<float>(from + 1));
    return samples;
}

struct Loop {
    Folder folder{{"encoder.mlmodelc", "decoder_joint.mlmodelc"}, kShippedMetadata};
    // The folder must be declared before the manager, because members are initialized in that
    // order and loaded() needs the folder.
    std::unique_ptr<Manager> manager = folder.loaded();
    std::vector<Handed> handed;
    int failFromCall = -1; // the call (from 0) that fails, and every later one while it is set

    Loop() {
        // The ramp is loud throughout: a blank-span re-decode would hand the spans over once more.
        manager->setBlankRescueThreshold(0.0F);
        manager->setChunkInference([this](std::span<const float> chunk, std::optional<std::span<const float>> next) {
            // Failed calls aren't recorded, so handed.size() is the index of the current chunk.
            // With failFromCall = 1 the first chunk is recorded, and the second throws on each
            // retry until the field is set back to -1.
            if (failFromCall >= 0 && static_cast<int>(handed.size()) >= failFromCall)
                throw std::runtime_error("chunk failed");
            if (next) {
                EXPECT_EQ(next->size(), chunk.size());
            }
            handed.push_back(
                {chunk.size(), chunk.front(), chunk.back(), next ? std::optional<float>(next->front()) : std::nullopt});
        });
    }
    std::string process(std::int64_t count, std::int64_t from) { return manager->process(ramp(count, from)); }
};

Handed chunkAt(std::int64_t index, bool withNext) {
    // Index 1 gives first 17921, last 35840 and, with a next chunk, nextFirst 35841.
    const auto first = static_cast<float>(index * kChunk + 1);
    return {static_cast<std::size_t>(kChunk), first, first + kChunk - 1,
            withNext ? std::optional<float>(first + kChunk) : std::nullopt};
}

// Chunks 0..count-1 of one call: each but the last with the next one.
std::vector<Handed> inOneCall(std::int64_t count) {
    std::vector<Handed> chunks;
    for (std::int64_t k = 0; k < count; ++k)
        chunks.push_back(chunkAt(k, k + 1 < count));
    return chunks;
}

platform::audio::AudioPCMBuffer monoBuffer(const std::vector<float> &samples) {
    auto buffer = platform::audio::AudioPCMBuffer::make(platform::audio::AudioFormat::float32(16000, 1),
                                                        static_cast<std::uint32_t>(samples.size()));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
    return std::move(*buffer);
}

TEST(MultilingualLoop, WholeChunksRunWithTheChunkAfterThem) {
    struct Row {
        std::string name;
        std::vector<std::int64_t> calls; // sample counts of successive process calls
        std::vector<Handed> handed;
        std::int64_t offset;
        std::size_t buffered;
    };
    // Consumed samples stay in the buffer at first: after 16 chunks plus 5 samples the offset is
    // 286720 of 286725. The seventeenth takes it to 304640, the consumed part is dropped, and 5
    // samples remain at offset 0. A next chunk is handed over just when it is whole, so those 5
    // samples don't make one.
    const std::vector<Row> rows{
        {"one sample short", {kChunk - 1}, {}, 0, kChunk - 1},
        {"one more sample completes it", {kChunk - 1, 1}, inOneCall(1), kChunk, kChunk},
        {"two chunks at once", {2 * kChunk}, inOneCall(2), 2 * kChunk, 2 * kChunk},
        {"the next one whole only", {2 * kChunk - 1}, inOneCall(1), kChunk, 2 * kChunk - 1},
        {"sixteen chunks behind are kept", {16 * kChunk + 5}, inOneCall(16), 16 * kChunk, 16 * kChunk + 5},
        {"the seventeenth drops them", {17 * kChunk + 5}, inOneCall(17), 0, 5},
        {"nothing new runs nothing", {0}, {}, 0, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Loop loop;
        std::int64_t from = 0;
        for (const auto count : row.calls) {
            EXPECT_EQ(loop.process(count, from), "");
            from += count;
        }
        EXPECT_EQ(loop.handed, row.handed);
        EXPECT_EQ(loop.manager->audioBufferOffset(), row.offset);
        EXPECT_EQ(loop.manager->bufferedSampleCount(), row.buffered);
    }
}

TEST(MultilingualLoop, AfterCompactionTheStreamRunsOnWhereItStopped) {
    Loop loop;
    loop.process(17 * kChunk + 5, 0);
    // The 5 samples left over are joined by 17920 more. Chunk 17 starts at the first of those 5,
    // and the buffer ends up with 17920 consumed and 5 pending samples.
    loop.process(kChunk, 17 * kChunk + 5);
    ASSERT_EQ(loop.handed.size(), 18u);
    EXPECT_EQ(loop.handed.back(), chunkAt(17, false));
    EXPECT_EQ(loop.manager->audioBufferOffset(), kChunk);
    EXPECT_EQ(loop.manager->bufferedSampleCount(), static_cast<std::size_t>(kChunk + 5));
}

TEST(MultilingualLoop, AFailingChunkStaysPendingForTheNextCall) {
    Loop loop;
    loop.failFromCall = 1;
    EXPECT_EQ(errorOf([&] { loop.process(2 * kChunk + 10, 0); }), "chunk failed");
    EXPECT_EQ(loop.handed, (std::vector<Handed>{chunkAt(0, true)}));
    // The offset moves past a chunk once its inference has returned, so the failed second chunk is
    // still pending.
    EXPECT_EQ(loop.manager->audioBufferOffset(), kChunk);
    loop.failFromCall = -1;
    // No new audio is needed to retry. The pending chunk runs without a next one, as just 10
    // samples follow it.
    loop.manager->process(std::vector<float>{});
    EXPECT_EQ(loop.handed, (std::vector<Handed>{chunkAt(0, true), chunkAt(1, false)}));
    EXPECT_EQ(loop.manager->audioBufferOffset(), 2 * kChunk);
}

TEST(MultilingualLoop, AppendedAudioWaitsForAProcessCall) {
    Loop loop;
    loop.manager->appendAudio(monoBuffer(ramp(kChunk)));
    EXPECT_TRUE(loop.handed.empty());
    // The appended chunk runs first and gets this new one as its next.
    loop.manager->process(monoBuffer(ramp(kChunk, kChunk)));
    EXPECT_EQ(loop.handed, (std::vector<Handed>{chunkAt(0, true), chunkAt(1, false)}));
}

TEST(MultilingualLoop, FinishPadsTheTailAfterEveryWholeChunk) {
    {
        SCOPED_TRACE("100 samples pending");
        Loop loop;
        loop.process(kChunk + 100, 0);
        loop.manager->finish();
        ASSERT_EQ(loop.handed.size(), 2u);
        // 100 samples then 17820 zeros, with nothing after it.
        EXPECT_EQ(loop.handed[1], (Handed{static_cast<std::size_t>(kChunk), kChunk + 1.0F, 0.0F, std::nullopt}));
        EXPECT_EQ(loop.manager->bufferedSampleCount(), 0u);
        EXPECT_EQ(loop.manager->audioBufferOffset(), 0);
    }
    {
        SCOPED_TRACE("nothing pending");
        Loop loop;
        loop.process(kChunk, 0);
        // With the buffer fully consumed, finish adds no chunk of pure padding.
        loop.manager->finish();
        EXPECT_EQ(loop.handed.size(), 1u);
    }
    {
        SCOPED_TRACE("appended without processing: no whole chunk is dropped");
        Loop loop;
        // Two whole chunks and 7 samples: finish runs both before it pads the 7 with 17913 zeros.
        // Chunk 1 gets no next chunk, although the padded tail comes after it.
        loop.manager->appendAudio(monoBuffer(ramp(2 * kChunk + 7)));
        loop.manager->finish();
        ASSERT_EQ(loop.handed.size(), 3u);
        EXPECT_EQ(loop.handed[0], chunkAt(0, true));
        EXPECT_EQ(loop.handed[1], chunkAt(1, false));
        EXPECT_EQ(loop.handed[2].first, 2 * kChunk + 1.0F);
        EXPECT_EQ(loop.handed[2].last, 0.0F);
    }
}

TEST(MultilingualLoop, AFailingTailKeepsThePaddedChunkPending) {
    Loop loop;
    loop.process(100, 0);
    loop.failFromCall = 0;
    EXPECT_EQ(errorOf([&] { loop.manager->finish(); }), "chunk failed");
    // The padding is done before inference and survives the failure: 100 samples have become
    // 17920. The second finish therefore runs them as a whole chunk and adds no further padding.
    EXPECT_EQ(loop.manager->bufferedSampleCount(), static_cast<std::size_t>(kChunk));
    loop.failFromCall = -1;
    loop.manager->finish();
    EXPECT_EQ(loop.handed, (std::vector<Handed>{{static_cast<std::size_t>(kChunk), 1.0F, 0.0F, std::nullopt}}));
}

TEST(MultilingualLoop, StreamingNeedsLoadedModels) {
    Folder folder({"encoder.mlmodelc", "decoder_joint.mlmodelc"}, kShippedMetadata);
    Manager manager(std::nullopt, folder.access());
    EXPECT_EQ(errorOf([&] { manager.process(ramp(kChunk)); }), kNotInitialized);
    EXPECT_EQ(errorOf([&] { manager.finish(); }), kNotInitialized);
    // Samples refused by process aren't kept for a later load.
    EXPECT_EQ(manager.bufferedSampleCount(), 0u);
    EXPECT_EQ(manager.getPartialTranscript(), "");
    manager.loadModels(folder.path());
    manager.cleanup();
    EXPECT_EQ(errorOf([&] { manager.process(ramp(kChunk)); }), kNotInitialized);
    EXPECT_EQ(errorOf([&] { manager.finishWithTokenTimings(); }), kNotInitialized);
}

TEST(MultilingualLoop, TidyingCapitalizesAndClosesTheText) {
    struct Row {
        std::string text;
        std::optional<std::string> language;
        std::string tidied;
    };
    // The language picks the closing mark: zh-CN and ja get the ideographic full stop, while
    // upper-case ZH gets a period because the match is case-sensitive. Text that already ends in a
    // terminal mark gets no second one, and text of nothing but whitespace comes back untrimmed.
    const std::vector<Row> rows{
        {"hello world", std::nullopt, "Hello world."},
        {"hello world", "zh-CN", "Hello world\u3002"},
        {"hello world", "ja", "Hello world\u3002"},
        {"hello world", "ZH", "Hello world."},
        {"hello world", "fr", "Hello world."},
        {"  ok \n", std::nullopt, "Ok."},
        {"Why?", std::nullopt, "Why?"},
        {"\u4f60\u597d\uff01", "zh", "\u4f60\u597d\uff01"},
        {"  \t", std::nullopt, "  \t"},
        {"", std::nullopt, ""},
        {"\u2026", std::nullopt, "\u2026"},
        {"\u00dfen", std::nullopt, "SSen."}, // the upper-case form may be longer
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Manager::tidyTerminalPunctuation(row.text, row.language), row.tidied);
    }
}

} // namespace streaming_nemotron_multilingual_loop_test
} // namespace
} // namespace sonvale

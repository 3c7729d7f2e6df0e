/*
 * Tests how the streaming state moves on after each chunk: core frames join the FIFO, an
 * overflowing FIFO hands its oldest rows to the speaker cache, and an overfull cache is
 * compressed. Model outputs are synthetic and carry a frame id in each embedding, from which the
 * probabilities follow, so rows can be traced through the buffers. Outputs must be built from the
 * state before the update, since the packed row order depends on the cache and FIFO lengths at
 * that moment.
 */
#include "Sonvale/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace sonvale {
namespace {
namespace nemotron3_state_updater_test {

constexpr int N = 8;
constexpr int D = 512;
constexpr int U = 8;

// The value -7 cannot be mistaken for a real row, whose first value is a frame id of zero or more.
std::vector<float> silence() {
    return std::vector<float>(D, -7.0f);
}

// Activity of slot k in the frame with this id: a few levels, so that slots differ from frame to frame.
float level(int id, int k) {
    return static_cast<float>((id * 7 + k * 13) % 10) / 10.0f;
}

// What a model would give for one chunk: every embedding carries its frame id in its first value, and
// each frame's probabilities follow from that id; the cache frames' probabilities come out as
// `cacheLevel`, so a test can tell them from the probabilities stored with the cache.
struct ModelOutputs {
    std::vector<float> embeddings, predictions, highRes;
};

ModelOutputs outputsFor(const Nemotron3Config &config, const Nemotron3StreamingState &state, int firstId,
                        float cacheLevel = 0.95f) {
    ModelOutputs out;
    const int frames = config.chunkEncFrames();
    out.embeddings.assign(static_cast<std::size_t>(frames * D), 0.0f);
    for (int t = 0; t < frames; ++t)
        out.embeddings[static_cast<std::size_t>(t * D)] = static_cast<float>(firstId + t);
    std::vector<int> ids;
    for (int r = 0; r < state.spkcacheLength; ++r)
        ids.push_back(-1);
    // FIFO rows recover their id from the embedding stored by an earlier update, so a frame gets
    // the same probabilities here as when it was in the chunk.
    for (int r = 0; r < state.fifoLength; ++r)
        ids.push_back(static_cast<int>(state.fifo[static_cast<std::size_t>(r * D)]));
    for (int t = 0; t < frames; ++t)
        ids.push_back(firstId + t);
    // Fills up to the fixed packed size, 317 rows for the fast configuration; the filler rows take
    // the levels of id 0.
    ids.resize(static_cast<std::size_t>(config.packedFrames()), 0);
    for (int id : ids)
        for (int k = 0; k < N; ++k)
            out.predictions.push_back(id < 0 ? cacheLevel : level(id, k));
    // Each prediction row becomes U finer rows that differ by 0.001 per step, so a result shifted
    // by a single fine row does not compare equal.
    for (std::size_t r = 0; r < ids.size(); ++r)
        for (int j = 0; j < U; ++j)
            for (int k = 0; k < N; ++k)
                out.highRes.push_back(out.predictions[r * N + static_cast<std::size_t>(k)] + 0.001f * j);
    return out;
}

// Copies rows from up to but not including from + count; the range must lie within values.
std::vector<float> rowsOf(const std::vector<float> &values, int from, int count, int width) {
    return {values.begin() + from * width, values.begin() + (from + count) * width};
}

TEST(Nemotron3StateUpdater, FifoOverflowsIntoTheCacheWhichIsCompressedFromModelThenStoredProbabilities) {
    const auto config = Nemotron3Config::fast();
    const Nemotron3StateUpdater updater(config, silence());
    Nemotron3StreamingState state(config);
    int firstOverflow = 0, firstCompression = 0, compressions = 0;
    for (int chunk = 1; chunk <= 40; ++chunk) {
        const auto out = outputsFor(config, state, chunk * 100);
        // Everything the update will overwrite is copied first, because the checks after it need
        // the old lengths and rows.
        const int S = state.spkcacheLength, F = state.fifoLength;
        const bool wasCompressed = state.spkcacheCompressed;
        const auto storedPreds = rowsOf(state.spkcachePreds, 0, S, N);
        const auto cacheRows = rowsOf(state.spkcache, 0, S, D);
        // The FIFO rows followed by the chunk's 9 core rows, as the update joins them.
        auto sequence = rowsOf(state.fifo, 0, F, D);
        auto sequencePreds = rowsOf(out.predictions, S, F, N);
        const auto core = rowsOf(out.embeddings, 0, 9, D);
        const auto corePreds = rowsOf(out.predictions, S + F, 9, N);
        sequence.insert(sequence.end(), core.begin(), core.end());
        sequencePreds.insert(sequencePreds.end(), corePreds.begin(), corePreds.end());

        // 13 frames with no left and 4 right context frames leave a core of 9, which is 72 fine
        // rows. They start after the S + F rows that held the cache and FIFO during this call.
        const auto result = updater.update(state, out.embeddings, 13, out.predictions, out.highRes, 0, 4);
        ASSERT_EQ(result.frameCount, 72);
        EXPECT_EQ(result.probabilities, rowsOf(out.highRes, U * (S + F), 72, N));

        // The FIFO grows by 9 per chunk: 36 after four chunks, 45 at the fifth. That passes its
        // limit of 40, so the 40 oldest rows leave and 5 stay.
        if (!firstOverflow && state.spkcacheLength > 0) {
            firstOverflow = chunk;
            EXPECT_EQ(state.spkcacheLength, 40);
            EXPECT_EQ(state.fifoLength, 5);
            EXPECT_EQ(rowsOf(state.spkcache, 0, 40, D), rowsOf(sequence, 0, 40, D));
        }
        // Forty rows move per overflow, so the cache reaches 240 at chunk 27 and would reach 280
        // at chunk 32, the first compression. From then on it is full at 264, and the next
        // overflow joins 304 rows.
        if (F + 9 > 40 && S + 40 > 264) {
            ++compressions;
            const int joined = S + 40;
            EXPECT_EQ(joined, wasCompressed ? 304 : 280) << "chunk " << chunk;
            if (!firstCompression)
                firstCompression = chunk;
            auto embs = cacheRows;
            // Until the first compression the cache rows take their probabilities from the current
            // model output, 0.95 here; afterwards the ones stored with the cache are used. The two
            // differ, so a wrong choice changes the expected result.
            auto preds = wasCompressed ? storedPreds : rowsOf(out.predictions, 0, S, N);
            const auto popped = rowsOf(sequence, 0, 40, D);
            const auto poppedPreds = rowsOf(sequencePreds, 0, 40, N);
            embs.insert(embs.end(), popped.begin(), popped.end());
            preds.insert(preds.end(), poppedPreds.begin(), poppedPreds.end());
            const auto expected = updater.compressSpkcache(embs, preds, joined);
            EXPECT_EQ(state.spkcache, expected.cache) << "chunk " << chunk;
            EXPECT_EQ(state.spkcachePreds, expected.cachePreds) << "chunk " << chunk;
            EXPECT_EQ(state.spkcacheLength, 264);
        }
    }
    EXPECT_EQ(firstOverflow, 5);
    EXPECT_EQ(firstCompression, 32);
    EXPECT_GE(compressions, 2);
}

TEST(Nemotron3StateUpdater, ChunkWithoutCoreEmptiesTheFifoAndShortChunkAddsItsValidFrames) {
    const auto config = Nemotron3Config::fast();
    const Nemotron3StateUpdater updater(config, silence());
    Nemotron3StreamingState state(config);
    auto out = outputsFor(config, state, 100);
    updater.update(state, out.embeddings, 13, out.predictions, out.highRes, 0, 4);
    ASSERT_EQ(state.fifoLength, 9);

    // A short last chunk of 4 valid frames without contexts.
    out = outputsFor(config, state, 200);
    auto result = updater.update(state, out.embeddings, 4, out.predictions, out.highRes, 0, 0);
    EXPECT_EQ(result.frameCount, 32);
    EXPECT_EQ(result.probabilities, rowsOf(out.highRes, U * 9, 32, N));
    EXPECT_EQ(state.fifoLength, 13);
    EXPECT_EQ(state.fifo[static_cast<std::size_t>(12 * D)], 203.0f);
    // Frames 204 and up are in the embeddings but beyond the 4 valid ones, so row 13 must stay
    // zero.
    EXPECT_EQ(state.fifo[static_cast<std::size_t>(13 * D)], 0.0f);

    // No valid core frame (chunkEncLength ≤ lc): nothing returned, the whole FIFO moves to the cache.
    const auto fifoRows = rowsOf(state.fifo, 0, 13, D);
    out = outputsFor(config, state, 300);
    // With one valid frame and a left context of one there is no core. The FIFO is emptied
    // although its 13 rows are far below the limit.
    result = updater.update(state, out.embeddings, 1, out.predictions, out.highRes, 1, 0);
    EXPECT_EQ(result.frameCount, 0);
    EXPECT_TRUE(result.probabilities.empty());
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_EQ(state.spkcacheLength, 13);
    EXPECT_EQ(rowsOf(state.spkcache, 0, 13, D), fifoRows);
    EXPECT_TRUE(std::all_of(state.fifo.begin(), state.fifo.end(), [](float v) { return v == 0.0f; }));
}

TEST(Nemotron3StateUpdater, ResultSkipsTheLeftContextRows) {
    auto config = Nemotron3Config::fast();
    config.chunkLeftContext = 2;
    const Nemotron3StateUpdater updater(config, silence());
    Nemotron3StreamingState state(config);
    state.fifoLength = 3;
    const auto out = outputsFor(config, state, 100);
    const auto result = updater.update(state, out.embeddings, 15, out.predictions, out.highRes, 2, 4);
    EXPECT_EQ(result.frameCount, 72);
    // The skipped rows are 3 of the FIFO and 2 of left context, 40 fine rows in all. The first
    // core frame is therefore 102, and it lands in FIFO row 3.
    EXPECT_EQ(result.probabilities, rowsOf(out.highRes, U * (3 + 2), 72, N));
    EXPECT_EQ(state.fifo[static_cast<std::size_t>(3 * D)], 102.0f);
}

TEST(Nemotron3StateUpdater, CompressedCacheKeepsOneSilenceFramePerSpeaker) {
    const auto config = Nemotron3Config::fast();
    const Nemotron3StateUpdater updater(config, silence());
    const int frames = 280;
    std::vector<float> embs(static_cast<std::size_t>(frames * D), 0.0f), preds;
    for (int f = 0; f < frames; ++f) {
        embs[static_cast<std::size_t>(f * D)] = static_cast<float>(f);
        // The other slots lie between 0.55 and 0.91, clearly active in each frame, while slot 3
        // stays at 0.1.
        for (int k = 0; k < N; ++k)
            preds.push_back(k == 3 ? 0.1f : level(f, k) * 0.4f + 0.55f); // slot 3 never speaks
    }
    const auto compressed = updater.compressSpkcache(embs, preds, frames);
    ASSERT_EQ(compressed.cache.size(), 264u * D);
    int silencePositions = 0;
    for (int j = 0; j < 264; ++j) {
        const auto row = rowsOf(compressed.cache, j, 1, D);
        if (row == silence()) {
            ++silencePositions;
            const auto p = rowsOf(compressed.cachePreds, j, 1, N);
            EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](float v) { return v == 0.0f; })) << j;
        } else {
            // The first value of a kept row is its original frame number, which shows that
            // probabilities moved together with their embedding.
            const int frame = static_cast<int>(row[0]);
            EXPECT_EQ(rowsOf(compressed.cachePreds, j, 1, N), rowsOf(preds, frame, 1, N)) << j;
        }
    }
    // One position for each of the 8 slots, the silent slot 3 included, which leaves 256 rows for
    // real frames.
    EXPECT_EQ(silencePositions, 8);
}

TEST(Nemotron3StateUpdater, RefusesOutputsShorterThanTheConfigurationImplies) {
    const auto config = Nemotron3Config::fast();
    const Nemotron3StateUpdater updater(config, silence());
    Nemotron3StreamingState state(config);
    const auto out = outputsFor(config, state, 100);
    // Twelve rows are one fewer than the 13 frames of the chunk, even with an empty cache and
    // FIFO.
    const std::vector<float> shortPreds(out.predictions.begin(), out.predictions.begin() + 12 * N);
    EXPECT_THROW(updater.update(state, out.embeddings, 13, shortPreds, out.highRes, 0, 4), Nemotron3Error);
    EXPECT_THROW(updater.update(state, out.embeddings, 13, out.predictions, out.highRes, 10, 4), Nemotron3Error);
    // Both refused calls must leave the state as new, so the sizes have to be checked before
    // anything is written to it.
    EXPECT_EQ(state, Nemotron3StreamingState(config));
    EXPECT_THROW(Nemotron3StateUpdater(config, std::vector<float>(511)), Nemotron3Error);
}

} // namespace nemotron3_state_updater_test
} // namespace
} // namespace sonvale

#include "Sonvale/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "Sonvale/Diarizer/Sortformer/SortformerError.hpp"
#include "Sonvale/Diarizer/Sortformer/SortformerStreamingState.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace sonvale {
namespace {
namespace sortformer_state_updater_test {

constexpr int N = 4;
constexpr int D = 512;

// Frame `id` of the recording: every tenth frame is silent, otherwise one speaker talks, changing
// every seven frames.
float activity(int id, int speaker) {
    if (id % 10 == 0)
        return 0.02f;
    return (id / 7) % N == speaker ? 0.9f : 0.05f;
}

// Embedding dimension 0 carries the frame's id so that tests can follow frames through the memories;
// dimension 1 marks silent frames, so the mean silence embedding holds the mark there too.
constexpr float kSilenceMark = 7.0f;
void appendEmbedding(std::vector<float> &to, int id) {
    to.push_back(static_cast<float>(id));
    to.push_back(id % 10 == 0 ? kSilenceMark : 1.0f);
    to.insert(to.end(), D - 2, 1.0f);
}

std::vector<int> idsOf(const std::vector<float> &embeddings) {
    std::vector<int> ids;
    for (std::size_t i = 0; i < embeddings.size(); i += D)
        ids.push_back(static_cast<int>(embeddings[i]));
    return ids;
}

// A fast-preset session fed chunk by chunk the way the streaming diarizer feeds the updater: the
// first chunk without left context, then cores of 6 frames with 1 frame before and 7 after.
struct Session {
    SortformerStreamingState state{SortformerConfig::fastV2_1()};
    SortformerStateUpdater updater{SortformerConfig::fastV2_1()};
    int chunks = 0;
    // What the model says about the frames in the speaker cache during a run.
    std::function<float(int, int)> cacheActivity = activity;

    struct Inputs {
        std::vector<float> chunk;
        std::vector<float> preds;
        int leftContext;
    };

    Inputs nextInputs() const {
        Inputs in;
        in.leftContext = chunks == 0 ? 0 : 1;
        const int first = 6 * chunks - in.leftContext;
        const int last = 6 * chunks + 6 + 7;
        for (int id : idsOf(state.spkcache))
            for (int s = 0; s < N; ++s)
                in.preds.push_back(cacheActivity(id, s));
        for (int id : idsOf(state.fifo))
            for (int s = 0; s < N; ++s)
                in.preds.push_back(activity(id, s));
        for (int id = first; id < last; ++id) {
            appendEmbedding(in.chunk, id);
            for (int s = 0; s < N; ++s)
                in.preds.push_back(activity(id, s));
        }
        return in;
    }

    StreamingUpdateResult step() {
        const Inputs in = nextInputs();
        auto result = updater.streamingUpdate(state, in.chunk, in.preds, in.leftContext, 7);
        ++chunks;
        return result;
    }

    void runUntil(int chunkCount) {
        while (chunks < chunkCount)
            step();
    }
};

// The compressed cache, position by position: each speaker's chosen frames in time order, chosen for
// being that speaker's speech, then its three silence positions.
void expectSpeakerBlocks(const SortformerStreamingState &state, const std::string &label) {
    ASSERT_EQ(state.spkcacheLength, 188) << label;
    ASSERT_EQ(state.spkcache.size(), 188u * D) << label;
    ASSERT_TRUE(state.spkcachePreds) << label;
    ASSERT_EQ(state.spkcachePreds->size(), 188u * N) << label;
    int speaker = 0, silenceRun = 0, previousId = -1, silencePositions = 0;
    for (int j = 0; j < 188; ++j) {
        const float *embedding = state.spkcache.data() + j * D;
        const float *preds = state.spkcachePreds->data() + j * N;
        const bool silence = embedding[1] == kSilenceMark;
        if (silence) {
            EXPECT_EQ(embedding[0], state.meanSilenceEmbedding[0]) << label << " position " << j;
            ++silencePositions;
            for (int s = 0; s < N; ++s)
                EXPECT_EQ(preds[s], 0.0f) << label << " position " << j;
            if (++silenceRun == 3) {
                ++speaker;
                silenceRun = 0;
                previousId = -1;
            }
            continue;
        }
        EXPECT_EQ(silenceRun, 0) << label << " frame inside the silence run at " << j;
        ASSERT_LT(speaker, N) << label;
        EXPECT_GT(preds[speaker], 0.5f) << label << " position " << j << " chosen for speaker " << speaker;
        EXPECT_GT(static_cast<int>(embedding[0]), previousId) << label << " time order at " << j;
        previousId = static_cast<int>(embedding[0]);
    }
    EXPECT_EQ(speaker, N) << label;
    EXPECT_EQ(silencePositions, 12) << label;
}

TEST(SortformerStateUpdater, FastPresetFillsFifoThenCacheThenCompresses) {
    Session session;
    session.runUntil(6);
    EXPECT_EQ(session.state.fifoLength, 36);
    EXPECT_EQ(session.state.spkcacheLength, 0);

    session.step(); // the seventh chunk overflows the FIFO at 42 frames: one update period moves on
    EXPECT_EQ(session.state.fifoLength, 11);
    EXPECT_EQ(session.state.spkcacheLength, 31);
    EXPECT_EQ(idsOf(session.state.spkcache).front(), 0);
    EXPECT_EQ(idsOf(session.state.fifo).front(), 31);
    EXPECT_FALSE(session.state.spkcachePreds);
    ASSERT_TRUE(session.state.fifoPreds);
    EXPECT_EQ(session.state.fifoPreds->size(), 11u * N);

    session.runUntil(37);
    EXPECT_EQ(session.state.spkcacheLength, 186);
    EXPECT_FALSE(session.state.spkcachePreds);

    // The 38th chunk brings the cache to 217 frames; probabilities for the cache come from this run's
    // output, which here disagrees with what the frames were labelled with on their way through the FIFO.
    session.cacheActivity = [](int id, int speaker) { return activity(id, (speaker + 1) % N); };
    session.step();
    EXPECT_EQ(session.state.fifoLength, 11);
    expectSpeakerBlocks(session.state, "first compression");
    // Silent frames 0, 10, …, 210 went through the FIFO: their ids average to 105.
    EXPECT_NEAR(session.state.meanSilenceEmbedding[0], 105.0f, 1e-3f);
    EXPECT_EQ(session.state.silenceFrameCount, 22);
    const auto firstCachePreds = *session.state.spkcachePreds;
    for (int j = 0; j < 188; ++j) {
        const int id = static_cast<int>(session.state.spkcache[j * D]);
        if (session.state.spkcache[j * D + 1] == kSilenceMark || id >= 186)
            continue;
        for (int s = 0; s < N; ++s)
            EXPECT_EQ(firstCachePreds[j * N + s], session.cacheActivity(id, s)) << "position " << j;
    }

    // Later runs' opinions about cache frames are ignored: the stored probabilities travel with them.
    session.cacheActivity = [](int, int) { return 0.99f; };
    session.runUntil(42);
    EXPECT_EQ(session.state.fifoLength, 35);
    EXPECT_EQ(session.state.spkcacheLength, 188);
    session.step(); // 41 FIFO frames: 31 move on, the cache reaches 219 frames and is compressed again
    EXPECT_EQ(session.state.fifoLength, 10);
    expectSpeakerBlocks(session.state, "second compression");
    for (float p : *session.state.spkcachePreds)
        EXPECT_NE(p, 0.99f);
}

TEST(SortformerStateUpdater, ReturnsCoreAsConfirmedAndRightContextAsTentative) {
    Session session;
    session.runUntil(9); // cache 31, FIFO 23
    const auto in = session.nextInputs();
    const auto result = session.step();
    EXPECT_EQ(result.numSpeakers, N);
    ASSERT_EQ(result.confirmedFrameCount(), 6);
    ASSERT_EQ(result.tentativeFrameCount(), 7);
    const std::size_t coreStart = (31 + 23 + 1) * N;
    EXPECT_EQ(result.confirmed, std::vector<float>(in.preds.begin() + coreStart, in.preds.begin() + coreStart + 24));
    EXPECT_EQ(result.tentative, std::vector<float>(in.preds.begin() + coreStart + 24, in.preds.end()));
    EXPECT_EQ(idsOf(session.state.fifo).back(), 59);
}

TEST(SortformerStateUpdater, LengthErrorsChangeNothingButTheRefreshedFifoPredictions) {
    struct Case {
        const char *label;
        std::size_t chunkValues;
        std::size_t predsValues;
        SortformerError::Kind kind;
        std::string description;
        bool fifoRefreshed;
    };
    // Session state: cache 31 frames, FIFO 23 frames; a chunk of 14 frames has 1 + 7 context frames.
    const std::size_t full = (31 + 23 + 14) * N;
    const Case cases[] = {
        {"fifo not covered", 14 * D, (31 + 22) * N, SortformerError::Kind::insufficientPredsLength,
         "Insufficient preds length: Not enough predictions for FIFO in streaming update: 216 > 212", false},
        {"chunk shorter than its contexts", 7 * D, full, SortformerError::Kind::insufficientChunkLength,
         "Insufficient chunk length: Not enough chunk embeddings for streaming update: 4096 > 3584", true},
        {"core not covered", 14 * D, full - 8 * N, SortformerError::Kind::insufficientPredsLength,
         "Insufficient preds length: Not enough predictions for chunk in streaming update: 244 > 240", true},
        {"right context not covered", 14 * D, full - 1, SortformerError::Kind::insufficientPredsLength,
         "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: 272 > 271",
         true},
    };
    for (const auto &c : cases) {
        Session session;
        session.runUntil(9);
        const SortformerStreamingState before = session.state;
        auto in = session.nextInputs();
        // Fresh FIFO probabilities that differ from those stored.
        for (std::size_t i = 31 * N; i < (31 + 23) * N; ++i)
            in.preds[i] = 0.5f;
        in.chunk.resize(c.chunkValues);
        in.preds.resize(c.predsValues);
        try {
            session.updater.streamingUpdate(session.state, in.chunk, in.preds, 1, 7);
            ADD_FAILURE() << c.label << " accepted";
        } catch (const SortformerError &error) {
            EXPECT_EQ(error.kind(), c.kind) << c.label;
            EXPECT_EQ(std::string(error.what()), c.description) << c.label;
        }
        const auto &after = session.state;
        EXPECT_EQ(after.spkcache, before.spkcache) << c.label;
        EXPECT_EQ(after.spkcacheLength, before.spkcacheLength) << c.label;
        EXPECT_EQ(after.spkcachePreds, before.spkcachePreds) << c.label;
        EXPECT_EQ(after.fifo, before.fifo) << c.label;
        EXPECT_EQ(after.fifoLength, before.fifoLength) << c.label;
        EXPECT_EQ(after.meanSilenceEmbedding, before.meanSilenceEmbedding) << c.label;
        EXPECT_EQ(after.silenceFrameCount, before.silenceFrameCount) << c.label;
        EXPECT_EQ(*after.fifoPreds, c.fifoRefreshed ? std::vector<float>(23 * N, 0.5f) : *before.fifoPreds) << c.label;
    }
}

TEST(SortformerStateUpdater, RefusesStatesWhoseArraysDisagreeWithTheirLengths) {
    Session session;
    session.runUntil(2);
    const auto in = session.nextInputs();
    SortformerStreamingState released = session.state;
    released.cleanup();
    released.fifoLength = 12; // lengths that no longer match the released arrays
    SortformerStreamingState shortSilence = session.state;
    shortSilence.meanSilenceEmbedding.resize(3);
    for (auto *state : {&released, &shortSilence}) {
        try {
            session.updater.streamingUpdate(*state, in.chunk, in.preds, 1, 7);
            ADD_FAILURE() << "accepted";
        } catch (const SortformerError &error) {
            EXPECT_EQ(error.kind(), SortformerError::Kind::invalidState);
        }
    }
}

TEST(SortformerStateUpdater, SilenceProfileAveragesFramesBelowTheThreshold) {
    const SortformerStateUpdater updater(SortformerConfig::fastV2_1());
    SortformerStreamingState state(SortformerConfig::fastV2_1());
    std::vector<float> embs;
    for (float value : {2.0f, 4.0f, 100.0f, 9.0f})
        embs.insert(embs.end(), D, value);
    // Sums 0.19 (silent), 0.19 (silent), 0.2 (speech: not below the threshold), 0.0 (silent).
    const std::vector<float> preds{0.1f, 0.09f, 0, 0, 0.19f, 0, 0, 0, 0.05f, 0.05f, 0.05f, 0.05f, 0, 0, 0, 0};
    updater.updateSilenceProfile(state, embs, preds, 4);
    EXPECT_EQ(state.silenceFrameCount, 3);
    EXPECT_NEAR(state.meanSilenceEmbedding[0], 5.0f, 1e-5f);
    EXPECT_NEAR(state.meanSilenceEmbedding[D - 1], 5.0f, 1e-5f);

    updater.updateSilenceProfile(state, embs, preds, 0);
    EXPECT_EQ(state.silenceFrameCount, 3);
}

} // namespace sortformer_state_updater_test
} // namespace
} // namespace sonvale

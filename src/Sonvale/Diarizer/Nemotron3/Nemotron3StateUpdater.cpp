/*
 * Folds the model's outputs for one chunk into the streaming state and returns the probabilities
 * of the chunk's own frames. The chunk's frames join the FIFO, the oldest FIFO frames move on into
 * the speaker cache, and a cache that would overflow is compressed back to its fixed length. Rows
 * of the predictions are located by the cache and FIFO lengths in the state, so an update needs
 * the same state its model run saw and must come before the next run. What changes between chunks
 * lives in the caller's state; the updater itself stays constant.
 */
#include "Sonvale/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"

#include "Sonvale/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Shapes.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

namespace sonvale {

namespace {

using nemotron3::N;
using nemotron3::D;
using nemotron3::U;

using nemotron3::valueCount;

SpeakerCacheScoring::Settings scoringSettings(const Nemotron3Config &config) {
    config.validate();
    SpeakerCacheScoring::Settings settings;
    settings.numSpeakers = N;
    settings.cacheLength = config.spkcacheLen;
    settings.silenceFramesPerSpeaker = config.spkcacheSilFramesPerSpk;
    settings.predScoreThreshold = config.predScoreThreshold;
    settings.scoresBoostLatest = config.scoresBoostLatest;
    settings.strongBoostRate = config.strongBoostRate;
    settings.weakBoostRate = config.weakBoostRate;
    settings.minPosScoresRate = config.minPosScoresRate;
    // Fixed here, whereas the thresholds and rates above come from the configuration.
    settings.recencyBonusOnlyWhenPositive = true;
    return settings;
}

std::vector<float> checkedSilence(std::vector<float> embedding) {
    // Checked once at construction, because compression later passes this vector on as a row of D
    // values.
    if (embedding.size() != static_cast<std::size_t>(D))
        throw Nemotron3Error::invalidState("silence embedding has " + std::to_string(embedding.size()) +
                                           " values, expected " + std::to_string(D));
    return embedding;
}

// Rows [from, from + count) of a frame-major array of `width` values per row.
std::span<const float> rows(std::span<const float> values, int from, int count, int width) {
    // Nothing is bounds-checked here, and a negative argument would become a huge offset; update
    // relies on checkSizes having run first.
    return values.subspan(static_cast<std::size_t>(from) * static_cast<std::size_t>(width),
                          static_cast<std::size_t>(count) * static_cast<std::size_t>(width));
}

void append(std::vector<float> &to, std::span<const float> from) {
    to.insert(to.end(), from.begin(), from.end());
}

// `source` into the front of `target`, zeros after it.
void store(std::vector<float> &target, std::span<const float> source) {
    // The target keeps its full size, which the next checkSizes demands; the source must not be
    // longer than it.
    const auto end = std::copy(source.begin(), source.end(), target.begin());
    std::fill(end, target.end(), 0.0f);
}

// The update reads and writes by these sizes; anything shorter would be read past its end.
void checkSizes(const Nemotron3Config &config, const Nemotron3StreamingState &state, std::size_t embeddings,
                std::size_t predictions, std::size_t highRes, int lc, int rc) {
    const auto fail = [](const std::string &what) { throw Nemotron3Error::invalidState(what); };
    // State arrays always span their full capacity; the length fields say how many leading rows
    // count.
    if (state.spkcache.size() != valueCount(config.spkcacheLen, D) ||
        state.spkcachePreds.size() != valueCount(config.spkcacheLen, N) || state.fifo.size() != valueCount(config.fifoLen, D) ||
        state.fifoPreds.size() != valueCount(config.fifoLen, N))
        fail("state arrays do not match the configuration");
    if (state.spkcacheLength < 0 || state.spkcacheLength > config.spkcacheLen || state.fifoLength < 0 ||
        state.fifoLength > config.fifoLen)
        fail("cache length " + std::to_string(state.spkcacheLength) + " or FIFO length " +
             std::to_string(state.fifoLength) + " out of range");
    if (lc < 0 || rc < 0 || lc + rc > config.chunkEncFrames())
        fail("chunk contexts " + std::to_string(lc) + " and " + std::to_string(rc) + " out of range");
    // Outputs may be longer than needed, but not shorter: with 10 cache, 4 FIFO and 6 chunk
    // frames, 20 prediction rows and 20 × U high-resolution rows must exist.
    const std::size_t frames = valueCount(state.spkcacheLength + state.fifoLength + config.chunkEncFrames(), 1);
    if (embeddings < valueCount(config.chunkEncFrames(), D) || predictions < frames * N || highRes < frames * U * N)
        fail("model outputs shorter than the configuration implies");
}

} // namespace

// Scoring is set up from the member config_, as the parameter has been moved from by then; config_
// must therefore stay declared before scoring_.
Nemotron3StateUpdater::Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding)
    : config_(std::move(config)), silenceEmbedding_(checkedSilence(std::move(silenceEmbedding))),
      scoring_(scoringSettings(config_)) {}

Nemotron3ChunkResult Nemotron3StateUpdater::update(Nemotron3StreamingState &state,
                                                   std::span<const float> chunkEmbeddings, int chunkEncLength,
                                                   std::span<const float> predictions,
                                                   std::span<const float> highResPredictions, int lc, int rc) const {
    // Throws before anything is written, so a rejected chunk leaves the state as it was.
    checkSizes(config_, state, chunkEmbeddings.size(), predictions.size(), highResPredictions.size(), lc, rc);
    const int S = state.spkcacheLength;
    const int F = state.fifoLength;
    // Valid frames left after both contexts are cut. With 10 chunk frames, lc 1 and rc 2, an
    // encoded length of 10 gives 7, 5 gives 4, and 1 gives 0.
    const int C = std::min(std::max(chunkEncLength - lc, 0), config_.chunkEncFrames() - lc - rc);

    Nemotron3ChunkResult result;
    result.numSpeakers = N;
    result.frameCount = U * C;
    const auto core = rows(highResPredictions, U * (S + F + lc), U * C, N);
    result.probabilities.assign(core.begin(), core.end());

    const int M = F + C;
    // Pops at least the excess, so the rest fits the FIFO, and normally a whole update period.
    // With fifoLen 40, period 20, F 38 and C 6, M is 44 and 20 frames leave, keeping 24.
    int pop = M > config_.fifoLen ? std::min(std::max(config_.spkcacheUpdatePeriod, M - config_.fifoLen), M) : 0;
    // A chunk without core frames flushes the whole FIFO into the cache.
    if (C == 0)
        pop = F;

    std::vector<float> sequence, sequencePreds;
    sequence.reserve(valueCount(M, D));
    sequencePreds.reserve(valueCount(M, N));
    append(sequence, rows(state.fifo, 0, F, D));
    append(sequence, rows(chunkEmbeddings, lc, C, D));
    // FIFO probabilities are taken afresh from this run, not from state.fifoPreds.
    append(sequencePreds, rows(predictions, S, F, N));
    append(sequencePreds, rows(predictions, S + F + lc, C, N));
    // Views into the two vectors, which must not grow from here on.
    const auto popped = rows(sequence, 0, pop, D);
    const auto poppedPreds = rows(sequencePreds, 0, pop, N);

    const int X = S + pop;
    if (X > config_.spkcacheLen) {
        std::vector<float> embs, preds;
        embs.reserve(valueCount(X, D));
        preds.reserve(valueCount(X, N));
        append(embs, rows(state.spkcache, 0, S, D));
        append(embs, popped);
        // The cache's probabilities come from the model until the first compression, then travel with it.
        append(preds,
               rows(state.spkcacheCompressed ? std::span<const float>(state.spkcachePreds) : predictions, 0, S, N));
        append(preds, poppedPreds);
        Compressed compressed = compressSpkcache(embs, preds, X);
        store(state.spkcache, compressed.cache);
        store(state.spkcachePreds, compressed.cachePreds);
        // The cache now counts as full, so every later pop of one or more frames compresses again.
        state.spkcacheLength = config_.spkcacheLen;
        state.spkcacheCompressed = true;
    } else if (pop >= 1) {
        // Fits without a check, since X is at most spkcacheLen on this branch.
        std::copy(popped.begin(), popped.end(), state.spkcache.begin() + static_cast<std::ptrdiff_t>(valueCount(S, D)));
        std::copy(poppedPreds.begin(), poppedPreds.end(),
                  state.spkcachePreds.begin() + static_cast<std::ptrdiff_t>(valueCount(S, N)));
        state.spkcacheLength = X;
    }

    // The remaining rows come from the copy in sequence, so overwriting the FIFO from its front is
    // harmless.
    store(state.fifo, rows(sequence, pop, M - pop, D));
    store(state.fifoPreds, rows(sequencePreds, pop, M - pop, N));
    state.fifoLength = M - pop;
    return result;
}

Nemotron3StateUpdater::Compressed Nemotron3StateUpdater::compressSpkcache(std::span<const float> embs,
                                                                          std::span<const float> preds,
                                                                          int frameCount) const {
    // Frames are selected on probabilities alone; the embeddings only come in when the selected
    // rows are gathered.
    return scoring_.gather(scoring_.selectFrames(preds, frameCount), embs, preds, silenceEmbedding_, D);
}

} // namespace sonvale

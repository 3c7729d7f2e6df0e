/*
 * Advances a streaming session by one chunk. It slices the model's flat prediction output by the
 * frame counts held in the state, returns the chunk's confirmed and tentative parts, then moves
 * embeddings from the chunk into the FIFO and from there into the speaker cache. Embeddings and
 * probabilities sit in separate arrays that have to grow and shrink by the same frame counts. The
 * input checks come before any length changes, and the silence mean is updated ahead of
 * compression because the compressed cache is filled out with it.
 */
#include "Sonvale/Diarizer/Sortformer/SortformerStateUpdater.hpp"

#include "Sonvale/Diarizer/Sortformer/SortformerError.hpp"
#include "Sonvale/Diarizer/Sortformer/SortformerStreamingState.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace sonvale {

namespace {

constexpr int N = SortformerConfig::numSpeakers;
constexpr int D = SortformerConfig::preEncoderDims;

// Multiplies in size_t, not int. Frames must not be negative here, since the cast would wrap them
// to a huge size.
std::size_t values(std::int64_t frames, int width) {
    return static_cast<std::size_t>(frames) * static_cast<std::size_t>(width);
}

std::string shortfall(const std::string &what, std::size_t needed, std::size_t present) {
    return what + std::to_string(needed) + " > " + std::to_string(present);
}

// The cacheLength set here has to equal the spkcacheLen that compressSpkcache records afterwards,
// as gather sizes its output by it.
SpeakerCacheScoring::Settings scoringSettings(const SortformerConfig &config) {
    SpeakerCacheScoring::Settings settings;
    settings.numSpeakers = config.numSpeakers;
    settings.cacheLength = config.spkcacheLen;
    settings.silenceFramesPerSpeaker = config.spkcacheSilFramesPerSpk;
    settings.predScoreThreshold = config.predScoreThreshold;
    settings.scoresBoostLatest = config.scoresBoostLatest;
    settings.strongBoostRate = config.strongBoostRate;
    settings.weakBoostRate = config.weakBoostRate;
    settings.minPosScoresRate = config.minPosScoresRate;
    // With false, boostLatest adds its bonus to recent frames whatever the sign of their score.
    settings.recencyBonusOnlyWhenPositive = false;
    return settings;
}

// A state whose arrays disagree with its lengths (one released by cleanup(), say) would make the
// update read or write past them.
void checkConsistent(const SortformerStreamingState &state) {
    const auto fail = [](const std::string &what) { throw SortformerError::invalidState(what); };
    // The sign is tested first so that values() never sees a negative length.
    if (state.spkcacheLength < 0 || state.spkcache.size() != values(state.spkcacheLength, D))
        fail("speaker cache holds " + std::to_string(state.spkcache.size()) + " values for " +
             std::to_string(state.spkcacheLength) + " frames");
    if (state.fifoLength < 0 || state.fifo.size() != values(state.fifoLength, D))
        fail("FIFO holds " + std::to_string(state.fifo.size()) + " values for " + std::to_string(state.fifoLength) +
             " frames");
    if (state.spkcachePreds && state.spkcachePreds->size() != values(state.spkcacheLength, N))
        fail("speaker cache predictions do not match the cache length");
    // A state after cleanup() has zero lengths that agree with its empty arrays, so this is the
    // check that rejects it.
    if (state.meanSilenceEmbedding.size() != static_cast<std::size_t>(D))
        fail("mean silence embedding holds " + std::to_string(state.meanSilenceEmbedding.size()) + " values");
}

// `from` must not view `to` itself, because the insertion can move the storage being read.
template <typename T> void append(std::vector<float> &to, const T &from) {
    to.insert(to.end(), from.begin(), from.end());
}

} // namespace

// The scoring settings are read from config_, which therefore has to stay declared before
// scoring_.
SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config)
    : config_(config.validated()), scoring_(scoringSettings(config_)), logger_("SortformerStateUpdater") {}

StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState &state,
                                                              std::span<const float> chunk,
                                                              std::span<const float> preds, int leftContext,
                                                              int rightContext) const {
    checkConsistent(state);
    // Both lengths are taken before the state changes: they describe the layout of `preds`, which
    // the model produced from the old memories.
    const int S = state.spkcacheLength;
    const int F = state.fifoLength;

    if (F > 0) {
        const std::size_t fifoEnd = values(S + F, N);
        if (preds.size() < fifoEnd)
            throw SortformerError::insufficientPredsLength(
                shortfall("Not enough predictions for FIFO in streaming update: ", fifoEnd, preds.size()));
        // The model has just scored the waiting FIFO frames again, so its new values replace the
        // stored ones instead of being added to them.
        state.fifoPreds = std::vector<float>(preds.begin() + values(S, N), preds.begin() + fifoEnd);
    }

    // Integer division drops a trailing partial embedding. The core C is what remains between the
    // contexts; C = 0 is accepted and adds no frames.
    const auto T = static_cast<int>(chunk.size() / D);
    const int C = T - leftContext - rightContext;
    if (leftContext < 0 || rightContext < 0 || C < 0) {
        const std::size_t contexts = values(std::max(leftContext, 0) + std::max(rightContext, 0), D);
        throw SortformerError::insufficientChunkLength(
            shortfall("Not enough chunk embeddings for streaming update: ", contexts, chunk.size()));
    }
    const auto core = chunk.subspan(values(leftContext, D), values(C, D));

    // Offsets skip the cache, the FIFO and the left context. With S = 10, F = 4, left 1, right 2
    // and T = 9, C is 6: frames 15 to 20 are confirmed, 21 and 22 tentative, and frame 14 is not
    // returned.
    const std::size_t confirmedStart = values(S + F + leftContext, N);
    const std::size_t confirmedEnd = values(S + F + leftContext + C, N);
    const std::size_t tentativeEnd = values(S + F + T, N);
    // Checked before the FIFO grows, so that a short output cannot leave embeddings stored without
    // probabilities.
    if (preds.size() < tentativeEnd) {
        if (preds.size() >= confirmedEnd)
            throw SortformerError::insufficientPredsLength(shortfall(
                "Not enough predictions for tentative predictions in streaming update: ", tentativeEnd, preds.size()));
        throw SortformerError::insufficientPredsLength(
            shortfall("Not enough predictions for chunk in streaming update: ", confirmedEnd, preds.size()));
    }
    StreamingUpdateResult result;
    result.numSpeakers = N;
    result.confirmed.assign(preds.begin() + confirmedStart, preds.begin() + confirmedEnd);
    result.tentative.assign(preds.begin() + confirmedEnd, preds.begin() + tentativeEnd);

    // Only the core is stored; the right context is reported as tentative and kept out of the
    // FIFO.
    append(state.fifo, core);
    state.fifoLength += C;
    if (!state.fifoPreds)
        state.fifoPreds.emplace();
    append(*state.fifoPreds, result.confirmed);

    if (state.fifoLength > config_.fifoLen) {
        // Pops at least a whole update period, or more if the excess is larger, but never more
        // than the FIFO holds. With fifoLen 40 and a period of 30, 46 frames pop 30 and leave 16,
        // while 100 frames pop 60 and leave 40.
        const int pop =
            std::min(state.fifoLength, std::max(config_.spkcacheUpdatePeriod, state.fifoLength - config_.fifoLen));
        // This is a view into the FIFO and must be used up before the erase below; the
        // probabilities are copied because they are still needed after it.
        const auto poppedEmbs = std::span<const float>(state.fifo).first(values(pop, D));
        const std::vector<float> poppedPreds(state.fifoPreds->begin(), state.fifoPreds->begin() + values(pop, N));
        updateSilenceProfile(state, poppedEmbs, poppedPreds, pop);

        append(state.spkcache, poppedEmbs);
        state.spkcacheLength += pop;
        state.fifo.erase(state.fifo.begin(), state.fifo.begin() + values(pop, D));
        state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + values(pop, N));
        state.fifoLength -= pop;
        // Before the first overflow the popped probabilities are not kept, since the block below
        // can rebuild the cache's part from the current model output.
        if (state.spkcachePreds)
            append(*state.spkcachePreds, poppedPreds);

        if (state.spkcacheLength > config_.spkcacheLen) {
            if (!state.spkcachePreds) {
                // The cache's probabilities come from the model once, when the cache first overflows.
                std::vector<float> cachePreds(preds.begin(), preds.begin() + values(S, N));
                // The first S frames of `preds` cover the old cache and the popped ones follow,
                // which matches the order of the embeddings in spkcache.
                append(cachePreds, poppedPreds);
                state.spkcachePreds = std::move(cachePreds);
            }
            compressSpkcache(state);
        }
    }
    return result;
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState &state, std::span<const float> embs,
                                                  std::span<const float> preds, int frameCount) const {
    // Sums the speakers of each frame; a frame at or above the threshold, or with a NaN sum, is
    // skipped.
    for (int frame = 0; frame < frameCount; ++frame) {
        const std::size_t first = values(frame, N);
        float sum = 0.0f;
        for (std::size_t i = first; i < std::min(first + N, preds.size()); ++i)
            sum += preds[i];
        if (!(config_.silenceThreshold > sum))
            continue;
        const float n = static_cast<float>(state.silenceFrameCount);
        const std::size_t start = std::min(values(frame, D), embs.size());
        const std::size_t width =
            std::min({static_cast<std::size_t>(D), embs.size() - start, state.meanSilenceEmbedding.size()});
        for (std::size_t d = 0; d < width; ++d) {
            float &mean = state.meanSilenceEmbedding[d];
            // Incremental mean over n earlier silent frames: with n = 3, a mean of 2 and a new
            // value of 6, it becomes (2 * 3 + 6) / 4 = 3. The count may rise only after every
            // dimension has used the old n.
            mean = (mean * n + embs[start + d]) / (n + 1.0f);
        }
        ++state.silenceFrameCount;
    }
}

void SortformerStateUpdater::compressSpkcache(SortformerStreamingState &state) const {
    if (!state.spkcachePreds)
        return;
    const int before = state.spkcacheLength;
    // Selection and gathering both read the old arrays, so the state is replaced only once the new
    // ones are complete.
    const auto selection = scoring_.selectFrames(*state.spkcachePreds, before);
    const int length = config_.spkcacheLen;
    auto compressed = scoring_.gather(selection, state.spkcache, *state.spkcachePreds, state.meanSilenceEmbedding, D);
    // Room for the frames the FIFO moves in before the next compression.
    compressed.cache.reserve(values(length + config_.spkcacheUpdatePeriod, D));
    state.spkcache = std::move(compressed.cache);
    // gather returns exactly this many rows, padded with silence where too few frames qualify, so
    // length and arrays agree for the next checkConsistent.
    state.spkcacheLength = length;
    state.spkcachePreds = std::move(compressed.cachePreds);
    logger_.debug("Compressed speaker cache from " + std::to_string(before) + " to " + std::to_string(length) +
                  " frames");
}

// Returns one value per logit, in the same order; a logit of 0 becomes 0.5.
std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> logits) {
    std::vector<float> probabilities(logits.size());
    std::transform(logits.begin(), logits.end(), probabilities.begin(),
                   [](float x) { return 1.0f / (1.0f + std::exp(-x)); });
    return probabilities;
}

} // namespace sonvale

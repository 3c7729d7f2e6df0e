// The streaming loop of OfflineEmbeddingExtractor: windows arrive from segmentation, are queued for
// batched FBank runs, and every usable local speaker of a window is embedded and projected with PLDA.

#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Sonvale/Diarizer/Offline/OfflineEmbeddingExtractor.hpp"
#include "Sonvale/Diarizer/Offline/OfflineProfiling.hpp"
#include "Sonvale/Diarizer/Offline/OfflineSampleIndex.hpp"
#include "Sonvale/Diarizer/Offline/PLDATransform.hpp"
#include "Sonvale/Diarizer/Offline/SegmentationOutput.hpp"
#include "Sonvale/Diarizer/Offline/WeightInterpolation.hpp"
#include "Sonvale/Shared/ANEMemoryOptimizer.hpp"
#include "Sonvale/Shared/ArrayAudioSampleSource.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/math/ComputePool.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <string>

namespace sonvale {

using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

namespace {

// A frame counts as active for a speaker strictly above this weight. The same limit decides
// overlap between speakers and the first and last frame reported for an embedding.
constexpr float kActiveWeight = 0.001F;
// Share of the window's frames that the summed clean weights must reach. For 500 frames the sum
// must be at least 100, or the speaker gets no embedding.
constexpr double kMinimumCleanShare = 0.2;

// What remains of a window once its audio is queued. The offset and frame duration are the values
// after addWindow's fallbacks, not the raw ones of the chunk.
struct OfflineChunkBatchInfo {
    std::int64_t chunkIndex;
    double chunkOffsetSeconds;
    double frameDuration;
    FrameMatrix speakerWeights;
};

// An embedding waiting for its PLDA projection, holding its own data so that it can outlast the
// FBank batch it came from. endFrame is inclusive, while endTime is the end of that frame.
struct OfflineEmbeddingPending {
    std::int64_t chunkIndex;
    std::int64_t speakerIndex;
    std::int64_t startFrame;
    std::int64_t endFrame;
    std::vector<float> frameWeights;
    double startTime;
    double endTime;
    std::vector<float> embedding256;
};

// One usable local speaker of a window in the current FBank batch. Its embedding is either computed
// from `weights` or taken from an earlier job of the batch whose mask was similar enough.
struct SpeakerEmbeddingJob {
    // Points into queuedInfos_, and features into the local result of processFbankBatch, so jobs
    // must be cleared before either goes away.
    const OfflineChunkBatchInfo *info;
    const platform::ml::MLMultiArray *features;
    std::int64_t speaker;
    // Kept at the window's own frame count, because similarity and the reported frame range are
    // worked out on it and not on the resampled weights.
    std::vector<float> mask;
    float maskSum;
    // Empty for a job that reuses an embedding; computeEmbeddings tells the two kinds apart by
    // this alone.
    std::optional<platform::ml::MLMultiArray> weights;
    // Index into jobs_, meaningful only while weights is empty.
    std::size_t reusedJob;
    std::vector<float> embedding;
};

// The last computed mask of a local speaker and the job that computes its embedding.
struct CachedSpeakerMask {
    std::vector<float> mask;
    // An index and not a pointer, because jobs_ may reallocate while the batch is still being
    // planned.
    std::size_t job;
};

// valid counts recorded embeddings, reused ones included. emptyMasks also counts speakers whose
// clean weights were too few, and windows leaves out those that were dropped before queuing.
struct Counters {
    std::int64_t windows = 0;
    std::int64_t fbankBatches = 0;
    std::int64_t pldaBatches = 0;
    std::int64_t evaluations = 0;
    std::int64_t valid = 0;
    std::int64_t fallbackMasks = 0;
    std::int64_t emptyMasks = 0;
    std::int64_t skipped = 0;
    double activeFrames = 0.0;
};

// The embedding entry is elapsed time for whole batches, so predictions running side by side are
// not added up.
struct Durations {
    Clock::duration fbank{};
    Clock::duration maskPreparation{};
    Clock::duration resampling{};
    Clock::duration embedding{};
    Clock::duration plda{};
};

float sumOf(const std::vector<float> &values) {
    return std::accumulate(values.begin(), values.end(), 0.0F);
}

// Frames a clean mask needs to be preferred over the full one: ⌈minimum / frame duration⌉, at least 1.
float minimumFrames(double minimumSeconds, double frameDuration) {
    // Written as a negated comparison so that a NaN frame duration takes this branch as well as
    // zero and negative ones.
    if (!(frameDuration > 0))
        return 1.0F;
    // With a minimum of 1 s and frames of 0.3 s the quotient is 3.33, which rounds up to 4 frames.
    const double frames = std::ceil(minimumSeconds / frameDuration);
    // Capped before the integer conversion so that a tiny frame duration or a NaN cannot overflow it.
    if (!(frames > 1.0))
        return 1.0F;
    return static_cast<float>(static_cast<std::int64_t>(std::min(frames, 1e15)));
}

// "%.3f" of total / divisor, or 0 when there is nothing to divide by.
std::string perItem(Clock::duration total, std::int64_t divisor) {
    // The divisor is checked before dividing, so a run without any windows or valid masks prints
    // 0.000.
    return platform::formatFixed(divisor < 1 ? 0.0 : milliseconds(total) / static_cast<double>(divisor), 3);
}

} // namespace

// The state of one pass over a segmentation stream.
class OfflineEmbeddingExtractor::ExtractionRun {
public:
    // Keeps references to the extractor, source and token, which must outlive the run. The PLDA
    // batch is the smaller of model limit and configured size but at least 1: a configured size of
    // 0 gives 1. The FBank batch ignores the configured size and is capped at 32.
    ExtractionRun(const OfflineEmbeddingExtractor &extractor, const AudioSampleSource &source,
                  const platform::CancellationToken &cancellation)
        : extractor_(extractor), config_(extractor.config_), source_(source), cancellation_(cancellation),
          pldaBatchSize_(std::max<std::int64_t>(1, std::min(extractor.modelBatchLimit_, config_.embedding.batchSize))),
          fbankBatchSize_(std::min<std::int64_t>(extractor.modelBatchLimit_, 32)),
          windowBuffer_(static_cast<std::size_t>(extractor.windowSamples_), 0.0F), totalSamples_(source.sampleCount()),
          usesCache_(config_.embedding.skipStrategy.kind == EmbeddingSkipStrategy::Kind::maskSimilarity) {
        // The configured size is clamped first, so an extreme setting cannot request a huge
        // allocation; a size of 32 reserves 256 results, and the most reserved is 8192.
        result_.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(config_.embedding.batchSize, 0, 1024) * 8));
        pending_.reserve(static_cast<std::size_t>(pldaBatchSize_));
        pendingEmbeddings_.reserve(static_cast<std::size_t>(pldaBatchSize_));
        queuedArrays_.reserve(static_cast<std::size_t>(fbankBatchSize_));
        queuedInfos_.reserve(static_cast<std::size_t>(fbankBatchSize_));
    }

    // Runs both models once with zero speaker weights before the first real window and discards
    // the output. A failure here is only logged, since the real batches will report a lasting
    // problem themselves.
    void performEmbeddingWarmup() {
        try {
            auto audio = extractor_.memoryOptimizer_->createAlignedArray(extractor_.fbankInputShape_,
                                                                         MLMultiArrayDataType::float32);
            const auto features = extractor_.runFbankModel(audio);
            const auto weights = extractor_.prepareWeightsInput(
                std::vector<float>(static_cast<std::size_t>(extractor_.weightFrameCount_), 0.0F));
            extractor_.runEmbeddingModel(features, weights);
        } catch (const std::exception &error) {
            extractor_.logger_.debug(std::string("Embedding warmup skipped due to error: ") + error.what());
        }
    }

    // Validates one window, copies its audio and queues it; the models run when the queue is full.
    // Windows without weights or without audio inside the recording are dropped silently.
    void addWindow(SegmentationChunk chunk) {
        cancellation_.throwIfCancelled();
        if (chunk.speakerWeights.empty())
            return;
        const double windowSeconds = config_.segmentation.windowDurationSeconds;
        // Without a usable duration the window length is spread over its frames: 10 s over 500
        // frames gives 0.02 s. The empty check above rules out a window with no weights before
        // this division.
        const double frameDuration = chunk.frameDuration > 0
                                         ? chunk.frameDuration
                                         : windowSeconds / static_cast<double>(chunk.speakerWeights.frames());
        // A NaN or infinite offset is replaced by the position the window would have if windows
        // followed each other without overlap, so index 3 of 10 s windows starts at 30 s.
        const double offset = std::isfinite(chunk.chunkOffsetSeconds)
                                  ? chunk.chunkOffsetSeconds
                                  : windowSeconds * static_cast<double>(chunk.chunkIndex);
        const auto rate = static_cast<double>(config_.segmentation.sampleRate);
        // A negative offset moves to the first sample. One past the end is clamped to
        // totalSamples_, which makes the span below zero long and drops the window.
        const std::int64_t first = std::clamp<std::int64_t>(roundedSampleIndex(offset, rate), 0, totalSamples_);
        const std::int64_t last = std::min(totalSamples_, first + extractor_.windowSamples_);
        if (last - first <= 0)
            return;

        // The buffer is shared by successive windows, so clearing it keeps samples of the previous
        // window out of any part that copySamples leaves unwritten.
        std::fill(windowBuffer_.begin(), windowBuffer_.end(), 0.0F);
        source_.copySamples(windowBuffer_.data(), first, extractor_.windowSamples_);
        // Passes the number of samples really inside the recording, which is smaller than the
        // buffer for a window that reaches past the end.
        queuedArrays_.push_back(extractor_.prepareFbankInput(windowBuffer_.data(), last - first));
        // Must follow the push to queuedArrays_ one for one, because processFbankBatch pairs
        // features with infos by index.
        queuedInfos_.push_back({chunk.chunkIndex, offset, frameDuration, std::move(chunk.speakerWeights)});
        ++counters_.windows;
        if (static_cast<std::int64_t>(queuedArrays_.size()) == fbankBatchSize_)
            processFbankBatch();
    }

    // Drains the two queues in order: a last partial FBank batch can add pending embeddings, which
    // the PLDA flush then projects. Call it once, after the last addWindow, since it moves the
    // results out; the summary comes first because it reads their count.
    std::vector<TimedEmbedding> finish() {
        if (!queuedArrays_.empty())
            processFbankBatch();
        if (!pending_.empty())
            flushPlda();
        logSummary();
        return std::move(result_);
    }

private:
    // Takes the queued windows through FBank, then plans, computes and records their jobs.
    // Planning finishes for the whole batch before any embedding is computed, so that jobs_ no
    // longer grows while pointers to its elements are in use.
    void processFbankBatch() {
        const auto started = Clock::now();
        const auto features = extractor_.runFbankBatch(queuedArrays_);
        durations_.fbank += Clock::now() - started;
        ++counters_.fbankBatches;
        if (features.size() != queuedInfos_.size())
            throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                            std::to_string(features.size()) + " vs " +
                                                            std::to_string(queuedInfos_.size()) + ")");
        for (std::size_t i = 0; i < features.size(); ++i)
            planChunk(queuedInfos_[i], features[i]);
        computeEmbeddings();
        // Recording may trigger a PLDA flush in the middle of the batch; that does no harm to
        // later jobs, because pending entries own their data.
        for (auto &job : jobs_)
            record(job);
        jobs_.clear();
        // A reused embedding must come from the same FBank batch, so the cache never outlives one.
        if (usesCache_)
            cache_.clear();
        // Cleared after jobs_, whose entries point into queuedInfos_.
        queuedArrays_.clear();
        queuedInfos_.clear();
    }

    // Speaker-major copy of the window's weights: row s is local speaker s's mask over the frames.
    std::vector<std::vector<float>> speakerMasks(const FrameMatrix &weights, std::int64_t frames,
                                                 std::int64_t speakers) {
        // The shape is part of the buffer's key, so windows with different frame or speaker counts
        // ask for different buffers.
        auto rowMajor = extractor_.memoryOptimizer_->getPooledBuffer(
            "offline_embedding_row_major_" + std::to_string(frames) + "_" + std::to_string(speakers),
            {frames, speakers}, MLMultiArrayDataType::float32);
        auto transposed = extractor_.memoryOptimizer_->getPooledBuffer(
            "offline_embedding_transposed_" + std::to_string(speakers) + "_" + std::to_string(frames),
            {speakers, frames}, MLMultiArrayDataType::float32);
        extractor_.memoryOptimizer_->optimizedCopy({}, rowMajor, 0, true);
        for (std::int64_t f = 0; f < frames; ++f)
            extractor_.memoryOptimizer_->optimizedCopy(weights[static_cast<std::size_t>(f)], rowMajor, f * speakers);
        // With 3 speakers and 4 frames, the weight of speaker 1 in frame 2 moves from index 2 * 3
        // + 1 = 7 to index 1 * 4 + 2 = 6.
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::int64_t s = 0; s < speakers; ++s)
                transposed.setValue(s * frames + f, rowMajor.value(f * speakers + s));
        std::vector<std::vector<float>> masks(static_cast<std::size_t>(speakers));
        const std::vector<float> values = transposed.toFloats();
        for (std::int64_t s = 0; s < speakers; ++s)
            masks[static_cast<std::size_t>(s)].assign(values.begin() + s * frames, values.begin() + (s + 1) * frames);
        return masks;
    }

    // Works out what the speakers of a window share, the minimum length and the overlapped frames,
    // then plans each speaker on its own.
    void planChunk(const OfflineChunkBatchInfo &info, const platform::ml::MLMultiArray &fbankFeatures) {
        const auto frames = static_cast<std::int64_t>(info.speakerWeights.frames());
        const auto speakers = static_cast<std::int64_t>(info.speakerWeights.width());
        if (frames == 0 || speakers == 0)
            return;
        const float minFrames = minimumFrames(config_.embedding.minSegmentDurationSeconds, info.frameDuration);
        std::vector<bool> overlap(static_cast<std::size_t>(frames), false);
        if (config_.embedding.excludeOverlap) {
            for (std::int64_t f = 0; f < frames; ++f) {
                const auto row = info.speakerWeights[static_cast<std::size_t>(f)];
                // A row of 0.9, 0.0005 and 0.2 has two active speakers and is overlapped; with 0.0
                // in place of 0.2 only one is active and the frame stays clean.
                overlap[static_cast<std::size_t>(f)] =
                    std::count_if(row.begin(), row.end(), [](float w) { return w > kActiveWeight; }) >= 2;
            }
        }
        const auto masks = speakerMasks(info.speakerWeights, frames, speakers);
        for (std::int64_t s = 0; s < speakers; ++s)
            planSpeaker(info, fbankFeatures, s, masks[static_cast<std::size_t>(s)], overlap, minFrames);
        // Counts the window's local speakers whether or not they led to a job, as the divisor for
        // the mask preparation time.
        counters_.evaluations += speakers;
    }

    // Picks the clean mask when it is long enough, else the full one; none when the speaker is not worth
    // an embedding.
    std::optional<std::pair<std::vector<float>, float>> chooseMask(const std::vector<float> &mask,
                                                                   const std::vector<bool> &overlap, float minFrames) {
        const float full = sumOf(mask);
        if (full <= 0) {
            ++counters_.emptyMasks;
            return std::nullopt;
        }
        // Worked on as a copy because the untouched mask may still be returned as the fallback
        // below. With excludeOverlap off the copy stays equal to it.
        std::vector<float> clean = mask;
        if (config_.embedding.excludeOverlap)
            for (std::size_t f = 0; f < clean.size(); ++f)
                if (overlap[f])
                    clean[f] = 0.0F;
        const float cleanSum = sumOf(clean);
        // Tested on the clean sum before the fallback is considered, so a speaker heard almost
        // entirely in overlap is dropped even when its full mask is long.
        if (cleanSum < kMinimumCleanShare * static_cast<double>(mask.size())) {
            ++counters_.emptyMasks;
            return std::nullopt;
        }
        // Example with 500 frames and a minimum of 150: a clean sum of 200 uses the clean mask,
        // 120 falls back to the full one, and 80 was already rejected above.
        if (cleanSum >= minFrames)
            return std::make_pair(std::move(clean), cleanSum);
        ++counters_.fallbackMasks;
        return std::make_pair(mask, full);
    }

    // Queues an embedding job for the speaker when its mask is usable: one to compute, or one that takes
    // the embedding of an earlier job whose mask for the same local speaker is similar enough.
    void planSpeaker(const OfflineChunkBatchInfo &info, const platform::ml::MLMultiArray &fbankFeatures,
                     std::int64_t speaker, const std::vector<float> &mask, const std::vector<bool> &overlap,
                     float minFrames) {
        const auto evaluationStart = Clock::now();
        auto chosen = chooseMask(mask, overlap, minFrames);
        durations_.maskPreparation += Clock::now() - evaluationStart;
        if (!chosen)
            return;
        auto &[chosenMask, chosenSum] = *chosen;

        const auto resampleStart = Clock::now();
        const auto frames = static_cast<std::int64_t>(chosenMask.size());
        // Brings the mask to the length the embedding model expects; a mask that already has it is
        // copied unchanged.
        std::vector<float> weights = frames == extractor_.weightFrameCount_ ? chosenMask : resampled(chosenMask);
        const float weightSum = sumOf(weights);
        durations_.resampling += Clock::now() - resampleStart;
        // Checked again because the weights given to the model may differ from the mask that
        // passed chooseMask; a sum of zero would leave the embedding nothing to weigh.
        if (weightSum <= 0) {
            ++counters_.emptyMasks;
            return;
        }

        SpeakerEmbeddingJob job{&info, &fbankFeatures, speaker, std::move(chosenMask), chosenSum, std::nullopt, 0, {}};
        // With the cache off this yields the end iterator, so the comparison below fails and the
        // job is computed.
        const auto cached = usesCache_ ? cache_.find(speaker) : cache_.end();
        if (cached != cache_.end() && OfflineEmbeddingExtractor::maskCosineSimilarity(job.mask, cached->second.mask) >=
                                          config_.embedding.skipStrategy.threshold) {
            // The cache entry is left as it is on reuse. Later masks are therefore compared with
            // one that was really computed, similarity cannot drift step by step, and reusedJob
            // never points to another reusing job.
            job.reusedJob = cached->second.job;
            ++counters_.skipped;
        } else {
            job.weights = extractor_.prepareWeightsInput(weights);
            // jobs_.size() is the index this job receives from the push_back below; adding a job
            // in between would make later reuse pick the wrong embedding.
            if (usesCache_)
                cache_[speaker] = {job.mask, jobs_.size()};
        }
        jobs_.push_back(std::move(job));
    }

    // Computes the batch's embeddings. With at least as many as the pool has threads, whole predictions
    // run side by side, each on one thread: the threads then stay busy instead of meeting after every
    // layer of a single prediction, which is where extra cores used to go to waste.
    void computeEmbeddings() {
        // These pointers stay valid because jobs_ is not resized until the batch has been
        // recorded.
        std::vector<SpeakerEmbeddingJob *> toCompute;
        for (auto &job : jobs_)
            if (job.weights)
                toCompute.push_back(&job);
        const auto started = Clock::now();
        // May run on several threads at once; each index writes the embedding of a different job.
        // Cancellation is checked before each prediction, so one already running is finished
        // first.
        const auto compute = [&](std::int64_t index) {
            cancellation_.throwIfCancelled();
            auto &job = *toCompute[static_cast<std::size_t>(index)];
            job.embedding = extractor_.runEmbeddingModel(*job.features, *job.weights);
        };
        auto &pool = platform::math::ComputePool::shared();
        const auto count = static_cast<std::int64_t>(toCompute.size());
        // With 8 threads, 12 jobs run side by side, while 5 run one after another and leave the
        // pool to the work inside each prediction.
        if (count >= pool.threads())
            pool.parallelForEach(count, compute);
        else
            for (std::int64_t index = 0; index < count; ++index)
                compute(index);
        durations_.embedding += Clock::now() - started;
        // Done after the computed jobs are complete. The embedding is copied and not moved,
        // because several jobs may reuse the same one and its own job still has to be recorded.
        for (auto &job : jobs_)
            if (!job.weights)
                job.embedding = jobs_[job.reusedJob].embedding;
    }

    // Hands the job's embedding on for PLDA, in the order the jobs were planned.
    void record(SpeakerEmbeddingJob &job) {
        const auto &mask = job.mask;
        std::int64_t startFrame = 0;
        std::int64_t endFrame = 0;
        const auto firstActive = std::find_if(mask.begin(), mask.end(), [](float w) { return w > kActiveWeight; });
        // When no single weight exceeds the limit, both frames stay 0 and the embedding is
        // reported as covering the window's first frame.
        if (firstActive != mask.end()) {
            startFrame = firstActive - mask.begin();
            const auto lastActive = std::find_if(mask.rbegin(), mask.rend(), [](float w) { return w > kActiveWeight; });
            // Turns the distance from the back into a forward index: in a mask of 10 frames whose
            // last active frame is 6, the distance is 3 and 10 - 1 - 3 gives 6.
            endFrame = static_cast<std::int64_t>(mask.size()) - 1 - (lastActive - mask.rbegin());
        }
        ++counters_.valid;
        counters_.activeFrames += job.maskSum;

        const auto &info = *job.info;
        // Copied here before the original is moved into pending_ below; the transform takes a
        // plain list of embeddings, while the result needs its own.
        pendingEmbeddings_.push_back(job.embedding);
        // At offset 10 s with frames of 0.02 s, frames 5 to 9 become 10.1 s to 10.2 s, the end
        // being that of frame 9.
        pending_.push_back({info.chunkIndex, job.speaker, startFrame, endFrame, std::move(job.mask),
                            info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(startFrame),
                            info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(endFrame + 1),
                            std::move(job.embedding)});
        if (static_cast<std::int64_t>(pending_.size()) >= pldaBatchSize_)
            flushPlda();
    }

    std::vector<float> resampled(const std::vector<float> &mask) {
        const auto frames = static_cast<std::int64_t>(mask.size());
        // Coefficients depend on the two lengths only, and the output length is fixed for the run,
        // so they are rebuilt just when the window's frame count changes.
        if (!coefficients_ || coefficientsInput_ != frames) {
            coefficients_.emplace(frames, extractor_.weightFrameCount_);
            coefficientsInput_ = frames;
        }
        return coefficients_->interpolate(mask);
    }

    // Projects the waiting embeddings in one batch and appends them to the results in the order
    // they were recorded. FBank batches do not align with these batches, so one flush can hold
    // embeddings from several of them.
    void flushPlda() {
        if (!extractor_.pldaTransform_)
            throw OfflineDiarizationError::modelNotLoaded("PLDA transform is required to extract embeddings");
        const auto started = Clock::now();
        const auto rho = extractor_.pldaTransform_->transform(pendingEmbeddings_, cancellation_);
        durations_.plda += Clock::now() - started;
        ++counters_.pldaBatches;
        // Results are joined to their records by index, so a differing count would attach
        // projections to the wrong speakers or read past the end.
        if (rho.size() != pending_.size())
            throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                            std::to_string(pending_.size()) + ", got " +
                                                            std::to_string(rho.size()) + ")");
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            auto &record = pending_[i];
            result_.push_back({record.chunkIndex, record.speakerIndex, record.startFrame, record.endFrame,
                               std::move(record.frameWeights), record.startTime, record.endTime,
                               std::move(record.embedding256), rho[i]});
        }
        // Both lists are emptied together to keep their indexes matching for the next batch.
        pending_.clear();
        pendingEmbeddings_.clear();
    }

    void logSummary() const {
        const auto &logger = extractor_.logger_;
        if (counters_.valid == 0) {
            logger.debug("Embedding extractor produced no valid speaker masks");
        } else {
            logger.debug("Embedding masks generated: " + std::to_string(result_.size()) + " (meanActiveFrames=" +
                         platform::formatFixed(counters_.activeFrames / static_cast<double>(counters_.valid), 2) +
                         ", fallbackMasks=" + std::to_string(counters_.fallbackMasks) +
                         ", emptyMasks=" + std::to_string(counters_.emptyMasks) + ")");
        }
        // A run that queued no windows has no timings worth printing.
        if (counters_.windows == 0 && counters_.evaluations == 0 && result_.empty())
            return;
        const auto total = [](Clock::duration duration) { return platform::formatFixed(milliseconds(duration), 2); };
        std::string line = "Embedding timings: fbankTotal=" + total(durations_.fbank) +
                           "ms (perWindow=" + perItem(durations_.fbank, counters_.windows) +
                           "ms), maskPrepTotal=" + total(durations_.maskPreparation) +
                           "ms (perEval=" + perItem(durations_.maskPreparation, counters_.evaluations) +
                           "ms), resampleTotal=" + total(durations_.resampling) +
                           "ms (perValid=" + perItem(durations_.resampling, counters_.valid) +
                           "ms), embeddingTotal=" + total(durations_.embedding) +
                           "ms (perValid=" + perItem(durations_.embedding, counters_.valid) +
                           "ms), pldaTotal=" + total(durations_.plda) +
                           "ms (perValid=" + perItem(durations_.plda, counters_.valid) +
                           "ms), batches(fbank=" + std::to_string(counters_.fbankBatches) +
                           ", plda=" + std::to_string(counters_.pldaBatches) + ")";
        // The divisor shown is the number of recorded embeddings, which includes the skipped ones.
        if (counters_.skipped > 0)
            line += ", skipped=" + std::to_string(counters_.skipped) + "/" + std::to_string(counters_.valid);
        logger.debug(line);
    }

    const OfflineEmbeddingExtractor &extractor_;
    const OfflineDiarizerConfig &config_;
    const AudioSampleSource &source_;
    const platform::CancellationToken &cancellation_;
    std::int64_t pldaBatchSize_;
    std::int64_t fbankBatchSize_;
    std::vector<float> windowBuffer_;
    std::int64_t totalSamples_;
    bool usesCache_;
    // queuedArrays_ and queuedInfos_ describe the same windows index by index, as pending_ and
    // pendingEmbeddings_ do for embeddings.
    std::vector<platform::ml::MLMultiArray> queuedArrays_;
    std::vector<OfflineChunkBatchInfo> queuedInfos_;
    std::vector<OfflineEmbeddingPending> pending_;
    std::vector<std::vector<float>> pendingEmbeddings_;
    std::vector<SpeakerEmbeddingJob> jobs_;
    // Keyed by local speaker index, which may mean a different person in another window; the mask
    // similarity check alone decides whether an entry is reused.
    std::map<std::int64_t, CachedSpeakerMask> cache_;
    std::optional<WeightInterpolation::InterpolationCoefficients> coefficients_;
    std::int64_t coefficientsInput_ = 0;
    std::vector<TimedEmbedding> result_;
    Counters counters_;
    Durations durations_;
};

// The method is const and keeps its mutable state in a local run. It reads the stream until pop
// comes back empty, which happens when the producer has closed it or the token was cancelled.
std::vector<TimedEmbedding>
OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource &audioSource,
                                             platform::Channel<SegmentationChunk> &segmentationStream,
                                             const platform::CancellationToken &cancellation) const {
    ExtractionRun run(*this, audioSource, cancellation);
    run.performEmbeddingWarmup();
    while (auto chunk = segmentationStream.pop(cancellation.stopToken()))
        run.addWindow(std::move(*chunk));
    // An empty pop also means the wait was cancelled, which must not pass for the end of the stream.
    cancellation.throwIfCancelled();
    return run.finish();
}

// Replays a finished segmentation through the streaming overload, so both entry points share the
// same batching and mask rules.
std::vector<TimedEmbedding>
OfflineEmbeddingExtractor::extractEmbeddings(const std::vector<float> &audio, const SegmentationOutput &segmentation,
                                             const platform::CancellationToken &cancellation) const {
    const ArrayAudioSampleSource source(audio);
    platform::Channel<SegmentationChunk> stream;
    // The windows are pushed before anything reads the stream on this same thread, so this relies
    // on push not waiting for a reader.
    for (std::int64_t i = 0; i < segmentation.numChunks; ++i) {
        const auto index = static_cast<std::size_t>(i);
        // Windows with no weights are skipped, but i stays the chunk index of the others, so gaps
        // remain visible in the results.
        if (index >= segmentation.speakerWeights.size() || segmentation.speakerWeights[index].empty())
            continue;
        // A missing offset is filled in as in addWindow, by placing windows end to end.
        const double offset = index < segmentation.chunkOffsets.size()
                                  ? segmentation.chunkOffsets[index]
                                  : config_.segmentation.windowDurationSeconds * static_cast<double>(i);
        stream.push(
            {i, offset, segmentation.frameDuration,
             index < segmentation.logProbs.size() ? segmentation.logProbs[index] : std::vector<std::vector<float>>{},
             segmentation.speakerWeights[index]});
    }
    // Without closing, the reading loop would wait for further windows once the stream is drained.
    stream.close();
    return extractEmbeddings(source, stream, cancellation);
}

} // namespace sonvale

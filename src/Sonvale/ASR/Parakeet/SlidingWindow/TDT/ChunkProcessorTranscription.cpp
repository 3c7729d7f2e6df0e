// Transcription of a long recording: chunks decoded in parallel on a pool of recognizers, then joined.
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/ASRResult.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessorDecoding.hpp"
#include "Sonvale/Shared/AudioSampleSource.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>

namespace sonvale {

namespace {

// What one chunk task is given.
struct ChunkJob {
    // Prefix audio followed by the chunk's own audio, still unpadded: decodeChunkJob needs the
    // true length before it fills the model window with zeros.
    std::vector<float> samples;
    // Samples of mel context at the front of `samples`. It is 0 for the first chunk and whenever
    // the chunk has a warm-up, so the two kinds of prefix never add up.
    std::int64_t melPrefix = 0;
    // Position in the recording that global frame numbers are counted from: the start of the
    // warm-up when there is one, otherwise the chunk's own start behind any mel context.
    std::int64_t referenceSample = 0;
    bool isLastChunk = false;
    // Global frame of the chunk's own start, set only with a warm-up, whose audio belongs to
    // earlier chunks.
    std::optional<int> emitAfterFrame;
    bool hasWarmup = false;
};

// Chunk tasks on their own threads. Finished tasks are handed out in completion order; dropping the
// group cancels the tasks still running and waits for them.
class ChunkTaskGroup {
public:
    struct Completion {
        std::size_t index = 0;
        std::size_t worker = 0;
        std::vector<ChunkToken> tokens;
        std::exception_ptr error;
    };
    using Task = std::function<std::vector<ChunkToken>(const platform::CancellationToken &)>;

    // source_ is declared before the callback because a caller that has already cancelled makes
    // the callback run inside this constructor. The same order makes destruction unregister the
    // callback before source_ goes away.
    explicit ChunkTaskGroup(const platform::CancellationToken &caller)
        : forwardCancellation_(caller.stopToken(), [this] { source_.cancel(); }) {}
    // Joining here, before any member is destroyed, matters because the running threads still use
    // the mutex, the queue and the condition variable. Cancelling first shortens the wait to
    // whatever a task needs to notice its token.
    ~ChunkTaskGroup() {
        source_.cancel();
        for (auto &thread : threads_)
            thread.join();
    }
    ChunkTaskGroup(const ChunkTaskGroup &) = delete;
    ChunkTaskGroup &operator=(const ChunkTaskGroup &) = delete;

    // Starts a thread at once; there is no limit here, so the caller has to bound the number of
    // tasks. It must also keep `worker` unused by others until the matching completion comes back.
    void add(std::size_t index, std::size_t worker, Task task) {
        threads_.emplace_back([this, index, worker, task = std::move(task)] {
            Completion completion{index, worker, {}, nullptr};
            try {
                completion.tokens = task(source_.token());
            } catch (...) {
                // An exception that left the thread function would end the process, so it travels
                // in the completion and is rethrown by next() on the collecting thread.
                completion.error = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            finished_.push_back(std::move(completion));
            ready_.notify_one();
        });
    }

    // The next finished task; its error is thrown.
    Completion next() {
        // Blocks until a completion is queued, so it may be called only while some added task has
        // not been collected yet; otherwise it would wait forever.
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !finished_.empty(); });
        Completion completion = std::move(finished_.front());
        finished_.pop_front();
        if (completion.error)
            std::rethrow_exception(completion.error);
        return completion;
    }

private:
    platform::CancellationSource source_;
    std::stop_callback<std::function<void()>> forwardCancellation_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Completion> finished_;
    std::vector<std::thread> threads_;
};

// Runs one chunk on one recognizer with a fresh decoder state. No state passes between chunks,
// which is what lets them finish in any order.
std::vector<ChunkToken> decodeChunkJob(AsrManager &worker, int decoderLayers, const ChunkJob &job,
                                       const std::optional<Language> &language,
                                       const platform::CancellationToken &cancellation) {
    TdtDecoderState state = TdtDecoderState::make(decoderLayers);
    const auto count = static_cast<std::int64_t>(job.samples.size());
    // The job is const here, so the window is copied before being padded with zeros to the model's
    // length. `count` keeps the real length, which tells the pass where the padding begins.
    std::vector<float> input = job.samples;
    if (count < ChunkProcessor::modelWindowSamples)
        input.resize(static_cast<std::size_t>(ChunkProcessor::modelWindowSamples), 0.0f);

    AsrManager::PassOptions options;
    options.originalLength = count;
    // Rounded up, so a partial last frame counts: 2.5 frames of audio behind the mel prefix give
    // 3. The prefix is left out here and passed on separately as contextFrameAdjustment.
    options.actualAudioFrames =
        static_cast<int>((count - job.melPrefix + ChunkProcessor::frameSamples - 1) / ChunkProcessor::frameSamples);
    options.contextFrameAdjustment = static_cast<int>(job.melPrefix / ChunkProcessor::frameSamples);
    options.isLastChunk = job.isLastChunk;
    options.globalFrameOffset = static_cast<int>(job.referenceSample / ChunkProcessor::frameSamples);
    options.language = language;
    options.emitTokensAfterGlobalFrame = job.emitAfterFrame;
    if (job.hasWarmup)
        options.initialTimeIndexOverride = 0;
    return chunkTokensOf(worker.executeMLInferenceWithTimings(input, state, options, cancellation));
}

// An unknown version answers false, and process() then decodes to the end of the recording.
bool usesSpeechEnd(std::optional<AsrModelVersion> version) {
    return version && (isV3Family(*version) || *version == AsrModelVersion::tdtJa);
}

} // namespace

// Turns the decoder's parallel arrays into one record per token. Timestamps and confidences must
// match the token count or it throws, while durations are optional: if their count differs, each
// token gets duration 0.
std::vector<ChunkToken> chunkTokensOf(const AsrManager::InferenceResult &decoded) {
    const TdtHypothesis &hypothesis = decoded.hypothesis;
    if (hypothesis.ySequence.empty() || decoded.encoderSequenceLength == 0)
        return {};
    const std::size_t count = hypothesis.ySequence.size();
    if (hypothesis.timestamps.size() != count || hypothesis.tokenConfidences.size() != count)
        throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    const bool durationsMatch = hypothesis.tokenDurations.size() == count;
    std::vector<ChunkToken> tokens;
    tokens.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        tokens.push_back({hypothesis.ySequence[i], hypothesis.timestamps[i], hypothesis.tokenConfidences[i],
                          durationsMatch ? hypothesis.tokenDurations[i] : 0});
    return tokens;
}

// Keeps room after the end of speech for the longest duration the decoder can predict, capped at
// the recording's length. With bins 0 to 4 that is four frames past speechEndSamples(); with no
// bins, or only negative ones, it adds nothing.
std::int64_t ChunkProcessor::decodedAudioEnd(const AsrManager &manager) const {
    const std::vector<int> &bins = manager.config().tdtConfig().durationBins;
    const std::int64_t longest = bins.empty() ? 0 : std::max(*std::max_element(bins.begin(), bins.end()), 0);
    return std::min(totalSamples_, speechEndSamples() + longest * frameSamples);
}

// The manager itself is the first worker and is merely borrowed; `owned` holds the clones, so a
// count of 4 makes three. `workers` has raw pointers into `owned`, so the pool must outlive each
// task that uses it. One failed clone gives up the whole pool.
std::optional<ChunkProcessor::WorkerPool> ChunkProcessor::makeWorkerPool(AsrManager &manager, int count) const {
    if (count < 1)
        return std::nullopt;
    WorkerPool pool;
    pool.workers.push_back(&manager);
    while (static_cast<int>(pool.workers.size()) < count) {
        auto clone = manager.makeWorkerClone();
        if (!clone)
            return std::nullopt;
        pool.workers.push_back(clone.get());
        pool.owned.push_back(std::move(clone));
    }
    if (count > 1)
        logger_.debug("ChunkProcessor using worker pool of size " + std::to_string(count));
    return pool;
}

ASRResult ChunkProcessor::process(AsrManager &manager, Clock::time_point startTime,
                                  const ProgressHandler &progressHandler, const std::optional<Language> &language,
                                  const platform::CancellationToken &cancellation) const {
    const int concurrency = std::max(1, manager.config().parallelChunkConcurrency());
    std::optional<WorkerPool> pool = makeWorkerPool(manager, concurrency);
    // The count is at least 1, so an empty pool means that cloning failed. Decoding then goes on
    // with the manager alone, one chunk at a time.
    if (!pool)
        pool = WorkerPool{{&manager}, {}};
    const std::vector<AsrManager *> &workers = pool->workers;

    const std::optional<AsrModelVersion> version = manager.modelVersion();
    const int decoderLayers = version == AsrModelVersion::tdtCtc110m ? 1 : 2;
    const bool melContext = manager.melChunkContext();
    const bool v3Family = version && isV3Family(*version);
    // Arbitration needs a v3-family model without mel context and replaces the whole path below,
    // including its layout and joining.
    if (manager.config().dualDecodeArbitration() && !melContext && v3Family)
        return processWithDualDecodeArbitration(manager, workers, decoderLayers, modelWindowSamples, startTime,
                                                progressHandler, language, cancellation);

    const ChunkLayout layout = chunkLayout(melContext, version);
    // Starts are moved to silence when the layout has a warm-up, or for v3-family models without
    // mel context; in other cases they follow the plain stride.
    const std::vector<ChunkStartDecision> starts =
        layout.warmupPrefixSamples > 0 || (!melContext && v3Family)
            ? silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples, layout.warmupPrefixSamples > 0)
            : regularChunkStarts(layout.strideSamples);
    const bool speechEndInForce = usesSpeechEnd(version);
    const std::int64_t decodedEnd = speechEndInForce ? decodedAudioEnd(manager) : totalSamples_;

    // One slot per chunk in recording order. Slots are filled by index as tasks finish, so the
    // later joining sees neighbours next to each other whatever the completion order was.
    std::vector<std::optional<std::vector<ChunkToken>>> results;
    {
        // Declared after the pool, so when an exception leaves this block the tasks are cancelled
        // and joined before the clones they refer to are released.
        ChunkTaskGroup group(cancellation);
        // Indices of idle recognizers. An index is taken out when its task is added and put back
        // when that task is collected, so no recognizer runs two chunks at once.
        std::deque<std::size_t> freeWorkers;
        for (std::size_t i = 0; i < workers.size(); ++i)
            freeWorkers.push_back(i);
        std::size_t inFlight = 0;
        // Runs on the calling thread only, so `results` and `freeWorkers` need no lock. A task's
        // error leaves through group.next() and ends the whole transcription.
        const auto collectNextResult = [&] {
            if (inFlight == 0)
                return;
            ChunkTaskGroup::Completion done = group.next();
            results[done.index] = std::move(done.tokens);
            freeWorkers.push_back(done.worker);
            --inFlight;
        };

        ChunkStartDecision decision = starts.front();
        std::size_t chunkIndex = 0;
        // An empty recording never enters the loop and ends as a result without tokens.
        while (decision.start < totalSamples_) {
            cancellation.throwIfCancelled();
            const std::int64_t start = decision.start;
            // The first chunk has nothing before it to warm up on. For later ones the prefix is
            // limited to `start`, which keeps the read position from going below 0.
            std::int64_t warmup =
                chunkIndex >= 1 && decision.useWarmupPrefix ? std::min(start, layout.warmupPrefixSamples) : 0;
            // A final chunk often has little audio left, so the unused part of its window is
            // filled with earlier audio. Take a window of 100 frames, a start at 200, decoded
            // audio ending at 230 and a recording of 240: 30 frames remain, 70 are spare, and the
            // chunk reads 130 to 230. Whole frames are used so that the read start lies an exact
            // number of frames before `start`.
            if (speechEndInForce) {
                const std::int64_t own = std::max(layout.chunkSamples - warmup, frameSamples);
                const std::int64_t remaining = decodedEnd - start;
                if (start + own >= totalSamples_ && start > 0 && remaining > 0) {
                    const std::int64_t spare = (layout.chunkSamples - remaining) / frameSamples;
                    if (spare >= 1)
                        warmup =
                            std::max(warmup, std::min(spare * frameSamples, (start / frameSamples) * frameSamples));
                }
            }
            // Computed again because the warm-up may just have grown, and prefix and own audio
            // share the window. The minimum of one frame keeps the end beyond the start.
            const std::int64_t own = std::max(layout.chunkSamples - warmup, frameSamples);
            const std::int64_t nominalEnd = start + own;
            std::int64_t end = std::min(nominalEnd, totalSamples_);
            if (start >= end)
                break;
            // Audio behind the decoded end is cut off. A start at or past that end adds no chunk:
            // with decoded audio ending at 230, a start at 250 stops the loop.
            if (speechEndInForce && nominalEnd >= totalSamples_ && decodedEnd < end) {
                end = decodedEnd;
                if (start >= end)
                    break;
            }
            // Mel context applies only when there is no warm-up, so at most one of the two is
            // non-zero and the maximum below simply picks it.
            const std::int64_t mel = warmup == 0 && chunkIndex >= 1 ? layout.melContextSamples : 0;
            const std::int64_t prefix = std::max(warmup, mel);
            const std::int64_t readStart = start - prefix;

            ChunkJob job;
            job.samples = readWindow(readStart, end - readStart);
            job.melPrefix = mel;
            // Warm-up frames are decoded as ordinary audio, so numbering begins at the read start.
            // In the example above the offset is 130 and the emission limit set below is 200.
            job.referenceSample = warmup > 0 ? readStart : start;
            // The chunk that reaches the end of the decoded audio is the last, also when its left context was
            // widened and its nominal end falls short of the recording's: it decodes its end to the last token
            // instead of leaving that to a next chunk, and any later start only holds audio it covers.
            const bool last = end >= decodedEnd;
            job.isLastChunk = last;
            if (warmup > 0)
                job.emitAfterFrame = static_cast<int>(start / frameSamples);
            job.hasWarmup = warmup > 0;

            if (freeWorkers.empty())
                collectNextResult();
            const std::size_t workerIndex = freeWorkers.front();
            freeWorkers.pop_front();
            results.emplace_back();
            AsrManager &worker = *workers[workerIndex];
            // The task owns its samples and a copy of the language but only refers to the
            // recognizer, which the pool keeps alive.
            group.add(
                chunkIndex, workerIndex,
                [&worker, decoderLayers, job = std::move(job), language](const platform::CancellationToken &token) {
                    return decodeChunkJob(worker, decoderLayers, job, language, token);
                });
            ++inFlight;
            ++chunkIndex;

            // Reports how far chunks have been handed out, not how far they are decoded, and runs
            // on the calling thread. The last chunk reports nothing.
            if (progressHandler && !last)
                progressHandler(std::clamp(static_cast<double>(end) / static_cast<double>(totalSamples_), 0.0, 1.0));
            if (last)
                break;
            // When the planned starts run out, the next one lies a fixed stride further on and
            // asks for no warm-up.
            decision = chunkIndex < starts.size() ? starts[chunkIndex]
                                                  : ChunkStartDecision{start + layout.strideSamples, false};
            // Waiting here, before the next window is read, limits the windows held in memory to
            // one per recognizer. With a single recognizer the chunks therefore run strictly one
            // after another.
            if (freeWorkers.empty() && inFlight > 0)
                collectNextResult();
        }
        while (inFlight > 0) {
            cancellation.throwIfCancelled();
            collectNextResult();
        }
    }

    std::vector<std::vector<ChunkToken>> chunks;
    chunks.reserve(results.size());
    for (auto &result : results)
        chunks.push_back(result ? std::move(*result) : std::vector<ChunkToken>{});
    // All tasks have been joined by now, so the first worker, which is the manager itself, is idle
    // and can serve the gap repair.
    return makeResult(manager, joinChunks(manager, chunks, *workers.front(), decoderLayers, language, cancellation),
                      startTime);
}

// Merges from left to right, so each chunk meets everything joined before it: three chunks become
// (0 + 1) + 2. Timestamps are put in order before duplicated words at the seams are collapsed, and
// gap repair comes last, on the cleaned sequence. A single chunk has no seam and skips all but the
// timestamp step.
std::vector<ChunkToken> ChunkProcessor::joinChunks(AsrManager &manager,
                                                   const std::vector<std::vector<ChunkToken>> &chunks,
                                                   AsrManager &repairWorker, int decoderLayers,
                                                   const std::optional<Language> &language,
                                                   const platform::CancellationToken &cancellation) const {
    if (chunks.empty())
        return {};
    if (chunks.size() == 1)
        return enforceMonotonicTimestamps(chunks.front());
    const Vocabulary vocabulary = manager.vocabulary();
    const std::optional<TokenIdSet> spliceSafe = spliceSafeTokenIds(vocabulary);
    const std::optional<CanonicalIdMap> caseVariants = caseVariantCanonicalIds(vocabulary);
    std::vector<ChunkToken> merged = chunks.front();
    for (std::size_t i = 1; i < chunks.size(); ++i)
        merged = mergeChunks(merged, chunks[i], spliceSafe, caseVariants);
    merged = collapseSeamWordDuplicates(enforceMonotonicTimestamps(std::move(merged)), vocabulary);
    // A gap lies between two tokens, so with fewer than two there is nothing to repair.
    if (merged.size() <= 1 || !manager.config().seamGapRepair())
        return merged;
    SeamRepairOptions options;
    options.decoderLayers = decoderLayers;
    options.minGapSeconds = manager.config().seamGapRepairMinGapSeconds();
    options.speechRmsThreshold = adaptiveSpeechRmsThreshold();
    options.spliceSafeTokenIds = spliceSafe;
    options.vocabulary = vocabulary;
    options.language = language;
    options.cancellation = cancellation;
    cancellation.throwIfCancelled();
    return repairSeamGaps(merged, repairWorker, options);
}

// Splits the tokens into parallel arrays for the manager's helpers; index i means the same token
// in all four. Duration covers the whole recording, even where decoding stopped at the end of
// speech: 480000 samples at 16000 Hz give 30 seconds. Processing time runs to `readyAt`, or to
// now, after the text and timings were built, when it is absent.
ASRResult ChunkProcessor::makeResult(AsrManager &manager, const std::vector<ChunkToken> &tokens,
                                     Clock::time_point startTime, std::optional<Clock::time_point> readyAt) const {
    std::vector<int> ids, timestamps, durations;
    std::vector<float> confidences;
    for (const ChunkToken &token : tokens) {
        ids.push_back(token.token);
        timestamps.push_back(token.timestamp);
        confidences.push_back(token.confidence);
        durations.push_back(token.duration);
    }
    ASRResult result;
    result.text = manager.convertTokensToText(ids);
    result.tokenTimings = manager.createTokenTimings(ids, timestamps, confidences, durations);
    result.confidence = manager.calculateConfidence(
        static_cast<int>(ids.size()), platform::text::trimmedBlanksAndLineEnds(result.text).empty(), confidences);
    result.duration = static_cast<double>(totalSamples_) / static_cast<double>(manager.config().sampleRate());
    result.processingTime = std::chrono::duration<double>(readyAt.value_or(Clock::now()) - startTime).count();
    return result;
}

} // namespace sonvale

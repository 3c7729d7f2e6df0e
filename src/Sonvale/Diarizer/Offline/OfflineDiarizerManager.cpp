/*
 * Runs the preparation half of a diarization and hands the result to cluster(). The process
 * overloads wrap their input as a shared sample source and meet in one prepare(), which validates
 * the settings, makes sure models are installed and starts two threads. The segmentation thread
 * pushes windows into a bounded channel while the embedding thread reads them. Each thread ends by
 * posting its result or its exception to a second channel, which the calling thread drains. The
 * first failure stops both workers, and it is rethrown only after both threads have been joined.
 */
#include "Sonvale/Diarizer/Offline/OfflineDiarizerManager.hpp"

#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Sonvale/Diarizer/Offline/OfflineEmbeddingExtractor.hpp"
#include "Sonvale/Diarizer/Offline/OfflineSegmentationProcessor.hpp"
#include "Sonvale/Diarizer/Offline/PLDATransform.hpp"
#include "Sonvale/Shared/ArrayAudioSampleSource.hpp"
#include "Sonvale/Shared/AudioSourceFactory.hpp"
#include "platform/core/Channel.hpp"
#include "platform/core/NumberFormat.hpp"
#include "Sonvale/Shared/SecondsSince.hpp"

#include <chrono>
#include <exception>
#include <stop_token>
#include <thread>
#include <variant>

namespace sonvale {
namespace {

using Clock = std::chrono::steady_clock;

// Windows segmented ahead of the embedding stage: a few FBank batches' worth.
constexpr std::size_t segmentationBacklogWindows = 64;

// Owns the temporary sample file of one file run, so that every way out of the run removes it.
class TemporarySampleFile {
public:
    explicit TemporarySampleFile(std::shared_ptr<const DiskBackedAudioSampleSource> source)
        : source_(std::move(source)) {}
    // Cleans up explicitly instead of waiting for the last reference to go, because the prepared
    // result shares ownership of the same source.
    ~TemporarySampleFile() { source_->cleanup(); }
    // A copy would run the cleanup of the same file a second time.
    TemporarySampleFile(const TemporarySampleFile &) = delete;
    TemporarySampleFile &operator=(const TemporarySampleFile &) = delete;

private:
    std::shared_ptr<const DiskBackedAudioSampleSource> source_;
};

// The seconds are measured inside the worker, so they overlap with those of the other worker.
struct SegmentationDone {
    SegmentationOutput output;
    double seconds;
};
struct EmbeddingsDone {
    std::vector<TimedEmbedding> embeddings;
    double seconds;
};
// What one worker thread ends with: its result or its failure.
using WorkerResult = std::variant<SegmentationDone, EmbeddingsDone, std::exception_ptr>;

// Ceiling division that gives the total for progress reports. With a step of 32000, 100000 samples
// give (100000 + 31999) / 32000 = 4 windows, and an empty recording still gives 1. The step must
// be at least 1, which samplesPerStep() guarantees.
std::int64_t expectedWindowCount(std::int64_t sampleCount, std::int64_t samplesPerStep) {
    return std::max<std::int64_t>(1, (sampleCount + samplesPerStep - 1) / samplesPerStep);
}

} // namespace

// Loads nothing yet: the models arrive through initialize(), prepareModels() or the first
// prepare().
OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config, OfflineDiarizerModels::HubLoad hubLoad)
    : logger_("OfflineDiarizer"), config_(std::move(config)), hubLoad_(std::move(hubLoad)) {}

void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    // The platform fault that one operating-system release has with the CPU prediction path does not
    // exist here: every model runs on this platform's own CPU runtime.
    models_.emplace(std::move(models));
    logger_.info("Offline diarizer models initialized");
}

DiarizationResult OfflineDiarizerManager::process(const std::filesystem::path &audioFile,
                                                  const ProgressCallback &progressCallback,
                                                  const platform::CancellationToken &cancellation) {
    auto converted = AudioSourceFactory().makeDiskBackedSource(audioFile, static_cast<int>(config_.sampleRate()));
    auto source = std::make_shared<const DiskBackedAudioSampleSource>(std::move(converted.source));
    // Declared before `prepared` so that it is destroyed after it: the sample file stays in place
    // until clustering has returned or thrown.
    const TemporarySampleFile temporaryFile(source);
    const auto prepared = prepare(source, converted.loadDuration, progressCallback, cancellation);
    return cluster(prepared);
}

DiarizationResult OfflineDiarizerManager::process(std::vector<float> audio, const ProgressCallback &progressCallback,
                                                  const platform::CancellationToken &cancellation) {
    return cluster(prepare(std::move(audio), progressCallback, cancellation));
}

DiarizationResult OfflineDiarizerManager::process(const AudioSampleSource &audioSource, double audioLoadingSeconds,
                                                  const ProgressCallback &progressCallback,
                                                  const platform::CancellationToken &cancellation) {
    // The caller owns the source: share it without taking ownership.
    const std::shared_ptr<const AudioSampleSource> borrowed(std::shared_ptr<void>(), &audioSource);
    // The prepared value is a temporary of this statement, so its borrowed pointer is gone before
    // the caller gets control back.
    return cluster(prepare(borrowed, audioLoadingSeconds, progressCallback, cancellation));
}

PreparedDiarization OfflineDiarizerManager::prepare(std::vector<float> audio, const ProgressCallback &progressCallback,
                                                    const platform::CancellationToken &cancellation) {
    // The samples are already in memory, so the loading time is reported as zero.
    return prepare(std::make_shared<const ArrayAudioSampleSource>(std::move(audio)), 0.0, progressCallback,
                   cancellation);
}

PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> audioSource,
                                                    double audioLoadingSeconds,
                                                    const ProgressCallback &progressCallback,
                                                    const platform::CancellationToken &cancellation) {
    // Comes first so that a bad setting fails before any model download begins.
    config_.validate();
    if (!models_)
        prepareModels(std::nullopt, std::nullopt, false, cancellation);
    if (!models_)
        throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    // The workers use this local copy by reference. It is declared outside the thread block, so it
    // outlives both of them.
    const OfflineDiarizerModels models = *models_;
    // Taken after the models are ready, so the wall time below leaves out model loading.
    const auto start = Clock::now();
    const std::int64_t expectedWindows = expectedWindowCount(audioSource->sampleCount(), config_.samplesPerStep());

    // Either worker's failure, and the caller's cancellation, stop both workers.
    std::stop_source workersStop;
    // If the caller has already cancelled, the callback runs right here and the workers start with
    // stop requested. It captures `workersStop` by reference and so must be declared after it, to
    // be destroyed first.
    const std::stop_callback forwardCancellation(cancellation.stopToken(),
                                                 [&workersStop] { workersStop.request_stop(); });
    const platform::CancellationToken workersToken(workersStop.get_token());

    // Bounded: while the embedding stage is the slower one, segmentation waits instead of piling up
    // windows for the whole recording.
    platform::Channel<SegmentationChunk> stream(segmentationBacklogWindows);
    // Carries one final item per worker, so the calling thread can react to whichever ends first.
    platform::Channel<WorkerResult> finished;
    // Stays valid while the workers run, because `audioSource` is moved from only after they have
    // been joined.
    const auto &source = *audioSource;

    // Catches everything, since an exception that leaves a thread function ends the process.
    auto segmentationWorker = [&] {
        try {
            const auto workerStart = Clock::now();
            // Runs on the segmentation thread for each window. The push can wait when the backlog
            // is full, and the stop token lets that wait end when the run is stopped.
            const auto handler = [&](const SegmentationChunk &chunk) {
                // Adding 1 turns the index into a count, so index 0 reports one window done. The
                // report comes before the push, so it counts windows segmented, not windows
                // embedded.
                if (progressCallback)
                    progressCallback(chunk.chunkIndex + 1, expectedWindows);
                // The embedding stage reads only the speaker weights: the log-probabilities stay out of
                // the stream, where windows wait while the embedding model is slower than segmentation.
                // A closed stream means the consumer is gone: stop delivering windows.
                return stream.push(SegmentationChunk{chunk.chunkIndex, chunk.chunkOffsetSeconds, chunk.frameDuration,
                                                     {}, chunk.speakerWeights},
                                   workersStop.get_token())
                           ? SegmentationChunkContinuation::proceed
                           : SegmentationChunkContinuation::halt;
            };
            auto output =
                OfflineSegmentationProcessor().process(source, *models.segmentationModel(), config_, handler,
                                                       workersToken,
                                                       OfflineSegmentationProcessor::LogProbabilities::dropped);
            // Tells the embedding thread that no more windows will come; without it that thread
            // would keep waiting after the last one.
            stream.close();
            finished.push(SegmentationDone{std::move(output), secondsSince(workerStart)});
        } catch (...) {
            // Fails the stream instead of closing it, so the embedding stage cannot take a
            // broken-off run for a complete one.
            stream.fail(std::current_exception());
            finished.push(std::current_exception());
        }
    };
    auto embeddingWorker = [&] {
        try {
            // Built inside the try block so that a setup failure reaches the calling thread too,
            // and before the clock starts so that the stage time covers extraction alone.
            const auto pldaTransform = std::make_shared<const PLDATransform>(models.pldaRhoModel(), models.pldaPsi());
            const OfflineEmbeddingExtractor extractor(models.fbankModel(), models.embeddingModel(), pldaTransform,
                                                      config_);
            const auto workerStart = Clock::now();
            auto embeddings = extractor.extractEmbeddings(source, stream, workersToken);
            finished.push(EmbeddingsDone{std::move(embeddings), secondsSince(workerStart)});
        } catch (...) {
            // Leaves the stream alone: the calling thread sees this failure, requests the stop
            // that frees a waiting push, and fails the stream itself.
            finished.push(std::current_exception());
        }
    };

    std::optional<SegmentationDone> segmentation;
    std::optional<EmbeddingsDone> embeddings;
    std::exception_ptr failure;
    {
        std::jthread segmentationThread(segmentationWorker);
        std::jthread embeddingThread(embeddingWorker);
        // Keeps waiting for the second worker after a failure, so both final items are collected.
        for (int pending = 2; pending > 0; --pending) {
            auto result = finished.pop();
            if (!result)
                break;
            if (auto *error = std::get_if<std::exception_ptr>(&*result)) {
                // Only the first failure is kept. The second is often just the other worker
                // reacting to the stop, and would hide the real cause.
                if (!failure) {
                    failure = *error;
                    workersStop.request_stop();
                    // Wakes a consumer still waiting for windows with the same failure.
                    stream.fail(failure);
                }
            } else if (auto *done = std::get_if<SegmentationDone>(&*result)) {
                segmentation = std::move(*done);
            } else {
                embeddings = std::move(std::get<EmbeddingsDone>(*result));
            }
        }
        // Leaving the block joins both threads before anything they use goes away.
    }
    if (failure)
        std::rethrow_exception(failure);
    // With no failure recorded, this is reached only if a pop came back empty before both results
    // had arrived.
    if (!segmentation || !embeddings)
        throw OfflineDiarizationError::processingFailed("Offline preparation workers ended without complete results");

    logger_.debug("Segmentation completed in " + platform::formatNumber(segmentation->seconds) + "s (async)");
    logger_.debug("Embedding extraction produced " + std::to_string(embeddings->embeddings.size()) + " vectors in " +
                  platform::formatNumber(embeddings->seconds) + "s (async)");
    PreparedDiarization prepared;
    prepared.audioSource = std::move(audioSource);
    prepared.segmentation = std::move(segmentation->output);
    prepared.timedEmbeddings = std::move(embeddings->embeddings);
    prepared.audioLoadingSeconds = audioLoadingSeconds;
    prepared.segmentationSeconds = segmentation->seconds;
    prepared.embeddingExtractionSeconds = embeddings->seconds;
    // The stages run side by side, so this can be less than the sum of their times: 8 seconds of
    // segmentation alongside 20 of embedding takes about 20, not 28.
    prepared.prepareWallSeconds = secondsSince(start);
    return prepared;
}

} // namespace sonvale

/*
 * Turns a recording into labelled speaker segments, one chunk at a time.
 * performCompleteDiarization() plans the chunks and sends each through segmentation, embedding
 * extraction, speaker assignment and segment building. Local speaker numbers mean something only
 * within their chunk; the speaker manager maps them to ids and is shared by all chunks and later
 * runs, so chunks must be processed in order. initialize() has to come before diarizing or
 * extracting an embedding, as both throw without models. Frames, activities, embeddings and ids
 * are parallel lists indexed by local speaker.
 */
#include "Sonvale/Diarizer/Core/DiarizerManager.hpp"

#include "Sonvale/Diarizer/Extraction/EmbeddingExtractor.hpp"
#include "Sonvale/Diarizer/Segmentation/AudioValidation.hpp"
#include "Sonvale/Shared/DiarizerError.hpp"
#include "Sonvale/Shared/SecondsSince.hpp"
#include "Sonvale/Speaker/Speaker.hpp"
#include "Sonvale/Speaker/SpeakerInitializationMode.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

namespace sonvale {

namespace {

using Clock = std::chrono::steady_clock;

// A local speaker counts as active in a frame above 0.3, or above 0.15 while another speaker is
// clearly (above 0.3) active too.
bool isActive(const std::vector<float> &frame, std::size_t speaker) {
    // With the frame {0.5, 0.2, 0.0}, speaker 1 is active because speaker 0 lowers its threshold
    // to 0.15; in {0.1, 0.2, 0.0} it is not.
    bool otherActive = false;
    for (std::size_t other = 0; other < frame.size(); ++other)
        otherActive = otherActive || (other != speaker && frame[other] > 0.3F);
    return frame[speaker] > (otherActive ? 0.15F : 0.3F);
}

float euclideanNorm(const std::vector<float> &values) {
    float sumOfSquares = 0.0F;
    for (float value : values)
        sumOfSquares += value * value;
    return std::sqrt(sumOfSquares);
}

// One mask per local speaker, keeping the frames where that speaker is the only one active.
std::vector<std::vector<float>> soloMasks(const std::vector<std::vector<float>> &frames) {
    // There are speakerCount masks whatever the frame width; a speaker the frames do not cover
    // keeps a mask of zeros.
    std::vector<std::vector<float>> masks(SegmentationProcessor::speakerCount, std::vector<float>(frames.size(), 0.0F));
    for (std::size_t frame = 0; frame < frames.size(); ++frame) {
        const auto &values = frames[frame];
        const float total = std::accumulate(values.begin(), values.end(), 0.0F);
        // Overlap is judged by the sum of the frame: {1, 1, 0} adds up to 2 and stays zero in all
        // masks, while {1, 0, 0} is copied. This keeps mixed voices out of the embeddings.
        if (total >= 2.0F)
            continue;
        for (std::size_t speaker = 0; speaker < masks.size() && speaker < values.size(); ++speaker)
            masks[speaker][frame] = values[speaker];
    }
    return masks;
}

} // namespace

// With the default clustering threshold of 0.7 the speaker manager gets about 0.84 and 0.56. These
// are worked out once, here.
DiarizerManager::DiarizerManager(DiarizerConfig config)
    : logger_("Diarizer"), config_(config),
      speakerManager_(config.clusteringThreshold * 1.2F, config.clusteringThreshold * 0.8F, config.minSpeechDuration,
                      config.minEmbeddingUpdateDuration) {}

DiarizerManager::~DiarizerManager() = default;

// Null until initialize() has run and again after cleanup().
DiarizerModels::ModelPointer DiarizerManager::segmentationModel() const {
    return models_ ? models_->segmentationModel() : nullptr;
}

// A later initialize() replaces this extractor with one built on the new models.
void DiarizerManager::setEmbeddingExtractor(std::shared_ptr<EmbeddingExtractor> extractor) {
    embeddingExtractor_ = std::move(extractor);
}

// The new manager brings its own thresholds and speakers; those derived from the configuration in
// the constructor go with the old one.
void DiarizerManager::setSpeakerManager(SpeakerManager speakerManager) {
    speakerManager_ = std::move(speakerManager);
}

void DiarizerManager::initialize(DiarizerModels models) {
    logger_.info("Initializing diarization system");
    // The extractor must be built before the models are moved into models_ below.
    embeddingExtractor_ = std::make_shared<EmbeddingExtractor>(models.embeddingModel());
    logger_.info("EmbeddingExtractor initialized with embedding model");
    models_ = std::move(models);
}

// Emptying models_ is what makes later runs throw notInitialized. The speaker manager keeps its
// speakers.
void DiarizerManager::cleanup() {
    models_.reset();
    logger_.info("Diarization resources cleaned up");
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker> &speakers) {
    speakerManager_.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

bool DiarizerManager::validateEmbedding(std::span<const float> embedding) {
    return AudioValidation::validateEmbedding(embedding);
}

AudioValidationResult DiarizerManager::validateAudio(std::span<const float> samples) {
    return AudioValidation::validateAudio(samples);
}

DiarizerManager::ChunkPlan DiarizerManager::planChunks(int sampleRate) const {
    // Rounding comes before the multiplication, so chunks are whole seconds: 2.5 becomes 3, and
    // 0.4 becomes 0 and is refused below. A 10 s chunk with 2 s overlap at 16000 Hz gives a size
    // of 160000 and a step of 128000.
    const std::int64_t chunkSeconds = std::lround(config_.chunkDuration);
    const std::int64_t overlapSeconds = std::lround(config_.chunkOverlap);
    const ChunkPlan plan{chunkSeconds * sampleRate, (chunkSeconds - overlapSeconds) * sampleRate};
    // Without a positive chunk there is nothing to cut, and with a step of zero the chunk loop would
    // never advance.
    if (plan.chunkSize <= 0)
        throw DiarizerError::processingFailed("Chunk duration " + platform::formatNumber(config_.chunkDuration) +
                                              " s at " + std::to_string(sampleRate) + " Hz gives no samples");
    if (plan.step == 0)
        throw DiarizerError::processingFailed("Chunk duration and chunk overlap both round to " +
                                              std::to_string(chunkSeconds) + " s, so consecutive chunks would never advance");
    return plan;
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, int sampleRate,
                                                              double atTime, const ProgressHandler &progressHandler) {
    if (!models_)
        throw DiarizerError::notInitialized();
    // The copy lets the run finish on the same models even if the progress handler calls
    // cleanup().
    const DiarizerModels models = *models_;
    const ChunkPlan plan = planChunks(sampleRate);
    const auto sampleCount = static_cast<std::int64_t>(samples.size());
    // Only a warning: the run goes on, and empty input, which has no chunks, does not trigger it.
    if (plan.chunkSize > segmentationChunkSize && sampleCount > 0)
        logger_.warning("Chunks of " + std::to_string(plan.chunkSize) + " samples are longer than the segmentation "
                        "model's input of " + std::to_string(segmentationChunkSize) + " samples; the rest of each "
                        "chunk is not segmented");

    std::vector<float> chunkBuffer(static_cast<std::size_t>(plan.chunkSize), 0.0F);
    std::vector<TimedSpeakerSegment> segments;
    ChunkTimings totals;
    // 25 s at 16000 Hz in 10 s chunks without overlap is 400000 samples, cut at 0, 160000 and
    // 320000; the last chunk has 80000. A step that is not positive runs no chunk at all.
    for (std::int64_t chunkStart = 0; plan.step > 0 && chunkStart < sampleCount; chunkStart += plan.step) {
        const std::int64_t length = std::min(sampleCount - chunkStart, plan.chunkSize);
        // Segment times are counted from atTime, so a caller can place this recording within a
        // longer one.
        const double chunkOffset = atTime + static_cast<double>(chunkStart) / sampleRate;
        ChunkResult chunk = processChunkWithSpeakerTracking(
            samples.subspan(static_cast<std::size_t>(chunkStart), static_cast<std::size_t>(length)), chunkOffset, models,
            plan.chunkSize, chunkBuffer);
        // Segments are sorted within their chunk and appended in chunk order. Nothing joins them
        // across chunks, so a turn crossing a boundary comes back as two segments.
        segments.insert(segments.end(), std::make_move_iterator(chunk.segments.begin()),
                        std::make_move_iterator(chunk.segments.end()));
        // The step can pass the end, hence the minimum. The 25 s example reports 0.4, 0.8 and 1.0.
        if (progressHandler)
            progressHandler(static_cast<double>(std::min(sampleCount, chunkStart + plan.step)) /
                            static_cast<double>(sampleCount));
        totals.segmentation += chunk.timings.segmentation;
        totals.embeddingExtraction += chunk.timings.embeddingExtraction;
        totals.speakerAssignment += chunk.timings.speakerAssignment;
    }
    // Empty input skips the loop, so this is the one report it gets; otherwise it repeats the
    // final 1.0.
    if (progressHandler)
        progressHandler(1.0);

    const auto handOverStart = Clock::now();
    std::vector<TimedSpeakerSegment> resultSegments = std::move(segments);
    const double postProcessing = secondsSince(handOverStart);
    if (!config_.debugMode)
        return {std::move(resultSegments), std::nullopt, std::nullopt, std::nullopt};
    PipelineTimings timings(models.compilationDuration(), 0.0, totals.segmentation, totals.embeddingExtraction,
                            totals.speakerAssignment, postProcessing);
    return {std::move(resultSegments), speakerDatabaseSnapshot(), std::nullopt, timings};
}

DiarizerManager::ChunkResult DiarizerManager::processChunkWithSpeakerTracking(std::span<const float> chunk,
                                                                              double chunkOffset,
                                                                              const DiarizerModels &models,
                                                                              std::int64_t chunkSize,
                                                                              std::vector<float> &chunkBuffer) {
    const auto start = Clock::now();
    const auto size = static_cast<std::size_t>(chunkSize);
    if (chunkBuffer.size() != size)
        chunkBuffer.assign(size, 0.0F);
    // The buffer is reused between chunks. Without clearing it, a short last chunk would be
    // followed by samples of the previous one instead of silence.
    std::fill(chunkBuffer.begin(), chunkBuffer.end(), 0.0F);
    std::copy_n(chunk.begin(), std::min(size, chunk.size()), chunkBuffer.begin());
    // A view into chunkBuffer, which must not be resized while the models read from it.
    const std::span<const float> audio(chunkBuffer);

    ChunkResult result;
    const ChunkSegmentation segmentation =
        segmentationProcessor_.getSegments(audio, *models.segmentationModel(), segmentationChunkSize);
    // Refers into `segmentation`, which has to outlive all uses of the frames below. One chunk
    // goes in, so the first entry is the one wanted.
    const std::vector<std::vector<float>> &frames = segmentation.segments.front();
    result.timings.segmentation = secondsSince(start);

    const auto embeddingStart = Clock::now();
    // The extractor can be missing although models are loaded, if setEmbeddingExtractor() was
    // given null.
    if (!embeddingExtractor_)
        throw DiarizerError::notInitialized();
    const std::vector<std::vector<float>> embeddings =
        embeddingExtractor_->getEmbeddings(audio, soloMasks(frames), config_.minActiveFramesCount);
    result.timings.embeddingExtraction = secondsSince(embeddingStart);

    const auto assignmentStart = Clock::now();
    const std::vector<float> activities = calculateSpeakerActivities(frames);
    const std::vector<std::string> speakerIds = assignSpeakers(embeddings, activities);
    result.timings.speakerAssignment = secondsSince(assignmentStart);

    // Starting the window at the chunk's offset turns frame numbers into times in the whole
    // recording.
    const SlidingWindow window{chunkOffset, frameDurationSeconds, frameStepSeconds};
    result.segments = createTimedSegments(frames, window, embeddings, speakerIds, activities);
    return result;
}

// Returns one id per local speaker. An empty string marks a speaker without an id and keeps the
// positions aligned; createTimedSegments() skips such speakers.
std::vector<std::string> DiarizerManager::assignSpeakers(const std::vector<std::vector<float>> &embeddings,
                                                         const std::vector<float> &activities) {
    std::vector<std::string> speakerIds;
    speakerIds.reserve(activities.size());
    for (std::size_t speaker = 0; speaker < activities.size(); ++speaker) {
        // A speaker at exactly the minimum gets no id here. createTimedSegments() rejects only
        // values below the minimum, but the empty id then stops its segments.
        const bool usable = activities[speaker] > config_.minActiveFramesCount && speaker < embeddings.size() &&
                            AudioValidation::validateEmbedding(embeddings[speaker]);
        std::optional<Speaker> assigned;
        if (usable) {
            // The summed activity stands in for a number of frames, so multiplying by the frame
            // step gives seconds of speech.
            const float speechDuration = activities[speaker] * static_cast<float>(frameStepSeconds);
            assigned = speakerManager_.assignSpeaker(embeddings[speaker], speechDuration);
        }
        speakerIds.push_back(assigned ? assigned->id() : std::string());
    }
    return speakerIds;
}

// Adds up the raw frame values without a threshold: 1.0, 1.0 and 0.5 give 2.5. The sum is
// therefore a weighted frame count, not the number of frames isActive() accepts.
std::vector<float> DiarizerManager::calculateSpeakerActivities(const std::vector<std::vector<float>> &frames) {
    std::vector<float> activities(SegmentationProcessor::speakerCount, 0.0F);
    for (const auto &frame : frames) {
        for (std::size_t speaker = 0; speaker < activities.size() && speaker < frame.size(); ++speaker)
            activities[speaker] += frame[speaker];
    }
    return activities;
}

std::vector<TimedSpeakerSegment> DiarizerManager::createTimedSegments(
    const std::vector<std::vector<float>> &frames, const SlidingWindow &slidingWindow,
    const std::vector<std::vector<float>> &embeddings, const std::vector<std::string> &speakerIds,
    const std::vector<float> &speakerActivities) const {
    std::vector<TimedSpeakerSegment> segments;
    for (std::size_t speaker = 0; speaker < speakerActivities.size(); ++speaker) {
        if (speakerActivities[speaker] < config_.minActiveFramesCount)
            continue;
        const bool labelled = speaker < speakerIds.size() && !speakerIds[speaker].empty() && speaker < embeddings.size();
        // Turns the run of frames from `first` up to but not including `end` into a segment,
        // unless the speaker has no id or the run is shorter than minSpeechDuration.
        const auto emit = [&](std::size_t first, std::size_t end) {
            if (!labelled)
                return;
            const double startTime = slidingWindow.time(first);
            const double endTime = slidingWindow.time(end);
            if (static_cast<float>(endTime - startTime) < config_.minSpeechDuration)
                return;
            const std::vector<float> &embedding = embeddings[speaker];
            // The activity covers the whole chunk, while the divisor is the length of this run. An
            // activity of 120, a run of 100 frames and a norm of 5 give 1.2 × 0.5 = 0.6. The norm
            // factor is capped at 1, the quotient is not.
            const float quality = speakerActivities[speaker] / static_cast<float>(end - first) *
                                  std::min(euclideanNorm(embedding) / 10.0F, 1.0F);
            segments.emplace_back(speakerIds[speaker], embedding, static_cast<float>(startTime),
                                  static_cast<float>(endTime), quality);
        };
        // Holds the first frame of the current run. A single inactive frame closes the run; gaps
        // are not bridged.
        std::optional<std::size_t> openedAt;
        for (std::size_t frame = 0; frame < frames.size(); ++frame) {
            const bool active = speaker < frames[frame].size() && isActive(frames[frame], speaker);
            if (!openedAt && active) {
                openedAt = frame;
            } else if (openedAt && !active) {
                emit(*openedAt, frame);
                openedAt.reset();
            }
        }
        // Speech that lasts to the final frame has no inactive frame to close it, so its run is
        // closed here.
        if (openedAt)
            emit(*openedAt, frames.size());
    }
    // The loop above groups segments by speaker, so they are put in time order here. For equal
    // start times the stable sort keeps the lower local speaker first.
    std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment &a, const TimedSpeakerSegment &b) {
        return a.startTimeSeconds() < b.startTimeSeconds();
    });
    return segments;
}

// Embeds the whole input as a single voice. There is no segmentation pass; a mask of ones marks
// each frame as speech.
std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples) {
    if (!embeddingExtractor_ || !models_)
        throw DiarizerError::notInitialized();
    const auto &outputs = models_->segmentationModel()->modelDescription().outputDescriptionsByName;
    const auto segments = outputs.find("segments");
    if (segments == outputs.end() || !segments->second.multiArrayConstraint ||
        segments->second.multiArrayConstraint->shape.size() < 2)
        throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
    // The second dimension is the frame count, so a shape of {1, 500, 3} gives a mask of 500 ones.
    // A negative dimension is taken as 0, since the cast to an unsigned size would make it huge.
    const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(segments->second.multiArrayConstraint->shape[1], 0));
    const std::vector<std::vector<float>> embeddings =
        embeddingExtractor_->getEmbeddings(samples, {std::vector<float>(frames, 1.0F)}, 10.0F);
    if (embeddings.empty())
        throw DiarizerError::embeddingExtractionFailed();
    return embeddings.front();
}

// Copies each speaker's current embedding, so the result does not change when later runs update
// the speakers.
DiarizationResult::SpeakerDatabase DiarizerManager::speakerDatabaseSnapshot() const {
    DiarizationResult::SpeakerDatabase database;
    for (const auto &[id, speaker] : speakerManager_.speakerDatabase())
        database.emplace(id, speaker.currentEmbedding);
    return database;
}

} // namespace sonvale

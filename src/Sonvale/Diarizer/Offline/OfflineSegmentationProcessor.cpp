/*
 * Cuts a recording into windows, runs the segmentation model over them in batches and turns the
 * raw scores into log-probabilities and 0-or-1 speaker weights per frame. process() checks the
 * sizes, warms the model up and starts a SegmentationRun, which loops over batches: take the next
 * starts, fill a pooled buffer, predict, then decode and deliver window by window. Delivery goes
 * first to the chunk handler and then into the collected output, in order of window start. The
 * output and counters belong to the single run, while the buffer pool, logger and powerset belong
 * to the processor and outlast it.
 */
#include "Sonvale/Diarizer/Offline/OfflineSegmentationProcessor.hpp"

#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "Sonvale/Diarizer/Offline/OfflineProfiling.hpp"
#include "Sonvale/Diarizer/Offline/OfflineWindowSamples.hpp"
#include "Sonvale/Shared/ANEMemoryOptimizer.hpp"
#include "Sonvale/Shared/AudioSampleSource.hpp"
#include "Sonvale/Shared/VDSPOperations.hpp"
#include "Sonvale/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace sonvale {

using platform::ml::MLFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

namespace {

// Upper bound of the per-class counters below. A class index of 8 or more is left out of both the
// probability sums and the winner counts.
constexpr std::size_t kTrackedClasses = 8;
// The counts kept per threshold are cumulative: a winning probability of 0.96 is counted under the
// first five entries, 0.5 to 0.95.
constexpr std::array<double, 9> kWinnerThresholds{0.5, 0.7, 0.8, 0.9, 0.95, 0.98, 0.99, 0.995, 0.999};

// Keeps one window of samples across the whole run, so that overlapping windows only read their new
// hop from the source instead of the whole window again.
class WindowFiller {
public:
    WindowFiller(const AudioSampleSource &source, std::int64_t chunkSize, std::int64_t stepSize)
        : source_(source), chunkSize_(chunkSize), stepSize_(stepSize) {}

    const std::vector<float> &fill(std::int64_t start) {
        if (buffer_.empty())
            buffer_.resize(static_cast<std::size_t>(chunkSize_));
        // The old samples are reusable only if windows overlap and this one starts exactly one
        // step after the last. The first window, or any other jump, is read in full.
        const bool continuesPrevious = previousStart_ && stepSize_ < chunkSize_ && *previousStart_ + stepSize_ == start;
        if (continuesPrevious) {
            const std::int64_t kept = chunkSize_ - stepSize_;
            // With a chunk of 160000 and a step of 16000, the last 144000 samples move to the
            // front and 16000 new ones are read from start + 144000. The copy runs forwards, which
            // suits an overlapping range whose destination lies before its source.
            std::copy(buffer_.begin() + stepSize_, buffer_.end(), buffer_.begin());
            readInto(kept, start + kept, stepSize_);
        } else {
            readInto(0, start, chunkSize_);
        }
        // Must follow the read, since it tells the next call which window the buffer now holds.
        previousStart_ = start;
        return buffer_;
    }

private:
    // Zero first: the source leaves the slots past the end of the recording untouched.
    void readInto(std::int64_t bufferOffset, std::int64_t sourceOffset, std::int64_t count) {
        float *destination = buffer_.data() + bufferOffset;
        std::fill(destination, destination + count, 0.0F);
        source_.copySamples(destination, sourceOffset, count);
    }

    // Held by reference, so the source has to outlive the filler.
    const AudioSampleSource &source_;
    std::int64_t chunkSize_;
    std::int64_t stepSize_;
    std::vector<float> buffer_;
    std::optional<std::int64_t> previousStart_;
};

// Window starts 0, step, 2·step, … below the sample count, handed out a batch at a time.
class WindowStarts {
public:
    WindowStarts(std::int64_t totalSamples, std::int64_t stepSize) : total_(totalSamples), step_(stepSize) {}

    // Continues where the previous call stopped, and an empty result tells run() that the
    // recording is used up.
    std::vector<std::int64_t> nextBatch(std::size_t limit) {
        std::vector<std::int64_t> starts;
        while (starts.size() < limit && next_ < total_) {
            starts.push_back(next_);
            // Comparing the step with the remaining distance avoids a sum that could overflow.
            // With a total of 100 and a step of 40 the starts are 0, 40 and 80; then 40 exceeds
            // the remaining 20, so next_ becomes 100 and the loop ends.
            next_ = step_ > total_ - next_ ? total_ : next_ + step_;
        }
        return starts;
    }

private:
    std::int64_t total_;
    std::int64_t step_;
    std::int64_t next_ = 0;
};

struct OutputLayout {
    std::int64_t batch;
    std::int64_t frames;
    std::int64_t classes;
};

std::string shapeText(const std::vector<std::int64_t> &shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

OutputLayout readLayout(const MLMultiArray &scores) {
    const auto &shape = scores.shape();
    // A two-dimensional output has no batch axis and counts as one window, so processBatch rejects
    // it when the batch held more than one.
    if (shape.size() == 2)
        return {1, shape[0], shape[1]};
    if (shape.size() == 3)
        return {shape[0], shape[1], shape[2]};
    throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " + shapeText(shape));
}

// Tries the two preferred names in order, then falls back to the first output that is a
// multiarray. Names are gathered on the way only for the error text.
MLMultiArray selectScores(const MLFeatureProvider &output) {
    for (const char *preferred : {"segments", "log_probs"})
        if (auto array = output.multiArray(preferred))
            return *array;
    std::string available = "[";
    for (const auto &name : output.featureNames()) {
        if (auto array = output.multiArray(name))
            return *array;
        available += (available.size() > 1 ? ", \"" : "\"") + name + "\"";
    }
    throw OfflineDiarizationError::processingFailed(
        "Segmentation model missing expected multiarray output. Available: " + available + "]");
}

// Index of the largest score; ties go to the lowest index and NaN never wins.
std::size_t argmaxOf(const std::vector<float> &row) {
    // Index 0 also stands when nothing beats minus infinity, as in an empty or all-NaN row. Entry
    // 0 of the powerset has no speakers, so such a frame is decoded as silence.
    std::size_t best = 0;
    float bestScore = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (row[i] > bestScore) {
            best = i;
            bestScore = row[i];
        }
    }
    return best;
}

// Diagnostic counters over every delivered frame, summarized once at the end of the run.
class FrameStatistics {
public:
    explicit FrameStatistics(float speechOnsetThreshold) : onset_(speechOnsetThreshold) {}

    // Takes both the raw argmax and the winner clamped to the powerset. The histogram counts the
    // raw class, while the speech figures use the clamped one, which never exceeds argmax and so
    // is a valid index into a non-empty row.
    void add(const std::vector<float> &probs, std::size_t argmax, std::size_t winner, bool speech) {
        for (std::size_t k = 0; k < std::min(kTrackedClasses, probs.size()); ++k)
            classProbabilitySums_[k] += probs[k];
        if (argmax < kTrackedClasses)
            ++winnerCounts_[argmax];
        if (probs.empty())
            return;
        if (speech) {
            const double winning = probs[winner];
            ++speechFrames_;
            winningSum_ += winning;
            winningMin_ = std::min(winningMin_, winning);
            winningMax_ = std::max(winningMax_, winning);
            emptyOnSpeechSum_ += probs[0];
            for (std::size_t t = 0; t < kWinnerThresholds.size(); ++t)
                if (winning >= kWinnerThresholds[t])
                    ++thresholdCounts_[t];
        }
        // This count does not depend on which class won. It takes one minus the probability of
        // class 0, so 0.3 there gives 0.7, which counts as speech at an onset of 0.5.
        if (std::min(std::max(1.0F - probs[0], 0.0F), 1.0F) >= onset_)
            ++maskSpeechFrames_;
    }

    // Writes up to three groups of figures, each skipped when the count it divides by is zero.
    // Where windows overlap, the same moment is counted once per window, so the speech seconds are
    // a sum over windows and can exceed the length of the recording.
    void log(const AppLogger &logger, std::int64_t maskFrames, double frameDuration) const {
        std::int64_t totalFrames = 0;
        for (auto count : winnerCounts_)
            totalFrames += count;
        if (totalFrames > 0) {
            const auto total = static_cast<double>(totalFrames);
            // Class 0 is the one without speakers, so every other counted winner is speech.
            const std::int64_t speech = totalFrames - winnerCounts_[0];
            logger.debug("Segmentation histogram: speechFrames=" + std::to_string(speech) +
                         " totalFrames=" + std::to_string(totalFrames) +
                         " speechRatio=" + platform::formatFixed(static_cast<double>(speech) / total, 3) +
                         " avgNonSpeechProb=" + platform::formatFixed(classProbabilitySums_[0] / total, 3));
        }
        if (maskFrames >= 1) {
            logger.debug(
                "Segmentation mask speech frames = " + std::to_string(maskSpeechFrames_) + " / " +
                std::to_string(maskFrames) + " (ratio=" +
                platform::formatFixed(static_cast<double>(maskSpeechFrames_) / static_cast<double>(maskFrames), 3) +
                ", speechSeconds\u2248" +
                platform::formatFixed(frameDuration * static_cast<double>(maskSpeechFrames_), 1) + "s)");
        }
        if (speechFrames_ == 0)
            return;
        const auto count = static_cast<double>(speechFrames_);
        logger.debug("Winning speaker probability stats: count=" + std::to_string(speechFrames_) + ", avg=" +
                     platform::formatFixed(winningSum_ / count, 3) + ", min=" + platform::formatFixed(winningMin_, 3) +
                     ", max=" + platform::formatFixed(winningMax_, 3));
        std::string distribution = "Winning probability distribution ";
        for (std::size_t t = 0; t < kWinnerThresholds.size(); ++t)
            distribution += (t ? ", \u2265" : "\u2265") + platform::formatFixed(kWinnerThresholds[t], 3) + ":" +
                            std::to_string(thresholdCounts_[t]);
        logger.debug(distribution);
        logger.debug("Empty-class probability on speech frames: avg=" +
                     platform::formatFixed(emptyOnSpeechSum_ / count, 3));
    }

private:
    float onset_;
    std::array<double, kTrackedClasses> classProbabilitySums_{};
    std::array<std::int64_t, kTrackedClasses> winnerCounts_{};
    std::int64_t speechFrames_ = 0;
    double winningSum_ = 0;
    // The minimum starts at the top of the probability range and the maximum at the bottom, so the
    // first speech frame sets both.
    double winningMin_ = 1.0;
    double winningMax_ = 0.0;
    double emptyOnSpeechSum_ = 0;
    std::array<std::int64_t, kWinnerThresholds.size()> thresholdCounts_{};
    std::int64_t maskSpeechFrames_ = 0;
};

// The per-window means divide by the window count, and logSummary returns before calling this when
// that count is zero.
std::string timingsLine(std::int64_t windows, Clock::duration prepare, Clock::duration prediction) {
    const auto perWindow = [windows](Clock::duration total) {
        return platform::formatFixed(milliseconds(total) / static_cast<double>(windows), 4);
    };
    return "Segmentation timings: windows=" + std::to_string(windows) +
           " prepareTotal=" + platform::formatFixed(milliseconds(prepare), 2) + "ms (perWindow=" + perWindow(prepare) +
           "ms) predictionTotal=" + platform::formatFixed(milliseconds(prediction), 2) +
           "ms (perWindow=" + perWindow(prediction) + "ms)";
}

// Warm-up and real predictions both go through here, so they offer the model the same input name.
ZeroCopyDiarizerFeatureProvider audioInput(const MLMultiArray &array) {
    return ZeroCopyDiarizerFeatureProvider(ZeroCopyFeatureProvider::Features{{"audio", MLFeatureValue(array)}});
}

// What one run borrows from its processor and its caller.
struct RunContext {
    const AppLogger &logger;
    const platform::log::Signposter &signposter;
    ANEMemoryOptimizer &memoryOptimizer;
    const std::vector<std::vector<int>> &powerset;
    const platform::ml::Model &model;
    const OfflineDiarizerConfig &config;
    const OfflineSegmentationProcessor::ChunkHandler &chunkHandler;
    const platform::CancellationToken &cancellation;
    OfflineSegmentationProcessor::LogProbabilities logProbabilities;
};

// One pass over the recording: the window buffer, the handler's state, the collected output and the
// counters travel from batch to batch and are dropped when the pass ends.
class SegmentationRun {
public:
    SegmentationRun(const RunContext &context, const AudioSampleSource &source, std::int64_t totalSamples,
                    std::int64_t chunkSize, std::int64_t stepSize)
        : context_(context), chunkSize_(chunkSize), filler_(source, chunkSize, stepSize),
          windowStarts_(totalSamples, stepSize), statistics_(context.config.segmentation.speechOnsetThreshold),
          handlerActive_(static_cast<bool>(context.chunkHandler)) {}

    // Good for one call only: the window starts are consumed and the output is moved out at the
    // end.
    SegmentationOutput run() {
        auto starts = windowStarts_.nextBatch(OfflineSegmentationProcessor::maxBatchWindows);
        if (starts.empty())
            throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
        while (!starts.empty()) {
            processBatch(starts);
            // Also runs after the last batch, so a run cancelled during that batch throws instead
            // of returning a result.
            context_.cancellation.throwIfCancelled();
            starts = windowStarts_.nextBatch(OfflineSegmentationProcessor::maxBatchWindows);
        }
        logSummary();
        // output_ is a member, so without std::move the return would copy all the collected
        // matrices.
        return std::move(output_);
    }

private:
    void processBatch(const std::vector<std::int64_t> &starts) {
        const auto windows = static_cast<std::int64_t>(starts.size());
        const auto prediction = predict(fillBatch(starts));
        const MLMultiArray scores = selectScores(*prediction);
        const OutputLayout layout = readLayout(scores);
        // A short output would silently drop the windows it has no row for.
        if (layout.batch < windows)
            throw OfflineDiarizationError::processingFailed("Segmentation model returned " +
                                                            std::to_string(layout.batch) + " output rows for " +
                                                            std::to_string(windows) + " windows");
        // Each batch overwrites these two values, and they must be set before decoding because
        // decodeWindow copies the frame duration into every chunk. A 10 s window with 500 frames
        // gives 0.02 s per frame.
        output_.numFrames = layout.frames;
        output_.frameDuration = context_.config.segmentation.windowDurationSeconds / static_cast<double>(layout.frames);
        // Surplus classes are logged but do not stop the run, because decodeFrame maps a winner
        // beyond the table to its last entry.
        const auto powersetSize = static_cast<std::int64_t>(context_.powerset.size());
        if (layout.classes > powersetSize)
            context_.logger.error("Segmentation model returned " + std::to_string(layout.classes) +
                                  " classes but only " + std::to_string(powersetSize) + " powerset entries available");
        // Read by value so that any element type and any strides come out as Float32 in row-major order.
        const std::vector<float> values = scores.toFloats();
        // Only as many rows as there are windows are decoded; further rows in the output are
        // ignored. Decoding and delivery alternate because the chunk index comes from the number
        // of windows already delivered.
        for (std::int64_t b = 0; b < windows; ++b)
            deliver(decodeWindow(values, layout, b, starts[static_cast<std::size_t>(b)]));
    }

    // Lays the windows end to end, window b starting at sample b * chunkSize_. The pool key
    // carries both the window count and the chunk size, so a shorter last batch asks for a buffer
    // under its own name and shape.
    MLMultiArray fillBatch(const std::vector<std::int64_t> &starts) {
        const auto windows = static_cast<std::int64_t>(starts.size());
        auto batch = context_.memoryOptimizer.getPooledBuffer("offline_segmentation_audio_" + std::to_string(windows) +
                                                                  "_" + std::to_string(chunkSize_),
                                                              {windows, 1, chunkSize_}, MLMultiArrayDataType::float32);
        const auto started = Clock::now();
        // The filler returns a reference to its single buffer, so each window has to be copied out
        // before the next fill overwrites it.
        for (std::int64_t b = 0; b < windows; ++b)
            context_.memoryOptimizer.optimizedCopy(filler_.fill(starts[static_cast<std::size_t>(b)]), batch,
                                                   b * chunkSize_);
        prepareTotal_ += Clock::now() - started;
        windowsProcessed_ += windows;
        return batch;
    }

    std::unique_ptr<MLFeatureProvider> predict(const MLMultiArray &batch) {
        const auto input = audioInput(batch);
        auto interval = context_.signposter.beginInterval("Segmentation Model Prediction");
        // Last check before the model call, which is not given the token and so cannot be
        // interrupted through it.
        context_.cancellation.throwIfCancelled();
        // The clock covers the model call alone; wrapping the input and checking for cancellation
        // stay out of the prediction total.
        const auto started = Clock::now();
        auto prediction = context_.model.prediction(input);
        predictionTotal_ += Clock::now() - started;
        interval.end();
        return prediction;
    }

    SegmentationChunk decodeWindow(const std::vector<float> &values, const OutputLayout &layout, std::int64_t b,
                                   std::int64_t start) {
        const auto sampleRate = static_cast<double>(context_.config.segmentation.sampleRate);
        // The count of delivered windows doubles as this window's index. The offset is the start
        // in seconds, so sample 32000 at 16000 Hz gives 2.0.
        SegmentationChunk chunk{output_.numChunks, static_cast<double>(start) / sampleRate, output_.frameDuration, {},
                                FrameMatrix(OfflineSegmentationProcessor::localSpeakers)};
        chunk.logProbs.reserve(static_cast<std::size_t>(layout.frames));
        chunk.speakerWeights.reserveFrames(static_cast<std::size_t>(layout.frames));
        for (std::int64_t f = 0; f < layout.frames; ++f) {
            // Position in the flat row-major array: with 500 frames and 7 classes, frame 10 of
            // window 2 begins at ((2 * 500) + 10) * 7 = 7070.
            const auto first = values.begin() + ((b * layout.frames) + f) * layout.classes;
            decodeFrame(std::vector<float>(first, first + layout.classes), chunk);
        }
        return chunk;
    }

    // Log-softmax of the frame's scores and the weights of its winning powerset class.
    void decodeFrame(std::vector<float> row, SegmentationChunk &chunk) {
        const auto &powerset = context_.powerset;
        const std::size_t argmax = argmaxOf(row);
        // Subtracting the log of the summed exponentials makes the probabilities add up to 1. It
        // shifts every score by the same amount, so the argmax taken beforehand still holds.
        const float normalizer = VDSPOperations::logSumExp(row);
        std::vector<float> probs(row.size());
        for (std::size_t k = 0; k < row.size(); ++k) {
            row[k] -= normalizer;
            probs[k] = std::exp(row[k]);
        }
        // Keeps the lookup inside the table: with eight entries, a winning class 9 becomes entry
        // 7.
        const std::size_t winner = std::min(argmax, powerset.size() - 1);
        // The weights are hard 0 or 1, not probabilities. If class 5 wins, its speakers 0 and 2
        // give the row 1, 0, 1.
        std::array<float, OfflineSegmentationProcessor::localSpeakers> weights{};
        for (int speaker : powerset[winner])
            weights[static_cast<std::size_t>(speaker)] = 1.0F;
        statistics_.add(probs, argmax, winner, !powerset[winner].empty());
        chunk.logProbs.push_back(std::move(row));
        chunk.speakerWeights.appendRow(weights);
    }

    // Takes the chunk by value so that its matrices can be moved into the output once the handler
    // and the first-window log have read them.
    void deliver(SegmentationChunk chunk) {
        // A halt only ends the calls to the handler. The remaining windows are still predicted,
        // decoded and collected.
        if (handlerActive_ && context_.chunkHandler(chunk) == SegmentationChunkContinuation::halt)
            handlerActive_ = false;
        if (chunk.chunkIndex == 0)
            logFirstWindow(chunk);
        // When they are not to be kept, the log-probabilities go away with the chunk at the end of
        // this call; the handler has still seen them.
        if (context_.logProbabilities == OfflineSegmentationProcessor::LogProbabilities::kept)
            output_.logProbs.push_back(std::move(chunk.logProbs));
        output_.speakerWeights.push_back(std::move(chunk.speakerWeights));
        output_.chunkOffsets.push_back(chunk.chunkOffsetSeconds);
        // Raised last, since decodeWindow uses it as the index of the next window.
        ++output_.numChunks;
    }

    void logFirstWindow(const SegmentationChunk &chunk) const {
        // The weights are 0 or 1, so for an onset above 0 and up to 1 this counts the frames whose
        // winning class includes the speaker.
        const float onset = context_.config.segmentation.speechOnsetThreshold;
        std::array<int, OfflineSegmentationProcessor::localSpeakers> active{};
        for (std::size_t frame = 0; frame < chunk.speakerWeights.frames(); ++frame)
            for (std::size_t s = 0; s < active.size(); ++s)
                active[s] += chunk.speakerWeights[frame][s] >= onset;
        context_.logger.debug("Chunk 0 speaker frame counts: [" + std::to_string(active[0]) + ", " +
                              std::to_string(active[1]) + ", " + std::to_string(active[2]) + "]");
    }

    void logSummary() const {
        // Frames per window times windows gives the total that the mask ratio is measured against.
        statistics_.log(context_.logger, output_.numFrames * output_.numChunks, output_.frameDuration);
        if (windowsProcessed_ == 0)
            return;
        const std::string timings = timingsLine(windowsProcessed_, prepareTotal_, predictionTotal_);
        context_.logger.debug(timings);
    }

    // Only a reference: process() holds the context in a local variable that lives until run() has
    // returned.
    const RunContext &context_;
    std::int64_t chunkSize_;
    WindowFiller filler_;
    WindowStarts windowStarts_;
    FrameStatistics statistics_;
    SegmentationOutput output_{{}, {}, 0, 0, OfflineSegmentationProcessor::localSpeakers, {}, 0.0};
    // Starts false when the caller passed no handler, so an empty callback is never invoked, and
    // turns false for good after a halt.
    bool handlerActive_;
    std::int64_t windowsProcessed_ = 0;
    Clock::duration prepareTotal_{};
    Clock::duration predictionTotal_{};
};

} // namespace

// The position in the powerset is the model's class index: 0 is silence, 1 to 3 are single
// speakers, 4 to 6 are pairs and 7 is all three. decodeFrame looks speakers up by the winning
// class, so this order has to match the model's output, and the speaker numbers must stay below
// localSpeakers.
OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger_("OfflineSegmentation"), signposter_("com.sonvale.diarization", platform::log::kPointsOfInterest),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()), powerset_{{},     {0},    {1},    {2},
                                                                          {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}} {}

// Runs one prediction on a single-window input and drops the result. It is best effort: a standard
// exception is logged at debug level and swallowed, so a failure here does not stop the real run.
void OfflineSegmentationProcessor::performWarmup(const platform::ml::Model &segmentationModel,
                                                 std::int64_t chunkSize) const {
    try {
        auto input = memoryOptimizer_->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(chunkSize),
                                                       {1, 1, chunkSize}, MLMultiArrayDataType::float32);
        memoryOptimizer_->optimizedCopy({}, input, 0, true);
        segmentationModel.prediction(audioInput(input));
    } catch (const std::exception &error) {
        logger_.debug(std::string("Segmentation warmup skipped due to error: ") + error.what());
    }
}

SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource &audioSource,
                                                         const platform::ml::Model &segmentationModel,
                                                         const OfflineDiarizerConfig &config,
                                                         const ChunkHandler &chunkHandler,
                                                         const platform::CancellationToken &cancellation,
                                                         LogProbabilities logProbabilities) const {
    // The window size is checked first, so a bad configuration is reported even when the recording
    // is empty.
    const std::int64_t chunkSize = checkedWindowSamples(config);
    const std::int64_t totalSamples = audioSource.sampleCount();
    // An empty recording ends here as "no speech detected", before any work is spent on the model.
    if (totalSamples <= 0)
        throw OfflineDiarizationError::noSpeechDetected();
    const std::int64_t stepSize = config.samplesPerStep();
    logger_.debug("Offline segmentation: chunkSize=" + std::to_string(chunkSize) +
                  ", stepSize=" + std::to_string(stepSize) + ", totalSamples=" + std::to_string(totalSamples));

    performWarmup(segmentationModel, chunkSize);
    // The warm-up does not look at the token, so a cancellation that arrived meanwhile is caught
    // here.
    cancellation.throwIfCancelled();

    const RunContext context{logger_,      signposter_,  *memoryOptimizer_, powerset_,       segmentationModel,
                             config,       chunkHandler, cancellation,      logProbabilities};
    return SegmentationRun(context, audioSource, totalSamples, chunkSize, stepSize).run();
}

} // namespace sonvale

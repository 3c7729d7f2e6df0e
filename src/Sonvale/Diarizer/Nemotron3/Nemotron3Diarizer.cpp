/*
 * Cuts audio into mel chunks, runs each through the model and the state updater, and joins the
 * resulting rows of speaker probabilities. A whole recording takes its chunks from a feature
 * loader, a stream takes them from the frontend, and both meet in runChunk. The cache and FIFO in
 * state_ link one chunk to the next, so chunks must be run in time order and reset() must separate
 * unrelated recordings. segments() is independent of that state and turns finished rows into
 * speaker turns.
 */
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"

#include "Sonvale/Diarizer/Nemotron3/Nemotron3FeatureLoader.hpp"
#include "Sonvale/Shared/AudioMelSpectrogram.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Shapes.hpp"
#include "Sonvale/Shared/SecondsSince.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>

namespace sonvale {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int s = Nemotron3Config::subsamplingFactor;
using nemotron3::N;

// Frames past the end of the mask count as silence, so a mask shorter than the recording makes its
// tail skippable. `from` must not be negative.
bool anySpeech(const std::vector<bool> &mask, std::int64_t from, std::int64_t to) {
    const auto end = std::min<std::int64_t>(to, static_cast<std::int64_t>(mask.size()));
    for (std::int64_t i = from; i < end; ++i)
        if (mask[static_cast<std::size_t>(i)])
            return true;
    return false;
}

} // namespace

// Members are initialised in declaration order, and updater_ needs config_ and models_ ready. From
// the second initialiser on, config_ is read and not `config`, which has been moved from.
Nemotron3Diarizer::Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models)
    : config_(std::move(config)), models_(std::move(models)), updater_(config_, models_.silenceEmbedding()),
      state_(config_), logger_("Nemotron3Diarizer"), frontend_(config_) {}

// The models and their arrays are kept, so starting over does not load anything again.
void Nemotron3Diarizer::reset() {
    state_ = Nemotron3StreamingState(config_);
    frontend_.reset();
    streamFinished_ = false;
    warnedAfterFinish_ = false;
    streamedFrameCount_ = 0;
}

// Rounds to the nearest encoder frame: 8 mel frames give 1, 4 give 1, 3 give 0.
int Nemotron3Diarizer::leftContextFrames(int leftOffsetMel) {
    return (leftOffsetMel + s / 2) / s;
}

// Rounds up, so a partly filled encoder frame counts as context: 32 mel frames give 4, 28 also
// give 4, 1 gives 1.
int Nemotron3Diarizer::rightContextFrames(int rightOffsetMel) {
    return (rightOffsetMel + s - 1) / s;
}

// The model reads the cache and FIFO first, and the updater then gets the same state together with
// the model's outputs. The offsets arrive in mel frames and are turned into encoder frames here,
// the unit in which the updater is told the context.
Nemotron3Diarizer::ChunkRun Nemotron3Diarizer::runChunk(std::span<const float> features, int length, int leftOffset,
                                                        int rightOffset) {
    ChunkRun run;
    run.timings =
        config_.splitGraph ? models_.runSplit(features, length, state_) : models_.run(features, length, state_);
    const auto start = Clock::now();
    run.result =
        updater_.update(state_, run.timings.chunkEmbeddings, run.timings.chunkLength, run.timings.predictions,
                        run.timings.highResPredictions, leftContextFrames(leftOffset), rightContextFrames(rightOffset));
    run.updateSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

Nemotron3Diarizer::Probabilities
Nemotron3Diarizer::processComplete(std::span<const float> audio, const std::optional<std::vector<bool>> &speechMask) {
    // Starting over also drops an open stream, as both ways share state_ and the frontend.
    reset();
    const auto start = Clock::now();
    auto since = start;
    PipelineProfile profile;

    const auto mel = Nemotron3StreamingFrontend::makeMel(Nemotron3StreamingFrontend::preemph);
    auto features = mel->computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    profile.melSeconds = lapSeconds(since);
    const int melLength = static_cast<int>(features.melLength);
    const int numFrames = static_cast<int>(features.numFrames);
    Nemotron3FeatureLoader loader(config_, std::move(features.mel), melLength, numFrames);
    std::vector<float> output;
    output.reserve(static_cast<std::size_t>(N) * static_cast<std::size_t>(melLength));

    // Core positions are followed here in the same steps the loader takes, to look each core up in
    // the mask. With chunkLen 9 a core is 9 × 8 = 72 mel frames.
    const int coreMel = config_.chunkLen * s;
    int coreStart = 0;
    for (auto chunk = loader.next(); chunk; chunk = loader.next()) {
        profile.chunkSliceSeconds += lapSeconds(since);
        const int coreEnd = std::min(melLength, coreStart + coreMel);
        if (speechMask && !anySpeech(*speechMask, coreStart, coreEnd)) {
            // Zero rows take the place of the skipped core, or later rows would move towards the
            // start. For a full chunk of 13 encoder frames, 4 of them right context, this is
            // min(13 − 0, 13 − 0 − 4) = 9 frames, or 72 rows. state_ is not touched, so skipped
            // chunks enter neither cache nor FIFO.
            const int lc = leftContextFrames(chunk->leftOffset);
            const int rc = rightContextFrames(chunk->rightOffset);
            const int frames =
                std::min(std::max((chunk->length + s - 1) / s - lc, 0), config_.chunkEncFrames() - lc - rc);
            output.insert(output.end(), static_cast<std::size_t>(Nemotron3Config::upsampleFactor * frames * N), 0.0f);
            ++profile.skippedChunks;
        } else {
            ChunkRun run = runChunk(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset);
            // Spans the whole of runChunk, so the prep, predict, readback and update times below
            // are parts of it and must not be added to it.
            profile.inferenceSeconds += lapSeconds(since);
            profile.inputPrepSeconds += run.timings.inputPrepSeconds;
            profile.predictSeconds += run.timings.predictSeconds;
            profile.readbackSeconds += run.timings.readbackSeconds;
            profile.stateUpdateSeconds += run.updateSeconds;
            output.insert(output.end(), run.result.probabilities.begin(), run.result.probabilities.end());
            profile.outputAppendSeconds += lapSeconds(since);
            ++profile.chunkCount;
        }
        coreStart = coreEnd;
        // The returned time is dropped; the call is made for its effect on `since`, so that this
        // chunk's bookkeeping does not count as slicing of the next.
        lapSeconds(since);
    }

    Probabilities result;
    // Encoder frames round up at the end. If 100 mel frames are all silent, cores of 72 and 28
    // give 9 and 4 encoder frames, so 104 rows, which are cut to 100.
    result.frameCount = std::min(static_cast<int>(output.size() / N), numFrames);
    output.resize(static_cast<std::size_t>(result.frameCount) * N);
    result.probabilities = std::move(output);
    profile.totalSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    lastProfile_ = profile;
    return result;
}

// The warning flag stays up until reset(), so a caller that keeps feeding a finished stream does
// not flood the log.
void Nemotron3Diarizer::appendAudio(std::span<const float> samples) {
    if (streamFinished_) {
        if (!warnedAfterFinish_)
            logger_.warning("appendAudio called after finishStream; samples dropped until reset()");
        warnedAfterFinish_ = true;
        return;
    }
    frontend_.append(samples);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::processBufferedAudio() {
    return runChunks(false);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::finishStream() {
    if (streamFinished_)
        return {};
    // Goes up before the chunks run, and reset() is what takes it down again.
    streamFinished_ = true;
    return runChunks(true);
}

// streamedFrameCount_ adds up the rows handed out over several calls, which lets the final call
// know how many are still owed. With 100 mel frames computed and 72 rows streamed, a last result
// of 32 rows is cut to 28.
std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::runChunks(bool final) {
    std::vector<Nemotron3ChunkResult> results;
    while (auto chunk = frontend_.nextChunk(final)) {
        Nemotron3ChunkResult result =
            runChunk(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset).result;
        if (final) {
            // The last chunk's encoder frames may reach past the audio; keep one row per mel frame.
            const auto remaining =
                static_cast<int>(std::max<std::int64_t>(frontend_.melFramesComputed() - streamedFrameCount_, 0));
            if (remaining < result.frameCount) {
                result.frameCount = remaining;
                result.probabilities.resize(static_cast<std::size_t>(remaining) * N);
            }
        }
        streamedFrameCount_ += result.frameCount;
        results.push_back(std::move(result));
    }
    return results;
}

// Uses state_ like a streamed chunk but leaves streamedFrameCount_ and the frontend alone. Mixing
// steps into a running stream therefore makes both share one cache and FIFO.
Nemotron3ChunkResult Nemotron3Diarizer::step(std::span<const float> chunkFeatures, int chunkMelLength,
                                             int leftOffsetMel, int rightOffsetMel) {
    return runChunk(chunkFeatures, chunkMelLength, leftOffsetMel, rightOffsetMel).result;
}

std::vector<Nemotron3Segment> Nemotron3Diarizer::segments(std::span<const float> probabilities, int frameCount,
                                                          int numSpeakers, float threshold, float frameSeconds,
                                                          float minDurationSeconds) {
    std::vector<Nemotron3Segment> found;
    if (numSpeakers <= 0)
        return found;
    // Keeps the reads inside the span when frameCount claims more rows than it holds.
    const int frames = std::clamp(frameCount, 0, static_cast<int>(probabilities.size() / numSpeakers));
    for (int k = 0; k < numSpeakers; ++k) {
        int start = -1;
        // Runs one step past the last frame, where `active` is false, so a turn that lasts to the
        // end is closed too. At a threshold of 0.5 and 0.01 s per frame, the values 0.6, 0.7, 0.4
        // give one turn from 0 to 0.02 s.
        for (int i = 0; i <= frames; ++i) {
            const bool active = i < frames && probabilities[static_cast<std::size_t>(i) * numSpeakers + k] > threshold;
            if (active && start < 0)
                start = i;
            if (!active && start >= 0) {
                if (minDurationSeconds <= frameSeconds * static_cast<float>(i - start))
                    found.push_back(
                        {k, frameSeconds * static_cast<float>(start), frameSeconds * static_cast<float>(i)});
                start = -1;
            }
        }
    }
    // Turns were collected slot by slot; a stable sort is what keeps slot order among equal
    // starts.
    std::stable_sort(found.begin(), found.end(), [](const Nemotron3Segment &a, const Nemotron3Segment &b) {
        return a.startSeconds < b.startSeconds;
    });
    return found;
}

} // namespace sonvale

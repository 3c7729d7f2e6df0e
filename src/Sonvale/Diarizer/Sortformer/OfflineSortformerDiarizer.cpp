/*
 * Turns a recording into one matrix of speaker activities by running a fixed-size model over
 * overlapping windows. Models must be installed through one of the initialize overloads before
 * processComplete is called. That call takes the lock, brings the samples to 16 kHz and passes
 * them to diarize, which computes the mel frames once, runs each window, maps its speaker slots
 * onto those already in the result and merges the overlap. The finished matrix then goes into a
 * new timeline, so nothing carries over from one recording to the next.
 */
#include "Sonvale/Diarizer/Sortformer/OfflineSortformerDiarizer.hpp"

#include "Sonvale/Diarizer/DiarizerTimeline.hpp"
#include "Sonvale/Diarizer/Sortformer/SortformerError.hpp"
#include "Sonvale/Diarizer/Sortformer/SortformerSpeakerStitcher.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/Shared/AudioMelSpectrogram.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sonvale {

namespace {

using Config = OfflineSortformerConfig;

// Position in a flat matrix with four slots per frame: frame 2, slot 3 is 11. Without a slot it
// gives the start of a row, so at(n) is also the size of n whole rows.
std::size_t at(std::int64_t frame, std::int64_t slot = 0) {
    return static_cast<std::size_t>(frame * Config::numSpeakers + slot);
}

// Frame-major activities of `frames` rows starting at row `first`.
std::vector<float> rows(const std::vector<float> &values, std::int64_t first, std::int64_t frames) {
    // Copies the half-open row range, so both ends must lie inside `values`: three rows from row 2
    // are the floats 8 to 19.
    return {values.begin() + static_cast<std::ptrdiff_t>(at(first)),
            values.begin() + static_cast<std::ptrdiff_t>(at(first + frames))};
}

} // namespace

OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : logger_("OfflineSortformerDiarizer"), config_(config),
      timelineConfig_(timelineConfig.value_or(
          DiarizerTimelineConfig::defaultConfig(Config::numSpeakers, Config::frameDurationSeconds()))),
      melSpectrogram_(std::make_unique<AudioMelSpectrogram>(Config::sampleRate, Config::melFeatures, 512,
                                                            Config::melStride, Config::melWindow)) {}

OfflineSortformerDiarizer::~OfflineSortformerDiarizer() = default;

// Shares the lock with processComplete, so a call made during a run waits until that run ends.
bool OfflineSortformerDiarizer::isAvailable() const {
    std::lock_guard lock(lock_);
    return models_.has_value();
}

void OfflineSortformerDiarizer::initialize(const std::filesystem::path &modelPath,
                                           platform::ml::MLComputeUnits computeUnits) {
    // The argument is evaluated before the called overload takes the lock, so a load that throws
    // leaves the installed models in place.
    initialize(OfflineSortformerModels::load(config_, modelPath, computeUnits));
}

void OfflineSortformerDiarizer::initializeFromHuggingFace(platform::ml::MLComputeUnits computeUnits,
                                                          const DownloadProgressHandler &progressHandler) {
    initialize(OfflineSortformerModels::loadFromHuggingFace(config_, std::nullopt, computeUnits, progressHandler));
}

// Replaces any earlier models; the lock makes the exchange wait for a run that still uses them.
void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models) {
    std::lock_guard lock(lock_);
    models_.emplace(std::move(models));
}

std::unique_ptr<DiarizerTimeline>
OfflineSortformerDiarizer::processComplete(const std::filesystem::path &audioFileURL) {
    // Conversion happens before the other overload checks for models, so a file that cannot be
    // read is reported first. Passing no source rate afterwards prevents a second resampling.
    const auto samples = AudioConverter(static_cast<double>(Config::sampleRate)).resampleAudioFile(audioFileURL);
    return processComplete(samples, std::nullopt);
}

std::unique_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(std::span<const float> samples,
                                                                             std::optional<double> sourceSampleRate) {
    std::lock_guard lock(lock_);
    if (!models_)
        throw SortformerError::notInitialized();
    std::vector<float> audio(samples.begin(), samples.end());
    if (sourceSampleRate && *sourceSampleRate != static_cast<double>(Config::sampleRate) && !audio.empty())
        audio = AudioConverter(static_cast<double>(Config::sampleRate)).resample(audio, *sourceSampleRate);
    // Covers empty input as well as a resampling that left no samples; neither reaches the mel
    // computation.
    if (audio.empty())
        return std::make_unique<DiarizerTimeline>(timelineConfig_);
    return std::make_unique<DiarizerTimeline>(diarize(*models_, audio), timelineConfig_, true);
}

std::vector<float> OfflineSortformerDiarizer::diarize(const OfflineSortformerModels &models,
                                                      std::span<const float> samples) {
    const auto mel =
        melSpectrogram_->computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
    const std::int64_t T = mel.numFrames;
    constexpr std::int64_t W = Config::windowOutputFrames;
    constexpr std::int64_t S = Config::subsamplingFactor;
    constexpr std::int64_t K = Config::numSpeakers;
    // Capping the overlap at 383 leaves a step of at least one output frame, or 8 mel frames; at
    // 384 the loop would not advance.
    const std::int64_t overlap = std::max<std::int64_t>(0, std::min<std::int64_t>(W - 1, config_.overlapOutputFrames));
    // In mel frames, and a multiple of 8, so `start / S` below is exact. The default overlap of
    // 100 gives 8 * 284 = 2,272.
    const std::int64_t step = S * (W - overlap);
    // Rounds up so that a partial group still gets an output frame: 1,001 mel frames give 126.
    const std::int64_t totalOut = (T + S - 1) / S;

    std::vector<float> result(at(totalOut), 0.0f);
    // Tells a frame not yet filled from one whose activity really is zero, which decides between
    // storing and averaging.
    std::vector<bool> written(static_cast<std::size_t>(totalOut), false);
    int windows = 0;
    for (std::int64_t start = 0; start < T; start += step) {
        const std::int64_t remaining = T - start;
        const std::int64_t valid = std::min<std::int64_t>(remaining, Config::windowMelFrames);
        const std::span<const float> windowMel(mel.mel.data() + start * Config::melFeatures,
                                               static_cast<std::size_t>(valid * Config::melFeatures));
        const std::vector<float> window = models.runOffline(windowMel, static_cast<int>(valid));
        const std::int64_t validOut = std::min((valid + S - 1) / S, W);
        const std::int64_t outStart = start / S;
        // Guards the reads of `window` below; values beyond the needed count are ignored.
        if (static_cast<std::int64_t>(window.size()) < validOut * K)
            throw SortformerError::inferenceFailed("speaker_preds holds " + std::to_string(window.size()) +
                                                   " values, " + std::to_string(validOut * K) + " needed");

        // Identity mapping, which stays in force for the first window and when windows do not
        // overlap.
        std::vector<int> mapping(K);
        for (std::int64_t k = 0; k < K; ++k)
            mapping[static_cast<std::size_t>(k)] = static_cast<int>(k);
        if (windows > 0 && overlap > 0) {
            // The same frames seen twice: with the default overlap, the second window starts at
            // output frame 284, so result rows 284 to 383 are compared with its own rows 0 to 99.
            const std::int64_t shared = std::min({totalOut - outStart, validOut, overlap});
            if (shared > 0)
                mapping = SortformerSpeakerStitcher::alignment(rows(result, outStart, shared), rows(window, 0, shared),
                                                               static_cast<int>(shared), static_cast<int>(K));
        }

        for (std::int64_t i = 0; i < validOut && outStart + i < totalOut; ++i) {
            const std::int64_t g = outStart + i;
            // Read once per frame and set only after its slots are done, so all four slots are
            // treated alike.
            const bool merged = written[static_cast<std::size_t>(g)];
            for (std::int64_t k = 0; k < K; ++k) {
                // mapping[k] is the result slot that receives the window's slot k; with {1, 0, 2,
                // 3}, slot 0 of the window lands in slot 1.
                float &slot = result[at(g, mapping[static_cast<std::size_t>(k)])];
                const float value = window[at(i, k)];
                // A running pairwise mean: a frame a third window covers gives the newest half the weight.
                slot = merged ? (slot + value) * 0.5f : value;
            }
            written[static_cast<std::size_t>(g)] = true;
        }
        ++windows;
        // Only a partly filled window stops here. Exactly 3,072 mel frames with the default
        // overlap lead to a second window at 2,272 that covers the last 800.
        if (remaining < Config::windowMelFrames)
            break;
    }
    logger_.info("Offline diarization: " + std::to_string(windows) + " window(s), " + std::to_string(totalOut) +
                 " frames");
    return result;
}

} // namespace sonvale

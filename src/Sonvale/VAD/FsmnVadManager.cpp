/*
 * Runs two models in sequence over chunked audio and hands the joined silence probabilities to the
 * segment rule. A file is first resampled, then takes the same road as samples given directly.
 * Each chunk is scaled, turned into features, padded to a fixed length and scored, and the scores
 * of its real frames are appended to one list. The position in that list sets where the next chunk
 * starts. The mutex is held for a whole detection, while the input buffers belong to that one
 * call.
 */
#include "Sonvale/VAD/FsmnVadManager.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/VAD/FsmnSpeechRule.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>

namespace sonvale {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Brings samples of −1 … 1 to the 16-bit range before the preprocessor: 0.5 becomes 16,384.
constexpr float kWaveformScale = 32768.0F;
constexpr std::array<std::int64_t, 4> kFrameBuckets{512, 1024, 2048, 3072};

// Picks the smallest bucket that holds the frames: 513 frames go to 1,024. The fallback is not
// reached from chunkSilence, because checkedFrameCount has already refused more than 3,072.
std::int64_t bucketFor(std::int64_t frames) {
    for (const auto bucket : kFrameBuckets)
        if (bucket >= frames)
            return bucket;
    return kFrameBuckets.back();
}

// The features must be [1, T, 400]; anything else would be read past its end or misaligned.
std::int64_t checkedFrameCount(const MLMultiArray &features) {
    const auto &shape = features.shape();
    if (shape.size() != 3 || shape[0] != 1 || shape[2] != FsmnVadManager::featureWidth)
        throw ASRError::processingFailed("FSMN-VAD preprocessor returned `features` of shape " +
                                         features.description() + ", expected [1, T, 400]");
    const std::int64_t frames = shape[1];
    // More frames than the largest bucket would make fillPaddedFeatures write past the end of its
    // target.
    if (frames > FsmnVadManager::largestBucket)
        throw ASRError::processingFailed("FSMN-VAD preprocessor returned " + std::to_string(frames) +
                                         " frames (T), more than the largest bucket of " +
                                         std::to_string(FsmnVadManager::largestBucket));
    return frames;
}

// The features' first T frames, then zeros up to the bucket.
void fillPaddedFeatures(const MLMultiArray &features, std::int64_t frames, MLMultiArray &feats) {
    const std::int64_t values = frames * FsmnVadManager::featureWidth;
    float *target = feats.data<float>();
    // A block copy is right only for float32 values lying without gaps; any other type or layout
    // is read and converted value by value.
    if (features.dataType() == MLMultiArrayDataType::float32 && features.isContiguous()) {
        std::memcpy(target, features.data<float>(), static_cast<std::size_t>(values) * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < values; ++i)
            target[i] = static_cast<float>(features.value(i));
    }
    // The target is reused between chunks, so without this fill the tail would still hold an
    // earlier chunk's features. For 600 frames in the 1,024 bucket, 424 rows are cleared.
    std::fill(target + values, target + feats.count(), 0.0F);
}

} // namespace

// Input arrays kept from chunk to chunk of one detection: a chunk's arrays are large, and allocating
// them afresh for every chunk costs more than the detector's own work.
struct FsmnVadManager::ChunkBuffers {
    MLMultiArray waveform;
    std::map<std::int64_t, MLMultiArray> featsByBucket;

    MLMultiArray &waveformOf(std::int64_t samples) {
        // The array must match the chunk's length exactly, so it is replaced when the length
        // changes, typically for a shorter last chunk. The rank is tested first so that shape()[1]
        // is read only when it exists.
        if (waveform.rank() != 2 || waveform.shape()[1] != samples)
            waveform = MLMultiArray({1, samples}, MLMultiArrayDataType::float32);
        return waveform;
    }
    MLMultiArray &featsOf(std::int64_t bucket) {
        auto found = featsByBucket.find(bucket);
        if (found == featsByBucket.end())
            found = featsByBucket
                        .emplace(bucket,
                                 MLMultiArray({1, bucket, FsmnVadManager::featureWidth}, MLMultiArrayDataType::float32))
                        .first;
        return found->second;
    }
};

FsmnVadManager::FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}

std::unique_ptr<FsmnVadManager> FsmnVadManager::load(const DownloadProgressHandler &progressHandler) {
    return std::make_unique<FsmnVadManager>(FsmnVadModels::downloadAndLoad(progressHandler));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(const std::filesystem::path &audioURL) {
    // Decoding happens before the lock is taken, so it does not hold up another detection. This
    // overload must not lock either: the one it calls does, and std::mutex is not recursive.
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return detect(samples);
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(std::span<const float> audio) {
    std::lock_guard lock(mutex_);
    return decideFsmnSegments(silenceProbabilities(audio));
}

// Joins the chunks so that entry i stands for the frame starting at sample i × 160, which the
// rule's millisecond times rely on. Empty audio skips the loop and gives an empty list.
std::vector<float> FsmnVadManager::silenceProbabilities(std::span<const float> audio) const {
    std::vector<float> probabilities;
    ChunkBuffers buffers;
    const auto length = static_cast<std::int64_t>(audio.size());
    std::int64_t start = 0;
    while (start < length) {
        const std::int64_t end = std::min(start + chunkSamples, length);
        const auto chunk = chunkSilence(
            audio.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)), buffers);
        // Every chunk after the first repeats the previous chunk's last two frames first.
        const std::size_t dropped = start == 0 ? 0 : static_cast<std::size_t>(overlapFrames);
        // A chunk with nothing beyond the repeated frames adds no entry, so the loop ends with
        // what it has.
        if (chunk.size() <= dropped)
            break;
        probabilities.insert(probabilities.end(), chunk.begin() + static_cast<std::ptrdiff_t>(dropped), chunk.end());
        if (end == length)
            break;
        // The next start follows from the frames actually received, not from the chunk's length.
        // If the first chunk gives 3,050 frames, the next starts at 3,048 × 160 = 487,680; its
        // first two frames repeat 3,048 and 3,049 and are dropped, so appending resumes at 3,050.
        const std::int64_t next = (static_cast<std::int64_t>(probabilities.size()) - overlapFrames) * frameSamples;
        // A chunk that yields fewer frames than its samples hold would otherwise start the same chunk again.
        if (next >= length || next <= start)
            break;
        start = next;
    }
    return probabilities;
}

std::vector<float> FsmnVadManager::chunkSilence(std::span<const float> chunk, ChunkBuffers &buffers) const {
    MLMultiArray &waveform = buffers.waveformOf(static_cast<std::int64_t>(chunk.size()));
    std::transform(chunk.begin(), chunk.end(), waveform.data<float>(), [](float s) { return s * kWaveformScale; });
    const auto features = models_.preprocessor->prediction(
        platform::ml::MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"waveform", waveform}}));
    const auto featureArray = features->multiArray("features");
    if (!featureArray)
        throw ASRError::processingFailed("FSMN-VAD preprocessor produced no `features`");
    const std::int64_t frames = checkedFrameCount(*featureArray);
    // No frames means nothing to score; the empty result makes silenceProbabilities stop.
    if (frames == 0)
        return {};

    const std::int64_t bucket = bucketFor(frames);
    MLMultiArray &feats = buffers.featsOf(bucket);
    fillPaddedFeatures(*featureArray, frames, feats);
    const auto scored = models_.scorer->prediction(
        platform::ml::MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"feats", feats}}));
    const auto scores = scored->multiArray("scores");
    if (!scores)
        throw ASRError::processingFailed("FSMN-VAD scorer produced no `scores`");
    const auto &shape = scores->shape();
    // More rows than real frames are expected, since the scorer sees the padded bucket; fewer
    // would leave frames without a score.
    if (shape.size() != 3 || shape[0] != 1 || shape[1] < frames || shape[2] < 1)
        throw ASRError::processingFailed("FSMN-VAD scorer returned `scores` of shape " + scores->description() +
                                         ", expected [1, " + std::to_string(bucket) + ", C]");

    std::vector<float> silence(static_cast<std::size_t>(frames));
    // Column 0 is the silence probability. Reading stops at the real frame count, so scores of
    // padding rows never reach the rule.
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        const std::array<std::int64_t, 3> index{0, frame, 0};
        silence[static_cast<std::size_t>(frame)] = static_cast<float>(scores->value(index));
    }
    return silence;
}

} // namespace sonvale

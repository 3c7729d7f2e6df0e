/*
 * Computes a speaker embedding in two model runs: the scaled waveform goes through the
 * preprocessor, and its features go through the network, whose output is brought to unit length.
 * The file overload only converts the audio and then joins the same path. A mutex is held through
 * both runs, so calls on one embedder queue up behind each other. An output that a model fails to
 * deliver ends the call with an ASRError.
 */
#include "Sonvale/Diarizer/Extraction/CampPlusEmbedder.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/Shared/ZeroCopyFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <cmath>

namespace sonvale {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// The network was trained on 16-bit integer sample values.
constexpr float int16Scale = 32768.0F;
// Keeps an all-zero embedding from being divided by zero.
constexpr float normFloor = 1e-9F;

// Builds a 1 × N array, a batch of one signal, and scales on the way in: a sample of 0.5 becomes
// 16384. The caller's audio is left unchanged.
MLMultiArray scaledWaveform(std::span<const float> audio) {
    MLMultiArray waveform({1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
    std::transform(audio.begin(), audio.end(), waveform.data<float>(), [](float sample) { return sample * int16Scale; });
    return waveform;
}

MLMultiArray requireOutput(const platform::ml::MLFeatureProvider &output, const std::string &name,
                           const std::string &failure) {
    std::optional<MLMultiArray> array = output.multiArray(name);
    if (!array)
        throw ASRError::processingFailed(failure);
    return *array;
}

// Divides by the Euclidean length: {3, 4} has norm 5 and becomes {0.6, 0.8}. The parameter is
// taken by value, so the division works on this function's own copy.
std::vector<float> unitLength(std::vector<float> values) {
    float sumOfSquares = 0.0F;
    for (float value : values)
        sumOfSquares += value * value;
    const float norm = std::max(std::sqrt(sumOfSquares), normFloor);
    for (float &value : values)
        value /= norm;
    return values;
}

} // namespace

CampPlusEmbedder::CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}

std::unique_ptr<CampPlusEmbedder> CampPlusEmbedder::load(const DownloadProgressHandler &progressHandler) {
    // Without force this returns at once when both compiled models are already in the store, so
    // the handler matters only when something has to be fetched.
    const std::filesystem::path folder = CampPlusModels::download(false, progressHandler);
    return std::make_unique<CampPlusEmbedder>(CampPlusModels::load(folder));
}

std::vector<float> CampPlusEmbedder::embed(std::span<const float> audio) {
    std::lock_guard lock(operationLock_);
    // The preprocessor cannot frame an empty signal; say so before the runtime fails on the shape.
    if (audio.empty())
        throw ASRError::invalidAudioData();
    const ZeroCopyFeatureProvider waveformInput({{"waveform", scaledWaveform(audio)}});
    const auto preprocessed = models_.preprocessor()->prediction(waveformInput);
    const MLMultiArray features =
        requireOutput(*preprocessed, "features", "CAM++ preprocessor produced no `features`");

    const ZeroCopyFeatureProvider featureInput({{"feats", features}});
    const auto embedded = models_.model()->prediction(featureInput);
    const MLMultiArray embedding = requireOutput(*embedded, "embedding", "CAM++ produced no `embedding`");
    return unitLength(embedding.toFloats());
}

std::vector<float> CampPlusEmbedder::embed(const std::filesystem::path &audioFile) {
    const AudioConverter converter(16000.0);
    const std::vector<float> samples = converter.resampleAudioFile(audioFile);
    // The lock is taken inside this call and not before it: the mutex is not recursive, so holding
    // it here would deadlock. File conversion therefore runs outside the lock.
    return embed(samples);
}

// Nothing is divided by the lengths, so the result is a cosine only for unit vectors: {0.6, 0.8}
// and {1, 0} give 0.6. An empty input gives 0.
float CampPlusEmbedder::cosine(std::span<const float> a, std::span<const float> b) {
    const std::size_t common = std::min(a.size(), b.size());
    float sum = 0.0F;
    for (std::size_t index = 0; index < common; ++index)
        sum += a[index] * b[index];
    return sum;
}

} // namespace sonvale

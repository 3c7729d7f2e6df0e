/*
 * Turns reference audio into the conditioning rows that serve as a voice, and stores such rows in
 * files. Audio is resampled to mono, fitted to the encoder's fixed input and encoded; the rows
 * that cover real audio are then cut out and, if a projection is given, mapped into another
 * embedding space. Saved voices are bare floats without a header, so loading works out the frame
 * count from the file size. Input that fails a check raises a PocketTTSError instead of giving a
 * partial voice.
 */
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AssetDownloader.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/math/MatrixProduct.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sonvale {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr std::int64_t kEmbedding = PocketTtsConstants::embeddingDim;
// Width of the intermediate space in reproject; both projection matrices must be kEmbedding by
// this.
constexpr std::int64_t kLatent = 32;

const AppLogger &pocketTtsVoiceClonerLogger() {
    static const AppLogger instance("PocketTtsVoiceCloner");
    return instance;
}

} // namespace

// Decodes the file and resamples it to one channel at sampleRate, the rate cloneVoice assumes when
// it turns a sample count into seconds. An empty result is refused here, and standard exceptions
// from the converter are rethrown as processing errors that keep their text.
std::vector<float> PocketTtsVoiceCloner::loadAudio(const std::filesystem::path &file) {
    const auto format = platform::audio::AudioFormat::float32(static_cast<double>(sampleRate), 1);
    if (!format.isValid())
        throw PocketTTSError::processingFailed("Failed to create target audio format");
    try {
        std::vector<float> samples = AudioConverter(format, false).resampleAudioFile(file);
        if (samples.empty())
            throw PocketTTSError::processingFailed("Audio file contains no samples");
        return samples;
    } catch (const std::exception &error) {
        throw PocketTTSError::processingFailed(std::string("Failed to load audio file: ") + error.what());
    }
}

PocketTtsVoiceData PocketTtsVoiceCloner::cloneVoice(const std::filesystem::path &audioFile,
                                                    const platform::ml::Model &encoder,
                                                    const std::optional<SpeakerProjection> &projection) {
    const std::vector<float> samples = loadAudio(audioFile);
    return cloneVoice(samples, encoder, projection);
}

// The samples must already be mono at sampleRate; nothing here can detect another rate, which
// would only distort the duration and the voice.
PocketTtsVoiceData PocketTtsVoiceCloner::cloneVoice(std::span<const float> samples, const platform::ml::Model &encoder,
                                                    const std::optional<SpeakerProjection> &projection) {
    // Measured on the full input, before truncation, so the log can report more seconds than are
    // encoded.
    const double duration = static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
    if (duration < minDurationSeconds) {
        throw PocketTTSError::processingFailed(
            "Audio too short for voice cloning: " + platform::formatFixed(duration, 1) + "s (minimum " +
            platform::formatFixed(minDurationSeconds, 1) + "s required)");
    }
    // The encoder takes exactly encoderInputSamples: longer audio loses its end, while shorter
    // audio fills only the front of the array.
    const auto used = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), encoderInputSamples);
    MLMultiArray audio({1, 1, encoderInputSamples}, MLMultiArrayDataType::float32);
    std::copy_n(samples.data(), used, audio.data<float>());
    pocketTtsVoiceClonerLogger().info("Encoding " + std::to_string(used) + " samples (" + platform::formatFixed(duration, 1) +
                  "s) padded/truncated to " + std::to_string(encoderInputSamples));
    const auto outputs = encoder.prediction(
        platform::ml::MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"audio", audio}}));
    const auto conditioning = outputs->multiArray("conditioning");
    // The null test must come first, since rank() is read through the same pointer.
    if (!conditioning || conditioning->rank() != 3)
        throw PocketTTSError::processingFailed("Failed to get conditioning output from encoder");
    const std::int64_t available = conditioning->shape()[1], width = conditioning->shape()[2];
    // Rounds up so that a partly filled last frame is kept: with a frameSize of 1000, 2500 samples
    // give (2500 + 999) / 1000 = 3. Rows beyond that describe only padding and are dropped. The
    // cap keeps the count within what the encoder returned.
    const std::int64_t frames = std::min((used + frameSize - 1) / frameSize, available);
    pocketTtsVoiceClonerLogger().info("Encoded to " + std::to_string(available) + " frames, using " + std::to_string(frames));
    std::vector<float> rows = extractConditioning(*conditioning, frames, width);
    // This path also requires the encoder's width to equal kEmbedding, because reproject checks
    // the value count against it.
    if (projection)
        rows = reproject(rows, frames, *projection);
    return PocketTtsVoiceData{std::move(rows), frames, std::nullopt};
}

// Returns the first `frames` rows, each cut to its first embDim values, packed without gaps.
std::vector<float> PocketTtsVoiceCloner::extractConditioning(const MLMultiArray &array, std::int64_t frames,
                                                             std::int64_t embDim) {
    const auto &shape = array.shape();
    // Negative counts are refused before the casts to size_t below, where they would become huge
    // sizes. The rank is tested before any shape entry is read.
    if (frames < 0 || embDim < 0 || shape.size() != 3 || shape[0] < 1 || shape[1] < frames || shape[2] < embDim) {
        throw PocketTTSError::processingFailed("encoder conditioning " + array.description() + " holds no " +
                                               std::to_string(frames) + " rows of " + std::to_string(embDim));
    }
    // Logical row-major reads honour the array's strides and widen half precision.
    std::vector<float> all(static_cast<std::size_t>(shape[1] * shape[2]));
    array.readFloats(all);
    std::vector<float> rows(static_cast<std::size_t>(frames * embDim));
    // Source rows are shape[2] apart and packed rows embDim apart. With a width of 6 and an embDim
    // of 4, row 2 is copied from offset 12 to offset 8.
    for (std::int64_t i = 0; i < frames; ++i)
        std::copy_n(all.begin() + i * shape[2], embDim, rows.begin() + i * embDim);
    return rows;
}

// Moves the rows between embedding spaces through the narrow latent one: frames x kEmbedding
// becomes frames x kLatent, then frames x kEmbedding again, so the result has the size of the
// input.
std::vector<float> PocketTtsVoiceCloner::reproject(std::span<const float> conditioning, std::int64_t frames,
                                                   const SpeakerProjection &projection) {
    const auto matrix = static_cast<std::size_t>(kEmbedding * kLatent);
    // The products below work on raw pointers and can't check lengths themselves, so a wrong size
    // would read out of bounds.
    if (frames < 0 || conditioning.size() != static_cast<std::size_t>(frames * kEmbedding) ||
        projection.encoderRecoverPinv.size() != matrix || projection.targetProj.size() != matrix) {
        throw PocketTTSError::processingFailed(
            "cannot re-project " + std::to_string(conditioning.size()) + " conditioning values as " +
            std::to_string(frames) + " rows of " + std::to_string(kEmbedding) + " with projections of " +
            std::to_string(projection.encoderRecoverPinv.size()) + " and " +
            std::to_string(projection.targetProj.size()) + " values (" + std::to_string(matrix) + " each needed)");
    }
    std::vector<float> latent(static_cast<std::size_t>(frames * kLatent));
    std::vector<float> result(static_cast<std::size_t>(frames * kEmbedding));
    if (frames == 0)
        return result;
    // Recovers the latents: conditioning (frames x kEmbedding) times encoderRecoverPinv
    // (kEmbedding x kLatent).
    platform::math::multiply(frames, kLatent, kEmbedding, {conditioning.data(), kEmbedding, false},
                             {projection.encoderRecoverPinv.data(), kLatent, false}, latent.data(), kLatent);
    // targetProj is stored as kEmbedding x kLatent too, so it is used transposed to bring the
    // latents back to kEmbedding columns.
    platform::math::multiply(frames, kEmbedding, kLatent, {latent.data(), kLatent, false},
                             {projection.targetProj.data(), kLatent, true}, result.data(), kEmbedding);
    return result;
}

void PocketTtsVoiceCloner::saveVoice(const PocketTtsVoiceData &voice, const std::filesystem::path &file) {
    // An empty file would be refused on loading, and might replace a good voice.
    if (voice.audioPrompt.empty())
        throw PocketTTSError::processingFailed("voice has no audio prompt to save");
    // Only the prompt's floats are written, in the machine's own byte order. The frame count isn't
    // stored, and other parts of the voice are lost on saving.
    std::string bytes(voice.audioPrompt.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), voice.audioPrompt.data(), bytes.size());
    AssetDownloader::defaultDataWriter()(bytes, file);
    pocketTtsVoiceClonerLogger().info("Saved voice to " + file.filename().string() + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

// Reads what saveVoice wrote. The size is checked before the bytes are taken as floats, since the
// format has no marker to recognize it by.
PocketTtsVoiceData PocketTtsVoiceCloner::loadVoice(const std::filesystem::path &file) {
    // One frame more than allowed still reads, so that the refusal below can count the frames.
    constexpr std::uintmax_t largestRead = (maxVoiceFrames + 1) * kEmbedding * sizeof(float);
    std::string bytes;
    try {
        bytes = ::platform::readRegularFile(file, largestRead);
    } catch (const ::platform::FileReadError &error) {
        throw PocketTTSError::processingFailed("cannot read voice file " + file.string() + " (" + error.what() + ")");
    }
    const std::size_t size = bytes.size();
    // The lower bound is needed because an empty file would pass the remainder test: 0 %
    // kEmbedding is 0.
    if (size < 4 || (size / 4) % static_cast<std::size_t>(kEmbedding) != 0) {
        throw PocketTTSError::processingFailed("Invalid voice file size: " + std::to_string(size) +
                                               " bytes (not divisible by embedding dim " + std::to_string(kEmbedding) +
                                               ")");
    }
    const auto frames = static_cast<std::int64_t>(size / 4096);
    if (frames > maxVoiceFrames) {
        throw PocketTTSError::processingFailed("Voice file too large: " + std::to_string(frames) + " frames (max " +
                                               std::to_string(maxVoiceFrames) + ")");
    }
    std::vector<float> values(size / 4);
    // Copied rather than cast, because a character buffer isn't a float array and may not be
    // aligned as one.
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    pocketTtsVoiceClonerLogger().info("Loaded voice from " + file.filename().string() + ": " + std::to_string(frames) + " frames (" +
                  std::to_string(size / 1024) + " KB)");
    return PocketTtsVoiceData{std::move(values), frames, std::nullopt};
}

} // namespace sonvale

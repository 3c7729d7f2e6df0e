/*
 * Runs the last two stages of synthesis: speech tokens to a mel spectrogram, then mel to samples.
 * Both models take inputs of fixed bucket sizes, so each stage checks that its data fits, copies
 * it into bucket-wide arrays and passes or applies the real lengths. The mel from runFlow still
 * begins with the voice prompt's frames, which runVocoder skips. One generator supplies the
 * randomness, so the order and number of draws are part of the result: flow noise, then phases,
 * then vocoder noise. Changing either changes the audio of a given seed.
 */
#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxStages.hpp"

#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "Sonvale/TTS/Shared/SplitMix64.hpp"
#include "platform/math/ComputePool.hpp"
#include "platform/math/VectorMath.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace sonvale::ChatterboxStages {
namespace {

using ChatterboxMLSupport::outputArray;
using ChatterboxMLSupport::scalarInt;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// The float just below pi; the nearest float to pi lies slightly above it.
constexpr float piTowardZero = 0x1.921FB4p+1F;
constexpr std::int64_t embeddingSize = 192;

MLMultiArray floats(std::vector<std::int64_t> shape) {
    return MLMultiArray(std::move(shape), MLMultiArrayDataType::float32);
}

// Gaussian draws for one stretch of the sequence, from the state the generator has at its start, each
// the same single-precision value as nextGaussian gives. Block by block: the generator words first
// (plain integer arithmetic), then the logarithms and cosines through the vector variants, which may
// differ from the scalar functions by a few units in the last place of a double. That moves the
// product by less than 2^-48 of its size, so a value whose neighbourhood of ±2^-40 rounds to one float
// is that float either way; the rare value closer to a rounding boundary is computed again exactly as
// nextGaussian does.
void gaussianRange(std::uint64_t state, float *out, std::int64_t count) {
    constexpr std::int64_t block = 256;
    constexpr double twoPi = 6.283185307179586, margin = 0x1p-40;
    std::array<double, block> u1{}, u2{}, logs{}, cosines{};
    SplitMix64 rng(state);
    for (std::int64_t done = 0; done < count; done += block) {
        const auto n = static_cast<std::size_t>(std::min(block, count - done));
        for (std::size_t k = 0; k < n; ++k) {
            // The floor keeps the logarithm finite when the draw is 0 and limits a value's size to
            // about 7.43. u1 is drawn before u2, two words per value, which is what fillGaussians
            // counts on when it jumps ahead.
            u1[k] = std::fmax(rng.nextDouble(), 1e-12);
            u2[k] = rng.nextDouble();
            // Holds the angle for now; the vector cosine below overwrites it in place.
            cosines[k] = twoPi * u2[k];
        }
        platform::math::vectorLog(u1.data(), logs.data(), n);
        platform::math::vectorCos(cosines.data(), cosines.data(), n);
        for (std::size_t k = 0; k < n; ++k) {
            const double value = std::sqrt(-2.0 * logs[k]) * cosines[k];
            const auto rounded = static_cast<float>(value);
            // Scaling moves the value both ways whatever its sign, and 0 stays 0 and counts as
            // settled.
            const bool settled = static_cast<float>(value * (1.0 - margin)) == rounded &&
                                 static_cast<float>(value * (1.0 + margin)) == rounded;
            // u1 and u2 are kept for this recomputation, so the fallback needs no new draws.
            out[done + static_cast<std::int64_t>(k)] =
                settled ? rounded : static_cast<float>(std::sqrt(-2.0 * std::log(u1[k])) * std::cos(twoPi * u2[k]));
        }
    }
}

void checkFits(const ChatterboxTables::Voice &voice, std::int64_t tokenCount, const ChatterboxStageBuckets &buckets) {
    const auto prompt = static_cast<std::int64_t>(voice.promptTokens.size());
    // The prompt shares the bucket with the speech: with room for 500 tokens and a prompt of 150,
    // 351 speech tokens fail and the error reports a budget of 350.
    if (prompt + tokenCount > buckets.tokens)
        throw ChatterboxError::generationTooLong(tokenCount, buckets.tokens - prompt);
    // The prompt features may fall short of the bucket, but the embedding has to match exactly.
    // The copies in runFlow take their lengths from the voice, so an oversized one would write
    // past the arrays.
    if (static_cast<std::int64_t>(voice.promptFeat.values.size()) > buckets.melFrames * melChannels ||
        static_cast<std::int64_t>(voice.embedding.size()) != embeddingSize)
        throw ChatterboxError::processingFailed("voice does not fit the flow model");
}

} // namespace

// Gives the same values however the work is split between threads. The generator's state grows by
// a fixed increment per word and a value uses two words, so a range beginning at value 1000 starts
// 2000 increments along without drawing what comes before. The unsigned arithmetic wraps just as
// the generator does.
void fillGaussians(SplitMix64 &rng, std::span<float> values) {
    const auto count = static_cast<std::int64_t>(values.size());
    const std::uint64_t start = rng.state;
    platform::math::ComputePool::shared().parallelFor(count, 1 << 16, [&](std::int64_t begin, std::int64_t end) {
        gaussianRange(start + 2 * static_cast<std::uint64_t>(begin) * SplitMix64::increment, values.data() + begin,
                      end - begin);
    });
    // Leaves the generator where a sequential fill would have, so the next draw doesn't reuse
    // words spent here.
    rng.state = start + 2 * static_cast<std::uint64_t>(count) * SplitMix64::increment;
}

MLMultiArray runFlow(const platform::ml::Model &flow, const ChatterboxTables::Voice &voice,
                     std::span<const std::int64_t> speechTokens, SplitMix64 &rng,
                     const ChatterboxStageBuckets &buckets) {
    const auto speechCount = static_cast<std::int64_t>(speechTokens.size());
    // Comes before the copies below, which have no bounds checks of their own.
    checkFits(voice, speechCount, buckets);
    const auto promptCount = static_cast<std::int64_t>(voice.promptTokens.size());
    const std::int64_t tokenCount = promptCount + speechCount;

    MLMultiArray tokens({1, buckets.tokens}, MLMultiArrayDataType::int32);
    auto *tokenData = tokens.data<std::int32_t>();
    std::copy(voice.promptTokens.begin(), voice.promptTokens.end(), tokenData);
    for (std::int64_t k = 0; k < speechCount; ++k) {
        const std::int64_t token = speechTokens[static_cast<std::size_t>(k)];
        // Narrowing an id outside int32 would turn it into a different token, so it is refused.
        if (token < std::numeric_limits<std::int32_t>::min() || token > std::numeric_limits<std::int32_t>::max())
            throw ChatterboxError::processingFailed("speech token " + std::to_string(token) + " out of range");
        tokenData[promptCount + k] = static_cast<std::int32_t>(token);
    }

    // Stored frame by frame, with the channels innermost, while z below is stored channel by
    // channel.
    MLMultiArray promptFeat = floats({1, buckets.melFrames, melChannels});
    std::copy(voice.promptFeat.values.begin(), voice.promptFeat.values.end(), promptFeat.data<float>());
    MLMultiArray embedding = floats({1, embeddingSize});
    std::copy(voice.embedding.begin(), voice.embedding.end(), embedding.data<float>());

    // Noise over the prompt's and the generated frames, channel by channel.
    const std::int64_t noisyFrames = 2 * tokenCount;
    // Drawn densely first, so the number of draws follows the token count and not the bucket size.
    // The same seed and tokens get the same noise in a larger bucket.
    std::vector<float> noise(static_cast<std::size_t>(melChannels * noisyFrames));
    fillGaussians(rng, noise);
    MLMultiArray z = floats({1, melChannels, buckets.melFrames});
    // Spreads the dense rows to the bucket's row length: with 500 noisy frames in a bucket of
    // 1000, channel 2 moves from offset 1000 to offset 2000.
    for (std::int64_t c = 0; c < melChannels; ++c)
        std::copy_n(noise.begin() + c * noisyFrames, noisyFrames, z.data<float>() + c * buckets.melFrames);

    // token_len covers prompt and speech together, so 150 and 100 give 250, not the bucket's
    // width.
    const platform::ml::MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{
        {"tokens", tokens},
        {"token_len", scalarInt(tokenCount)},
        {"prompt_len", scalarInt(promptCount)},
        {"prompt_feat", promptFeat},
        {"embedding", embedding},
        {"z", z},
    });
    return outputArray(*flow.prediction(input), "mel", "flow output missing");
}

std::vector<float> runVocoder(const platform::ml::Model &vocoder, const MLMultiArray &mel, std::int64_t promptFrames,
                              std::int64_t melFrames, SplitMix64 &rng, const ChatterboxStageBuckets &buckets) {
    if (promptFrames < 0 || melFrames < 0 || promptFrames + melFrames > buckets.melFrames)
        throw ChatterboxError::processingFailed("mel frames " + std::to_string(promptFrames) + " + " +
                                                std::to_string(melFrames) + " exceed the bucket of " +
                                                std::to_string(buckets.melFrames));
    const std::vector<float> flowMel = ChatterboxMLSupport::floatBuffer(mel);
    // The last channel is needed only up to its last used frame. Three channels in a bucket of 10
    // frames, with 4 prompt and 5 generated frames, need 2 × 10 + 9 = 29 values.
    const std::int64_t needed = (melChannels - 1) * buckets.melFrames + promptFrames + melFrames;
    if (static_cast<std::int64_t>(flowMel.size()) < needed)
        throw ChatterboxError::processingFailed("flow output mel holds " + std::to_string(flowMel.size()) +
                                                " values, expected at least " + std::to_string(needed));

    MLMultiArray melInput = floats({1, melChannels, buckets.melFrames});
    // Drops the prompt by shifting each channel left: with 300 prompt frames, frame 300 becomes
    // frame 0, and the audio starts with the new speech.
    for (std::int64_t c = 0; c < melChannels; ++c)
        std::copy_n(flowMel.begin() + c * buckets.melFrames + promptFrames, melFrames,
                    melInput.data<float>() + c * buckets.melFrames);

    MLMultiArray phases = floats({1, harmonics, 1});
    // Starts at 1, so entry 0 takes no draw from the generator.
    for (std::int64_t h = 1; h < harmonics; ++h)
        phases.data<float>()[h] = rng.nextPhase();

    const std::int64_t bucketSamples = samplesPerFrame * buckets.melFrames;
    MLMultiArray noise = floats({1, harmonics, bucketSamples});
    // Unlike the flow noise, this fills the whole bucket, so the number of draws depends on the
    // bucket and not on the length of the speech.
    fillGaussians(rng, std::span<float>(noise.data<float>(), static_cast<std::size_t>(harmonics * bucketSamples)));

    const platform::ml::MLDictionaryFeatureProvider input(
        std::map<std::string, MLMultiArray>{{"mel", melInput}, {"phase_vec", phases}, {"noise", noise}});
    std::vector<float> samples =
        ChatterboxMLSupport::floatBuffer(outputArray(*vocoder.prediction(input), "audio", "vocoder output missing"));
    // The model's output covers the bucket, so what lies beyond the generated frames is cut off.
    // An output shorter than this is kept as it is.
    const auto wanted = static_cast<std::size_t>(melFrames * samplesPerFrame);
    if (samples.size() > wanted)
        samples.resize(wanted);
    applyLeadIn(samples);
    return samples;
}

// Silences the first frame of samples and fades in the second. Shorter audio is handled as far as
// it goes, and an empty vector stays empty.
void applyLeadIn(std::vector<float> &samples) {
    const auto frame = static_cast<std::size_t>(samplesPerFrame);
    std::fill_n(samples.begin(), std::min(frame, samples.size()), 0.0F);
    for (std::size_t i = 0; i < frame && frame + i < samples.size(); ++i) {
        // The angle falls from pi to 0 as i goes from 0 to 479, so the raised cosine lifts the
        // gain from about 0 through about 0.5 at i = 240 to 1.
        const float angle = static_cast<float>(i) * piTowardZero / -479.0F + piTowardZero;
        samples[frame + i] *= (std::cos(angle) + 1.0F) * 0.5F;
    }
}

} // namespace sonvale::ChatterboxStages

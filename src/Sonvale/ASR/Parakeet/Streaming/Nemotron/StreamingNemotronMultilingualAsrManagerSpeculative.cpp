// Speculative blank skipping: the bare decoder runs once per window of K frames and the batched joint
// scores the window's projected frames in one call. Windows that decode to blank throughout are skipped;
// the first frame that emits is drained through the per-step decoder forms.
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingArrays.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/ml/Float16.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

namespace sonvale {

using Manager = StreamingNemotronMultilingualAsrManager;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLPredictionOptions;
using FeatureMap = std::map<std::string, MLMultiArray>;

// decodeStepLocked gets these texts so that an error names the drain and the decoder form that
// failed.
const Manager::StepFailures Manager::kDrainFailures{"Drain B3+B1 failed", "Drain B2 failed", "Drain B1 failed",
                                                    "Drain decoder failed", "Drain joint failed"};

namespace {

// Start value of a running maximum. NaN and minus infinity do not exceed it, so a row made up of
// them keeps its fallback.
constexpr float kLowestScore = -3.4028235e38F;

const MLPredictionOptions &speculativeOptionsOr(const std::optional<MLPredictionOptions> &options) {
    static const MLPredictionOptions defaults;
    return options ? *options : defaults;
}

// The first index of the largest of `count` contiguous floats, or `fallback` when none compares
// (no values, or only NaN). Eight running lane maxima let the compiler use vector compares.
std::int64_t firstMaximumIndex(const float *values, std::int64_t count, std::int64_t fallback) {
    constexpr std::int64_t kLanes = 8;
    std::array<float, kLanes> lanes;
    // Starting at minus infinity and replacing on greater-than keeps NaN out of the lanes, so
    // max_element compares ordinary values.
    lanes.fill(-std::numeric_limits<float>::infinity());
    std::int64_t v = 0;
    for (; v + kLanes <= count; v += kLanes)
        for (std::int64_t lane = 0; lane < kLanes; ++lane)
            lanes[lane] = values[v + lane] > lanes[lane] ? values[v + lane] : lanes[lane];
    float best = *std::max_element(lanes.begin(), lanes.end());
    // Values after the last full block of eight: with count 19 the lanes cover 0 to 15 and this
    // loop takes 16 to 18.
    for (; v < count; ++v)
        best = values[v] > best ? values[v] : best;
    // The lanes hold values without positions, so a second pass finds the index, and starting at 0
    // makes the earliest of equal maxima win. If all values were NaN, best is still minus
    // infinity, nothing equals it and the fallback is returned.
    for (std::int64_t i = 0; i < count; ++i)
        if (values[i] == best)
            return i;
    return fallback;
}

// Element `index` of a Float32 or Float16 array's storage (the caller has checked the type).
float storedValue(const MLMultiArray &array, std::int64_t offset) {
    // Half floats are kept as raw 16-bit patterns and must be widened before they can be compared.
    if (array.dataType() == MLMultiArrayDataType::float16)
        return platform::ml::halfToFloat(array.data<std::uint16_t>()[offset]);
    return array.data<float>()[offset];
}

bool isFloatStorage(const MLMultiArray &array) {
    return array.dataType() == MLMultiArrayDataType::float32 || array.dataType() == MLMultiArrayDataType::float16;
}

} // namespace

// On by default. The values 0, false and no turn it off in any letter case, and other values leave
// it on. The environment is read anew at each call.
bool Manager::speculativeSkippingEnabled() {
    const char *value = std::getenv("SONVALE_ENABLE_SMART_SPECULATIVE");
    if (!value)
        return true;
    const std::string lower = platform::text::lowercased(value);
    return lower != "0" && lower != "false" && lower != "no";
}

// One decoder run can serve a whole window because a blank leaves the decoder state as it was. Its
// result holds up to the first non-blank row; later rows were scored with an outdated state and
// are scored again. With windowFrames 4 and 10 frames, a blank window 0 to 3 moves t to 4. A hit
// in row 1 of the next window emits at frame 5, drains that frame and sets t to 6, and the last
// window covers 6 to 9.
void Manager::runSpeculativeBlankDecodeV2(const MLMultiArray &encoded, const MLMultiArray &encoderProj,
                                          std::int64_t numEncoderFrames, const platform::ml::Model &decoder,
                                          const platform::ml::Model &jointBatched, DecodeState &state) {
    const std::int64_t windowFrames = std::max<std::int64_t>(jointNoEncProjBatchedK_, 1);
    // The batch buffer is kept across calls and made anew when the window size differs from its
    // second dimension.
    if (!encProjBatchReusable_ || encProjBatchReusable_->shape()[1] != windowFrames)
        encProjBatchReusable_ = MLMultiArray({1, windowFrames, kProjectedWidth}, MLMultiArrayDataType::float32);
    if (numEncoderFrames < 1)
        return;
    // The window batch reads whole rows of 640 channels at each of the chunk's frames.
    if (encoderProj.rank() != 3 || encoderProj.shape()[2] != kProjectedWidth ||
        encoderProj.shape()[1] < numEncoderFrames || !isFloatStorage(encoderProj))
        throw ASRError::processingFailed("Speculative decode needs a Float32 or Float16 encoder projection [1, " +
                                         std::to_string(numEncoderFrames) + ", " + std::to_string(kProjectedWidth) +
                                         "], got " + encoderProj.description());
    // Offsets are built from the array's own strides, since its rows may be padded or laid out in
    // another order.
    const std::int64_t frameStride = encoderProj.strides()[1], channelStride = encoderProj.strides()[2];
    MLMultiArray &batch = *encProjBatchReusable_;
    float *batchValues = batch.data<float>();

    std::int64_t t = 0;
    while (t < numEncoderFrames) {
        const std::int64_t w = std::min(numEncoderFrames - t, windowFrames);

        // The window's decoder run; its state is committed only with a token.
        MLMultiArray token = tokenInputBuf_ ? *tokenInputBuf_ : MLMultiArray({1, 1}, MLMultiArrayDataType::int32);
        token.data<std::int32_t>()[0] = state.token;
        MLMultiArray tokenLength = tokenLenBuf_ ? *tokenLenBuf_ : MLMultiArray({1}, MLMultiArrayDataType::int32);
        // The length is written into a fresh array alone, so tokenLenBuf_ must already hold 1.
        if (!tokenLenBuf_)
            tokenLength.data<std::int32_t>()[0] = 1;
        const auto decoded = decoder.prediction(
            MLDictionaryFeatureProvider(
                FeatureMap{{"token", token}, {"token_length", tokenLength}, {"h_in", state.h}, {"c_in", state.c}}),
            speculativeOptionsOr(decoderPredictionOptions_));
        auto decoderOut = decoded->multiArray("decoder_out");
        auto h = decoded->multiArray("h_out");
        auto c = decoded->multiArray("c_out");
        if (!decoderOut || !h || !c)
            throw ASRError::processingFailed("Speculative decoder failed");

        // The model takes a fixed window, so a short last window is filled up with zeros, which
        // also overwrite rows left from the window before. With 10 frames, t at 8 and a window of
        // 4, w is 2 and rows 2 and 3 are zeros.
        for (std::int64_t row = 0; row < windowFrames; ++row) {
            float *into = batchValues + row * kProjectedWidth;
            if (row >= w) {
                std::fill(into, into + kProjectedWidth, 0.0F);
                continue;
            }
            const std::int64_t base = (t + row) * frameStride;
            for (std::int64_t channel = 0; channel < kProjectedWidth; ++channel)
                into[channel] = storedValue(encoderProj, base + channel * channelStride);
        }
        const auto joined = jointBatched.prediction(
            MLDictionaryFeatureProvider(FeatureMap{
                {"encoder_proj", batch}, {"decoder", NemotronStreamingArrays::sliceDecoderOutput(*decoderOut)}}),
            speculativeOptionsOr(jointNoEncProjBatchedPredictionOptions_));
        const auto logits = joined->multiArray("logits");
        if (!logits)
            throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
        // scanWindowLogits uses shape and strides up to dimension 3 and reads w rows without
        // checking, so the layout is settled here.
        if (logits->rank() != 4 || logits->shape()[1] != windowFrames || !isFloatStorage(*logits))
            throw ASRError::processingFailed(
                "Speculative joint_noencproj_batched logits must be Float32 or Float16 [1, " +
                std::to_string(windowFrames) + ", 1, V], got " + logits->description());

        const auto hit = scanWindowLogits(*logits, w);
        ++specWindowsTotal_;
        // No row emitted, so h_out and c_out are dropped and the next window starts from the same
        // state and token.
        if (!hit) {
            ++specWindowsAllBlank_;
            t += w;
            continue;
        }
        ++specWindowsHitNonBlank_;
        const std::int64_t frame = t + hit->first;
        // This state already includes the previous token, so it is committed before the new token
        // is emitted, and draining continues from there.
        state.h = std::move(*h);
        state.c = std::move(*c);
        emitLocked(hit->second, frame, state);
        drainFrameLocked(encoded, encoderProj, frame, state);
        t = frame + 1;
    }
}

// Returns the first row, counted from the window's start, whose choice is not blank, together with
// that token, or nullopt when the first `rows` rows are all blank. The zero-filled rows lie beyond
// `rows` and are not looked at.
std::optional<std::pair<std::int64_t, std::int64_t>> Manager::scanWindowLogits(const MLMultiArray &logits,
                                                                               std::int64_t rows) {
    const std::int64_t blank = config_.blankIdx;
    const std::int64_t vocabulary = logits.shape()[3];
    const std::int64_t rowStride = logits.strides()[1], tokenStride = logits.strides()[3];
    // firstMaximumIndex walks contiguous floats, so half floats and spaced-out layouts take the
    // scalar loop.
    const bool unitFloats = logits.dataType() == MLMultiArrayDataType::float32 && tokenStride == 1;
    const std::vector<NemotronVocabularyBias::Candidate> *candidates =
        vocabularyBias_ ? &vocabularyBias_->candidates() : nullptr;
    for (std::int64_t row = 0; row < rows; ++row) {
        const std::int64_t base = row * rowStride;
        const auto at = [&](std::int64_t v) { return storedValue(logits, base + v * tokenStride); };
        std::int64_t plain = blank;
        if (unitFloats) {
            plain = firstMaximumIndex(logits.data<float>() + base, vocabulary, blank);
        } else {
            float best = kLowestScore;
            for (std::int64_t v = 0; v < vocabulary; ++v)
                if (const float value = at(v); value > best)
                    best = value, plain = v;
        }
        std::int64_t chosen = plain;
        if (candidates && !candidates->empty()) {
            // The plain choice may be the blank standing in for a row without scores.
            const float plainLogit = plain < vocabulary ? at(plain) : kLowestScore;
            // The bar is the plain choice's raw score and the comparison is strict, so a tie keeps
            // the plain token. With blank at 5.0, a candidate at 3.2 with boost 2.0 scores 5.2 and
            // turns a blank row into a hit.
            float best = plainLogit;
            for (const auto &candidate : *candidates) {
                if (candidate.tokenId < 0 || candidate.tokenId >= vocabulary)
                    continue;
                const float score = at(candidate.tokenId) + candidate.boost;
                if (score > best)
                    best = score, chosen = candidate.tokenId;
            }
            if (chosen != plain)
                traceBiasFlip(plain, chosen, plainLogit, at(chosen));
        }
        if (chosen != blank)
            return std::pair{row, chosen};
    }
    return std::nullopt;
}

void Manager::drainFrameLocked(const MLMultiArray &encoded, const MLMultiArray &encoderProj, std::int64_t frame,
                               DecodeState &state) {
    std::optional<MLMultiArray> extracted;
    if (encoderStepBuf_)
        NemotronStreamingArrays::fillEncoderStep(*encoderStepBuf_, encoded, frame);
    else
        extracted = NemotronStreamingArrays::extractEncoderStep(encoded, frame);
    const MLMultiArray &encoderStep = encoderStepBuf_ ? *encoderStepBuf_ : *extracted;
    std::optional<MLMultiArray> projStep;
    // The projected frame is prepared just for the model that takes it; otherwise projStep is
    // passed on empty.
    if (decoderJointNoEncProj_) {
        if (encoderProjStepBuf_) {
            NemotronStreamingArrays::fillEncoderProjStep(*encoderProjStepBuf_, encoderProj, frame);
            projStep = *encoderProjStepBuf_;
        } else {
            projStep = NemotronStreamingArrays::extractEncoderProjStep(encoderProj, frame);
        }
    }
    // The window's token was the frame's first; at most nine more follow it.
    for (int step = 1; step < kMaxSymbolsPerFrame; ++step) {
        const std::int64_t token = decodeStepLocked(true, projStep, encoderStep, state, kDrainFailures);
        if (token == config_.blankIdx)
            return;
        emitLocked(token, frame, state);
    }
}

} // namespace sonvale

/*
 * Decodes one window of encoder frames greedily into tokens with frame times, durations and
 * confidences. decodeWithTimings picks a start frame, then alternates joint steps, which propose a
 * token and its duration, with decoder steps, which run only after an emitted token or when no
 * decoder output is cached. WindowDecoding holds the call's reusable arrays and wraps both models,
 * while free functions replace tokens that do not fit the requested language. The caller's
 * TdtDecoderState carries the LSTM arrays, last token, cached output and time jump onward, so a
 * stream's windows must be decoded in order with the same state.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDurationMapping.hpp"
#include "Sonvale/Shared/ANEMemoryUtils.hpp"
#include "Sonvale/Shared/MLMultiArrayOperations.hpp"
#include "Sonvale/Shared/TokenLanguageFilter.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sonvale {

using platform::ml::MLFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// 2 s of encoder frames at 0.08 s each: where a continued stream starts when nothing says otherwise.
constexpr int kDefaultContinuationFrame = 25;
constexpr std::string_view kWordBoundaryMark = "\u2581";

// Clamps to 0..1, so 1.2 becomes 1. Non-finite values are caught first, because infinity would
// otherwise clamp to 1 and pass for full confidence.
float confidenceOf(float probability) {
    if (!std::isfinite(probability))
        return 0.0F;
    return std::max(0.0F, std::min(probability, 1.0F));
}

std::string withoutWordBoundaryMarks(std::string text) {
    // The search resumes at the erased spot, not one past it, because the following text has moved
    // there and may begin with another mark. A token made of marks alone becomes empty.
    for (std::size_t at = text.find(kWordBoundaryMark); at != std::string::npos; at = text.find(kWordBoundaryMark, at))
        text.erase(at, kWordBoundaryMark.size());
    return text;
}

// The decoder model's inputs: the token and length arrays of the call and the state's current arrays.
class DecoderInputProvider : public MLFeatureProvider {
public:
    DecoderInputProvider(MLMultiArray targets, MLMultiArray targetLength, const TdtDecoderState &state)
        : targets_(std::move(targets)), targetLength_(std::move(targetLength)), state_(state) {}

    std::set<std::string> featureNames() const override { return {"targets", "target_length", "h_in", "c_in"}; }
    std::optional<MLFeatureValue> featureValue(const std::string &name) const override {
        if (name == "targets")
            return MLFeatureValue(targets_);
        if (name == "target_length")
            return MLFeatureValue(targetLength_);
        // Read through the state reference at each request, so a prediction gets the arrays the
        // state holds at that moment, even if an earlier step replaced them.
        if (name == "h_in")
            return MLFeatureValue(state_.hiddenState);
        if (name == "c_in")
            return MLFeatureValue(state_.cellState);
        return std::nullopt;
    }

    void setToken(int token) { targets_.setValue(0, token); }

private:
    MLMultiArray targets_;
    MLMultiArray targetLength_;
    const TdtDecoderState &state_;
};

// Replaces a token written in another script than the language's with the best top-K candidate in it.
void filterToScript(int &label, float &score, const TdtJointDecision &decision, std::optional<Language> language,
                    const TdtDecoderV3::Vocabulary *vocabulary, int blankId) {
    if (label == blankId || !language || vocabulary == nullptr || !decision.topKIds || !decision.topKLogits)
        return;
    if (decision.topKIds->empty() || vocabulary->empty())
        return;
    const auto entry = vocabulary->find(label);
    if (entry == vocabulary->end())
        return;
    const std::string text = withoutWordBoundaryMarks(entry->second);
    const Script wanted = script(*language);
    // A token that is nothing but word boundary marks has no script to judge, so it is kept.
    if (text.empty() || TokenLanguageFilter::matches(text, wanted))
        return;
    if (const auto choice =
            TokenLanguageFilter::filterTopK(*decision.topKIds, *decision.topKLogits, *vocabulary, wanted)) {
        label = choice->tokenId;
        score = confidenceOf(choice->probability);
    }
}

// Everything one decoding call allocates, and its steps.
class WindowDecoding {
public:
    // References are kept, not copied, so the arguments must outlive the object. buffers_ also
    // points at the member jointInputs_, so a copied or moved object would still use the old one's
    // provider.
    WindowDecoding(const ASRConfig &config, TdtModelInference &inference, const EncoderFrameView &frames,
                   const platform::ml::Model &decoderModel, const platform::ml::Model &jointModel,
                   TdtDecoderState &state, const TdtDecoderV3::Window &window,
                   const platform::CancellationToken &cancellation)
        : tdt_(config.tdtConfig()), inference_(inference), frames_(frames), decoderModel_(decoderModel),
          jointModel_(jointModel), state_(state), window_(window), cancellation_(cancellation),
          decoderInputs_(int32Array({1, 1}, 0), int32Array({1}, 1), state),
          decoderStep_(ANEMemoryUtils::createAlignedArray({1, TdtDecoderState::predictionHiddenSize, 1},
                                                          MLMultiArrayDataType::float32, true)),
          jointInputs_(ANEMemoryUtils::createAlignedArray({1, config.encoderHiddenSize(), 1},
                                                          MLMultiArrayDataType::float32, true),
                       decoderStep_) {
        buffers_.encoderStep = jointInputs_.encoderStep();
        buffers_.encoderDestPtr = buffers_.encoderStep.data<float>();
        buffers_.encoderDestStride = buffers_.encoderStep.strides()[1];
        buffers_.inputProvider = &jointInputs_;
        buffers_.tokenIdBacking = MLMultiArray({1, 1, 1}, MLMultiArrayDataType::int32);
        buffers_.tokenProbBacking = MLMultiArray({1, 1, 1}, MLMultiArrayDataType::float32);
        buffers_.durationBacking = MLMultiArray({1, 1, 1}, MLMultiArrayDataType::int32);
    }

    // Runs the decoder on `token`; the model writes the new LSTM state into the state's own arrays.
    MLMultiArray decoderStep(int token) {
        decoderInputs_.setToken(token);
        auto &backings = inference_.predictionOptions.outputBackings;
        // These options are shared with the joint steps, which register backings of their own, so
        // the old entries must go before the decoder's outputs are named.
        backings.clear();
        backings.emplace("h_out", state_.hiddenState);
        backings.emplace("c_out", state_.cellState);
        const auto outputs = decoderModel_.prediction(decoderInputs_, inference_.predictionOptions);
        state_.update(*outputs);
        auto projection = outputs->multiArray("decoder");
        if (!projection)
            throw ASRError::processingFailed("Invalid decoder output");
        return *projection;
    }

    // A joint step at `frame` with `decoderOutput`, copied into the decoder step only when it changed.
    TdtJointDecision joint(std::int64_t frame, const MLMultiArray &decoderOutput, std::uint64_t outputVersion) {
        // preparedVersion_ starts at 0 and real versions at 1, so the first call copies. Blanks at
        // frames 10, 11 and 13 then share one version and cost one copy for three joint steps.
        if (outputVersion != preparedVersion_) {
            TdtModelInference::normalizeDecoderProjection(decoderOutput, decoderStep_);
            preparedVersion_ = outputVersion;
        }
        return inference_.runJointPrepared(frames_, frame, decoderStep_, jointModel_, buffers_,
                                           window_.language.has_value());
    }

    // Language filter and French blocklist on a decoded token.
    void filter(int &label, float &score, const TdtJointDecision &decision) const {
        if (label != tdt_.blankId)
            filterToScript(label, score, decision, window_.language, window_.vocabulary, tdt_.blankId);
        // Runs after the script filter and on its result, so a replacement is checked against the
        // blocklist too.
        if (window_.language == Language::french && decision.topKIds && decision.topKLogits && window_.vocabulary)
            TdtDecoderV3::applyEnglishBlocklist(label, score, *decision.topKIds, *decision.topKLogits,
                                                *window_.vocabulary, tdt_.blankId);
    }

    int duration(const TdtJointDecision &decision) const {
        return TdtDurationMapping::mapDurationBin(decision.durationBin, tdt_.durationBins);
    }

    void checkCancellation() const { cancellation_.throwIfCancelled(); }

    // Records a decoded token as emitted or, before the caller's threshold, as suppressed.
    void record(TdtHypothesis &hypothesis, int token, int localFrame, float confidence, int duration) const {
        // With an offset of 100, local frame 12 is recorded as 112: emitted for a threshold of
        // 110, suppressed for 120. A frame equal to the threshold counts as emitted.
        const int globalFrame = localFrame + window_.globalFrameOffset;
        if (!window_.emitTokensAfterGlobalFrame || globalFrame >= *window_.emitTokensAfterGlobalFrame) {
            hypothesis.ySequence.push_back(token);
            hypothesis.timestamps.push_back(globalFrame);
            hypothesis.tokenConfidences.push_back(confidence);
            hypothesis.tokenDurations.push_back(duration);
            hypothesis.score += confidence;
        } else {
            hypothesis.suppressedTokens.push_back(token);
            hypothesis.suppressedTimestamps.push_back(globalFrame);
        }
        // Set in both branches, since a suppressed token still becomes the decoder's next input.
        hypothesis.lastToken = token;
    }

private:
    const TdtConfig &tdt_;
    TdtModelInference &inference_;
    const EncoderFrameView &frames_;
    const platform::ml::Model &decoderModel_;
    const platform::ml::Model &jointModel_;
    TdtDecoderState &state_;
    const TdtDecoderV3::Window &window_;
    const platform::CancellationToken &cancellation_;
    DecoderInputProvider decoderInputs_;
    // Must be declared before jointInputs_: members are initialized in declaration order and
    // jointInputs_ is built from this array.
    MLMultiArray decoderStep_;
    ReusableJointInputProvider jointInputs_;
    TdtModelInference::JointBuffers buffers_;
    std::uint64_t preparedVersion_ = 0;
};

TdtHypothesis emptyHypothesis(const TdtDecoderState &state) {
    TdtHypothesis hypothesis;
    hypothesis.decState = state;
    return hypothesis;
}

// An override wins unchanged. Otherwise a time jump of 3 with an adjustment of 25 starts at frame
// 28, a jump of -5 with an adjustment of 2 is raised to 0, and a stream without a jump starts at
// the adjustment itself.
int startingFrame(const TdtDecoderState &state, const TdtDecoderV3::Window &window) {
    if (window.initialTimeIndexOverride)
        return *window.initialTimeIndexOverride;
    if (!state.timeJump)
        return window.contextFrameAdjustment;
    if (*state.timeJump == 0 && window.contextFrameAdjustment == 0)
        return kDefaultContinuationFrame;
    return std::max(0, *state.timeJump + window.contextFrameAdjustment);
}

// The current decoder output and a number that changes whenever it does (so the joint's copy of it is
// refreshed exactly then).
struct DecoderOutput {
    std::optional<MLMultiArray> array;
    std::uint64_t version = 0;

    void set(MLMultiArray value, std::uint64_t &counter) {
        array = std::move(value);
        // The counter is shared by all outputs of a call, so an output made for one iteration and
        // the current one cannot carry the same number for different arrays.
        version = ++counter;
    }
};

} // namespace

TdtDecoderV3::TdtDecoderV3(AppLogger logger, ASRConfig config, TdtModelInference modelInference)
    : logger_(std::move(logger)), config_(std::move(config)), modelInference_(std::move(modelInference)) {}

const std::unordered_set<int> &TdtDecoderV3::englishBlocklistIds() {
    static const std::unordered_set<int> ids{506,  547,  575,  750,  924,  1050, 1103, 1180, 1491, 1502, 1535,
                                             1647, 1714, 1842, 1868, 1960, 1974, 1976, 2336, 2530, 2681, 2783,
                                             3109, 3247, 3285, 3357, 3470, 3592, 3629, 4020, 4223, 4250, 4333,
                                             4384, 4396, 4421, 4611, 4908, 4980, 5726, 5831, 6167, 6843, 7603};
    return ids;
}

const std::unordered_set<int> &TdtDecoderV3::defaultPunctuationTokenIds() {
    static const std::unordered_set<int> ids{7883, 7956, 8020};
    return ids;
}

void TdtDecoderV3::applyEnglishBlocklist(int &label, float &score, const std::vector<int> &topKIds,
                                         const std::vector<float> &topKLogits, const Vocabulary &vocabulary,
                                         int blankId) {
    const auto &blocked = englishBlocklistIds();
    const std::size_t candidates = std::min(topKIds.size(), topKLogits.size());
    if (label == blankId || blocked.count(label) == 0 || candidates == 0)
        return;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < candidates; ++i) {
        const int id = topKIds[i];
        // A candidate must not be blank or blocked itself, or the swap would lose the word or
        // bring in another blocked one.
        if (id == blankId || blocked.count(id) > 0)
            continue;
        const auto entry = vocabulary.find(id);
        if (entry == vocabulary.end())
            continue;
        const std::string text = withoutWordBoundaryMarks(entry->second);
        if (!text.empty() && !TokenLanguageFilter::matches(text, Script::latin))
            continue;
        if (!best || topKLogits[i] > topKLogits[*best])
            best = i;
    }
    if (!best)
        return;
    // Subtracting the largest logit leaves the softmax unchanged but keeps the exponents at or
    // below 0, so exp cannot overflow. For logits 5 and 3 the terms are 1 and about 0.135, and
    // choosing the second gives a score of about 0.12.
    const float largest = *std::max_element(topKLogits.begin(), topKLogits.end());
    double sum = 0.0;
    for (float logit : topKLogits)
        sum += std::exp(static_cast<double>(logit) - largest);
    label = topKIds[*best];
    score = sum > 0.0 ? static_cast<float>(std::exp(static_cast<double>(topKLogits[*best]) - largest) / sum) : 0.0F;
}

TdtHypothesis TdtDecoderV3::decodeWithTimings(const MLMultiArray &encoderOutput, int encoderSequenceLength,
                                              int actualAudioFrames, const platform::ml::Model &decoderModel,
                                              const platform::ml::Model &jointModel, TdtDecoderState &state,
                                              const Window &window, const platform::CancellationToken &cancellation) {
    // Windows under two frames return no tokens and leave the state untouched, so an existing time
    // jump carries over to the next call.
    if (encoderSequenceLength < 2)
        return emptyHypothesis(state);
    const EncoderFrameView frames(encoderOutput, encoderSequenceLength, config_.encoderHiddenSize());
    const TdtConfig &tdt = config_.tdtConfig();
    const int blank = tdt.blankId;
    // The main loop stops at the shorter of the two lengths: with 188 encoder frames and 150 of
    // audio, decoding ends at 150 and lastFrame is 149.
    const int effectiveLength = std::min(encoderSequenceLength, actualAudioFrames);
    const int lastFrame = effectiveLength - 1;
    const int start = startingFrame(state, window);
    if (start >= effectiveLength)
        return emptyHypothesis(state);

    TdtHypothesis hypothesis = emptyHypothesis(state);
    WindowDecoding decoding(config_, modelInference_, frames, decoderModel, jointModel, state, window, cancellation);
    const auto jointFrame = [&](int position) { return std::min(lastFrame, position); };

    std::uint64_t versions = 0;
    DecoderOutput current;
    // No last token and no cached output mark a fresh stream: the LSTM arrays are zeroed and a
    // blank primes the decoder. The output is cached in the state, so the next window can start
    // from it even if this one holds only blanks.
    if (!state.lastToken && !state.predictorOutput) {
        resetData(state.hiddenState, 0.0);
        resetData(state.cellState, 0.0);
        state.predictorOutput = decoding.decoderStep(blank);
    }
    if (state.predictorOutput)
        current.set(*state.predictorOutput, versions);

    std::optional<int> lastToken = state.lastToken;
    int decodedCount = 0;
    int stretchStart = start;
    int symbolsAtFrame = 0;
    int lastEmissionFrame = -1;
    int position = start;
    // Records first, then feeds the token to the decoder, so the next joint step is conditioned on
    // it. The arrays are assigned again so that the hypothesis refers to whichever ones the state
    // now holds.
    const auto emitted = [&](int token, int frame, float confidence, int duration) {
        decoding.record(hypothesis, token, frame, confidence, duration);
        current.set(decoding.decoderStep(token), versions);
        hypothesis.decState->hiddenState = state.hiddenState;
        hypothesis.decState->cellState = state.cellState;
    };

    while (position < effectiveLength) {
        decoding.checkCancellation();
        // Without a cached output the step's output serves this iteration only.
        DecoderOutput iteration = current;
        // Reached when the state came in with a last token but no cached output. Once a token is
        // emitted, `current` holds an array and this no longer runs.
        if (!iteration.array)
            iteration.set(decoding.decoderStep(lastToken.value_or(blank)), versions);

        TdtJointDecision decision = decoding.joint(jointFrame(position), *iteration.array, iteration.version);
        int token = decision.token;
        float confidence = confidenceOf(decision.probability);
        decoding.filter(token, confidence, decision);
        int duration = decoding.duration(decision);
        // A further token of zero duration on the frame just emitted from is given one frame, so
        // the position moves on. After a token at frame 10, another one there with duration 0
        // makes next 11 instead of 10.
        if (token != blank && duration == 0 && position == lastEmissionFrame && symbolsAtFrame > 0)
            duration = 1;
        // A blank advances by at least one frame, or the same frame would be asked the same
        // question without end. A token may keep 0 and let another follow on its frame.
        int step = token == blank ? std::max(duration, 1) : duration;
        int next = position + step;

        // Blanks move on without running the decoder: its output has not changed.
        while (token == blank && next < effectiveLength) {
            position = next;
            decoding.checkCancellation();
            decision = decoding.joint(jointFrame(position), *iteration.array, iteration.version);
            token = decision.token;
            confidence = confidenceOf(decision.probability);
            decoding.filter(token, confidence, decision);
            duration = decoding.duration(decision);
            // The zero-duration rule above is not needed here: each pass has moved at least one
            // frame on, so position is already beyond lastEmissionFrame.
            step = token == blank ? std::max(duration, 1) : duration;
            next = position + step;
        }
        // A token whose duration reaches the end belongs to the next window.
        if (next >= effectiveLength || token == blank) {
            position = next;
            continue;
        }

        // Past the count, the rest of the window is decoded as a further stretch with a count of its own, so
        // dense speech keeps every token. Only a stretch that never left its first frame ends the window
        // there: tokens of zero duration forced onto the last frame would otherwise come without end.
        if (++decodedCount > tdt.maxTokensPerChunk) {
            if (position == stretchStart) {
                position = next;
                break;
            }
            // The current token is the first of the new stretch. With a limit of 150, the 151st
            // token restarts the count at 1 and makes its own frame the stretch's start.
            decodedCount = 1;
            stretchStart = position;
        }
        emitted(token, position, confidence, step);
        state.predictorOutput = current.array;

        bool forceOn = false;
        // Counts the tokens emitted on one frame in a row. With a limit of 2, a second token on
        // frame 10 with duration 1 has next at 11, which forceOn raises to 12 before clearing the
        // count.
        if (position == lastEmissionFrame) {
            forceOn = ++symbolsAtFrame >= tdt.maxSymbolsPerStep;
        } else if (tdt.maxSymbolsPerStep > 1) {
            symbolsAtFrame = 1;
            lastEmissionFrame = position;
        } else {
            forceOn = true;
        }
        if (forceOn) {
            // Capped at the last frame, so a forced step does not by itself end the window.
            next = std::min(lastFrame, next + 1);
            symbolsAtFrame = 0;
            lastEmissionFrame = -1;
        }
        lastToken = token;
        position = next;
    }
    const int endPosition = position;

    // After the last audio, up to maxSymbolsPerStep extra joint steps look for tokens still
    // pending near the end, stopping early after consecutiveBlankLimit blanks in a row.
    if (window.isLastChunk) {
        if (tdt.maxSymbolsPerStep >= 1) {
            const int frameCount = static_cast<int>(frames.count());
            int blanksInARow = 0;
            int at = endPosition;
            for (int i = 0; i < tdt.maxSymbolsPerStep && blanksInARow < tdt.consecutiveBlankLimit; ++i) {
                decoding.checkCancellation();
                DecoderOutput flushOutput = current;
                if (!flushOutput.array)
                    flushOutput.set(decoding.decoderStep(lastToken.value_or(blank)), versions);
                int frame = 0;
                // The steps take turns between the running position, the last audio frame and the
                // one before it. With 120 frames, 100 of them audio, and `at` starting at 103, the
                // first three steps read frames 103, 99 and 98.
                switch (i % 3) {
                case 0:
                    frame = std::min(frameCount - 1, at);
                    break;
                case 1:
                    frame = std::min(frameCount - 1, lastFrame);
                    break;
                default:
                    frame = std::min(frameCount - 1, std::max(0, effectiveLength - 2));
                }
                const TdtJointDecision decision = decoding.joint(frame, *flushOutput.array, flushOutput.version);
                const float confidence = confidenceOf(decision.probability);
                const int duration = decoding.duration(decision);
                if (decision.token == blank) {
                    ++blanksInARow;
                } else {
                    emitted(decision.token, std::min(lastFrame, at), confidence, duration);
                    lastToken = decision.token;
                    blanksInARow = 0;
                }
                at = std::min(effectiveLength, at + std::max(duration, 1));
            }
        }
        state.predictorOutput.reset();
    }

    state.lastToken = lastToken;
    const auto &punctuation =
        window.punctuationTokenIds != nullptr ? *window.punctuationTokenIds : defaultPunctuationTokenIds();
    // Dropping the cached output makes the next window begin by running the decoder on the
    // punctuation token again.
    if (lastToken && punctuation.count(*lastToken) > 0)
        state.predictorOutput.reset();
    // Ending at position 103 in a window of 100 frames stores 3, which startingFrame adds to the
    // next window's adjustment.
    if (window.isLastChunk)
        state.timeJump.reset();
    else
        state.timeJump = endPosition - effectiveLength;
    return hypothesis;
}

} // namespace sonvale

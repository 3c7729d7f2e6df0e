// The greedy loop over the cache-external decoder and its companions (masks, logits, penalties).
#include "Sonvale/ASR/Cohere/CohereAsrConfig.hpp"
#include "Sonvale/ASR/Cohere/CohereAsrError.hpp"
#include "Sonvale/ASR/Cohere/CoherePipeline.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <cstring>
#include <set>

namespace sonvale {
namespace ml = platform::ml;

namespace {

// Added to attention scores, so 0 leaves a position open and this value all but closes it. It fits
// the range of float16, which ends near -65504, and the masks can have that type.
constexpr float kMasked = -10000.0F;
// Goes only into the float32 copy of the logits, never into a mask, so it may lie far outside the
// float16 range.
constexpr float kBanned = -1e9F;

// Closes the flat positions from first up to but not including end. Both ends are clamped to the
// array, so a negative first, an end past the array or an empty range is harmless. Flat indexing
// suits these masks because all axes but the last are 1.
void maskFrom(ml::MLMultiArray &mask, std::int64_t first, std::int64_t end) {
    for (std::int64_t i = std::max<std::int64_t>(first, 0); i < std::min(end, mask.count()); ++i)
        mask.setValue(i, kMasked);
}

void maskFrom(ml::MLMultiArray &mask, std::int64_t first) {
    maskFrom(mask, first, mask.count());
}

ml::MLMultiArray int32Scalar2D(std::int32_t value) {
    ml::MLMultiArray array({1, 1}, ml::MLMultiArrayDataType::int32);
    array.data<std::int32_t>()[0] = value;
    return array;
}

// Layer 0 gives "k_cache_0", the input that cacheElementType looks up. The decoder's outputs use
// the same name with "_out" added, so a change here must match the model on both sides.
std::string cacheName(const char *kind, int layer) {
    return std::string(kind) + "_cache_" + std::to_string(layer);
}

// Steps the decoder may take: the prompt plus the budget, at most the cache's positions.
int stepLimit(std::size_t promptLength, int maxNewTokens) {
    // The sum is made in 64 bits so a huge budget cannot overflow int before it is capped. A
    // negative budget is accepted while the sum stays at 0 or more: a 10-token prompt with -3
    // gives 7 steps, which end inside the prompt and generate nothing.
    const long long wanted = static_cast<long long>(promptLength) + maxNewTokens;
    if (wanted < 0)
        throw CohereAsrError::invalidInput("maxNewTokens " + std::to_string(maxNewTokens) + " leaves no room for the " +
                                           std::to_string(promptLength) + "-token prompt");
    return static_cast<int>(std::min<long long>(wanted, CohereAsrConfig::maxSeqLen));
}

bool isValidIndex(int id, const std::vector<float> &logits) {
    return id >= 0 && static_cast<std::size_t>(id) < logits.size();
}

} // namespace

// Takes the type from the first key cache and lets it stand for all the caches and both masks. A
// decoder that does not declare that input as an array with a constraint gets float16.
ml::MLMultiArrayDataType CoherePipeline::cacheElementType(const ml::Model &decoder) {
    const auto &inputs = decoder.modelDescription().inputDescriptionsByName;
    const auto declared = inputs.find("k_cache_0");
    if (declared != inputs.end() && declared->second.type == ml::MLFeatureType::multiArray &&
        declared->second.multiArrayConstraint)
        return declared->second.multiArrayConstraint->dataType;
    return ml::MLMultiArrayDataType::float16;
}

// With 6 encoder positions of which 4 are valid, positions 0 to 3 stay 0 and positions 4 and 5 are
// masked.
ml::MLMultiArray CoherePipeline::buildCrossAttentionMask(int encoderSeqLen, int encoderValid,
                                                         ml::MLMultiArrayDataType dtype) {
    ml::MLMultiArray mask({1, 1, 1, encoderSeqLen}, dtype);
    zeroFill(mask);
    maskFrom(mask, std::min(encoderValid, encoderSeqLen));
    return mask;
}

// At step 3 the growing form is four zeros, one for each token fed so far. The static form keeps
// the full cache length at every step, with positions 0 to 3 open and the rest masked, so the
// unfilled cache slots draw no attention.
ml::MLMultiArray CoherePipeline::buildSelfAttentionMask(int step, bool useStatic, ml::MLMultiArrayDataType dtype) {
    if (!useStatic) {
        ml::MLMultiArray mask({1, 1, 1, step + 1}, dtype);
        zeroFill(mask);
        return mask;
    }
    ml::MLMultiArray mask({1, 1, 1, CohereAsrConfig::maxSeqLen}, dtype);
    zeroFill(mask);
    maskFrom(mask, static_cast<std::int64_t>(step) + 1);
    return mask;
}

void CoherePipeline::zeroFill(ml::MLMultiArray &array) {
    // All-zero bits are zero in every element type the runtime has; the span covers padded strides too.
    std::memset(array.dataPointer(), 0, array.byteLength());
}

// Gives the penalties a writable float32 copy, so they work the same whatever element type the
// model returns.
std::vector<float> CoherePipeline::copyLogitsFloat32(const ml::MLMultiArray &logits) {
    std::vector<float> values(static_cast<std::size_t>(logits.count()));
    logits.readFloats(values);
    return values;
}

void CoherePipeline::applyRepetitionPenalty(std::vector<float> &logits, const std::vector<int> &history,
                                            float penalty) {
    if (penalty == 1.0F || history.empty())
        return;
    // The set makes each id count once, however often it occurs in the history.
    const std::set<int> seen(history.begin(), history.end());
    for (const int id : seen) {
        if (!isValidIndex(id, logits))
            continue;
        float &logit = logits[static_cast<std::size_t>(id)];
        // The sign decides the operation so that a penalty above 1 lowers the score either way:
        // with 2, a logit of 4 becomes 2 and one of -4 becomes -8. Dividing a negative logit would
        // raise it instead.
        logit = logit >= 0.0F ? logit / penalty : logit * penalty;
    }
}

// Bans each token that would complete an n-gram already in the history. With n = 3 and history 5 6
// 7 5 6, the key is 5 6; it matches at index 0, so 7, which followed it there, is banned. An n
// below 1 turns the rule off.
void CoherePipeline::applyNoRepeatNgram(std::vector<float> &logits, const std::vector<int> &history, int n) {
    const auto length = static_cast<long long>(history.size());
    if (n < 1 || length < n - 1)
        return;
    std::set<int> banned;
    if (n == 1) {
        // With n = 1 the key is empty, so every token seen so far is banned, those of the prompt
        // included.
        banned.insert(history.begin(), history.end());
    } else {
        const auto keyLength = static_cast<std::size_t>(n - 1);
        const auto key = history.end() - static_cast<std::ptrdiff_t>(keyLength);
        // The bound keeps a following token inside the history for every window, so the key at the
        // very end is never compared with itself. With exactly n - 1 tokens the loop does not run.
        for (long long i = 0; i + n <= length; ++i) {
            const auto window = history.begin() + i;
            if (std::equal(window, window + static_cast<std::ptrdiff_t>(keyLength), key))
                banned.insert(window[static_cast<std::ptrdiff_t>(keyLength)]);
        }
    }
    for (const int id : banned)
        if (isValidIndex(id, logits))
            logits[static_cast<std::size_t>(id)] = kBanned;
}

// Feeds one token per step, first the prompt and then the decoder's own choices, and carries the
// caches from each output into the next input. It returns early at the end token; running out of
// steps sets reachedLimit instead.
CoherePipeline::Decoded CoherePipeline::decodeCacheExternal(const Encoded &encoded, CohereAsrConfig::Language language,
                                                            int maxNewTokens, float repetitionPenalty,
                                                            int noRepeatNgram, const ml::Model &decoder,
                                                            bool useStaticSelfMask) const {
    const ml::MLMultiArrayDataType dtype = cacheElementType(decoder);
    const int layers = CohereAsrConfig::numDecoderLayers;
    const std::vector<std::int64_t> cacheShape{1, CohereAsrConfig::numDecoderHeads, CohereAsrConfig::maxSeqLen,
                                               CohereAsrConfig::headDim};
    std::map<std::string, ml::MLMultiArray> inputs;
    for (int layer = 0; layer < layers; ++layer) {
        // Owning arrays start zero-filled: an empty cache.
        inputs.insert_or_assign(cacheName("k", layer), ml::MLMultiArray(cacheShape, dtype));
        inputs.insert_or_assign(cacheName("v", layer), ml::MLMultiArray(cacheShape, dtype));
    }
    const auto sequence = static_cast<int>(encoded.hidden.shape()[1]);
    ml::MLMultiArray crossMask = buildCrossAttentionMask(sequence, encoded.validFrames, dtype);
    // The mask already closes the frames from validFrames on; this closes those before firstFrame
    // too. With firstFrame 2 and validFrames 8, only frames 2 to 7 can be attended to.
    maskFrom(crossMask, 0, encoded.firstFrame);
    inputs.insert_or_assign("cross_attention_mask", crossMask);
    // This entry and the cross mask are set once and reused at each step, while the token,
    // position, self mask and caches are replaced.
    inputs.insert_or_assign("encoder_hidden_states", encoded.hidden);

    const std::vector<int> prompt = CohereAsrConfig::promptSequence(language);
    const int limit = stepLimit(prompt.size(), maxNewTokens);
    std::vector<int> history;
    Decoded decoded;
    std::vector<int> &generated = decoded.tokens;
    int fed = prompt.front();
    // A budget below the decoder's room cuts the pass; one step more, whose token is not kept, tells a pass
    // that said everything from one that was cut before the speech ended.
    const bool peeks = maxNewTokens < defaultMaxNewTokens && limit >= static_cast<int>(prompt.size()) &&
                       limit < CohereAsrConfig::maxSeqLen;
    // The extra step runs with step equal to limit. That is still a valid cache position, because
    // peeking requires a limit below maxSeqLen.
    for (int step = 0; step < limit + (peeks ? 1 : 0); ++step) {
        inputs.insert_or_assign("input_id", int32Scalar2D(fed));
        inputs.insert_or_assign("position_id", int32Scalar2D(step));
        inputs.insert_or_assign("attention_mask", buildSelfAttentionMask(step, useStaticSelfMask, dtype));
        const auto output = decoder.prediction(ml::MLDictionaryFeatureProvider(inputs));

        const auto logitsArray = output->multiArray("logits");
        if (!logitsArray)
            throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
        // Without this check an empty array would make the search for the maximum return index 0,
        // a token the decoder never scored.
        if (logitsArray->count() < 1)
            throw CohereAsrError::decodingFailed("Decoder output 'logits' is empty");
        std::vector<float> logits = copyLogitsFloat32(*logitsArray);
        // These logits score the token after the one fed at this step, so that token is the latest of
        // the sequence: the repetition penalty must see it, and the n-gram key must end with it.
        history.push_back(fed);
        applyRepetitionPenalty(logits, history, repetitionPenalty);
        applyNoRepeatNgram(logits, history, noRepeatNgram);
        // Among equal scores the lowest id wins, as max_element returns the first maximum.
        const int chosen = static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());

        // While prompt tokens remain, the choice is dropped and the next prompt token is fed. With
        // a 10-token prompt, step 9 is the first whose choice counts.
        if (static_cast<std::size_t>(step) + 1 < prompt.size()) {
            fed = prompt[static_cast<std::size_t>(step) + 1];
        } else {
            // Tested before the peek step below, so a pass whose end token comes right after the
            // budget still returns as complete. The end token itself is not put into the tokens.
            if (chosen == CohereAsrConfig::SpecialTokens::eosToken)
                return decoded;
            if (step == limit) {
                decoded.firstCutToken = chosen;
                break;
            }
            generated.push_back(chosen);
            fed = chosen;
        }

        // Runs on prompt steps too, which is how the prompt gets into the caches. Skipping a layer
        // would leave it with the state of an earlier step at the next prediction.
        for (int layer = 0; layer < layers; ++layer) {
            for (const char *kind : {"k", "v"}) {
                const std::string name = cacheName(kind, layer);
                auto updated = output->multiArray(name + "_out");
                if (!updated)
                    throw CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(layer));
                inputs.insert_or_assign(name, *updated);
            }
        }
    }
    // The step limit came before the end token: the stretch may say more than one pass holds.
    decoded.reachedLimit = true;
    return decoded;
}

} // namespace sonvale

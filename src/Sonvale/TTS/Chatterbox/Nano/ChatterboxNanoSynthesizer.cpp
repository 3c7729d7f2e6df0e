/*
 * Turns text into audio in four model stages: a prefill over the voice conditioning and text, a
 * token-by-token decode loop, a flow model that makes a mel spectrogram and a vocoder that makes
 * samples. The prefill supplies both the first scores and the attention cache that seeds the
 * decode state, and each decode step supplies the scores for the next draw. Model inputs have
 * fixed sizes, so the text length, the position limit and the speech budget are worked out before
 * the loop starts. The loaded models are shared and read-only; the decode state, inputs and random
 * generator belong to one call.
 */
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"

#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoSampler.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxStages.hpp"
#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "Sonvale/TTS/Shared/FiniteAudio.hpp"
#include "Sonvale/TTS/Shared/SplitMix64.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLState.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <chrono>

namespace sonvale {
namespace {

namespace K = ChatterboxNanoConstants;
using ChatterboxMLSupport::outputArray;
using ChatterboxMLSupport::scalarInt;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;
using Table = ChatterboxTables::Table;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Does no range check: the index must already be known to lie within the table.
const float *row(const Table &table, std::int64_t index) {
    return table.values.data() + index * table.cols;
}

// Conditioning rows, the text's rows and the start row from the first row on, zeros after: the rows go
// in unchanged, positions are the models' own business.
MLMultiArray buildPrefillEmbeds(const ChatterboxNanoModels &models, const std::vector<std::int64_t> &textIds) {
    MLMultiArray embeds({1, K::prefillLength, K::hiddenSize}, MLMultiArrayDataType::float32);
    // The caller has checked that conditioning, text and start row fit in the 512 rows, so these
    // unchecked copies stay inside the array.
    float *out =
        std::copy(models.voice.condEmb.values.begin(), models.voice.condEmb.values.end(), embeds.data<float>());
    for (const auto id : textIds)
        out = std::copy_n(row(models.tables.textEmb, id), K::hiddenSize, out);
    // The start token comes from the speech table, not the text table, and lands at row prefix -
    // 1.
    std::copy_n(row(models.tables.speechEmb, K::startSpeechToken), K::hiddenSize, out);
    return embeds;
}

// The decode model's two inputs, made once per synthesis and overwritten at every step.
class DecodeInputs {
public:
    // The provider is built from the same two arrays that set writes to, which is how a new token
    // reaches the model without building new inputs. The table is held by reference and must
    // outlive this object.
    explicit DecodeInputs(const Table &speechEmb)
        : speechEmb_(speechEmb), embeds_({1, 1, K::hiddenSize}, MLMultiArrayDataType::float32), curLen_(scalarInt(0)),
          provider_(std::map<std::string, MLMultiArray>{{"inputs_embeds", embeds_}, {"cur_len", curLen_}}) {}

    // The scores may be wider than the table: a token without a row is refused, not read past the end.
    const platform::ml::MLFeatureProvider &set(std::int64_t token, std::int64_t position) {
        if (token < 0 || token >= speechEmb_.rows)
            throw ChatterboxError::processingFailed("sampled token " + std::to_string(token) +
                                                    " has no speech embedding row");
        std::copy_n(row(speechEmb_, token), K::hiddenSize, embeds_.data<float>());
        curLen_.data<std::int32_t>()[0] = static_cast<std::int32_t>(position);
        return provider_;
    }

private:
    // Declaration order matters here: provider_ is initialised from embeds_ and curLen_, so it has
    // to come after them.
    const Table &speechEmb_;
    MLMultiArray embeds_;
    MLMultiArray curLen_;
    platform::ml::MLDictionaryFeatureProvider provider_;
};

} // namespace

// Describes the cache as 12 layers of 12 x 1536 x 64 = 1179648 elements each, with the token and
// mel buckets of the capacity. These sizes must agree with the loaded models.
ChatterboxCacheLayout ChatterboxNanoSynthesizer::layoutFor(ChatterboxNanoOutputCapacity capacity) {
    return {
        K::layerCount, K::kvHeads * K::maxContext * K::headDim, {flowTokenBucket(capacity), melFrameBucket(capacity)}};
}

// The capacity is read through models_, as the parameter has already been moved from, so models_
// must be declared before layout_ and the pointer must not be null.
ChatterboxNanoSynthesizer::ChatterboxNanoSynthesizer(std::shared_ptr<const ChatterboxNanoModels> models)
    : models_(std::move(models)), layout_(layoutFor(models_->capacity)) {}

ChatterboxNanoSynthesizer::ChatterboxNanoSynthesizer(std::shared_ptr<const ChatterboxNanoModels> models,
                                                     ChatterboxCacheLayout layout)
    : models_(std::move(models)), layout_(layout) {}

ChatterboxNanoSynthesizer::Result
ChatterboxNanoSynthesizer::synthesize(const std::string &text, float temperature, std::int64_t topK, float topP,
                                      float repetitionPenalty, std::uint64_t seed,
                                      const platform::CancellationToken &cancellation) const {
    // NaN makes comparisons such as temperature > 0 or topP < 1 false, which would silently switch
    // steps of the sampler off, so it is refused before any model runs.
    if (const auto refusal = FiniteAudio::firstNaNSetting(
            {{"temperature", temperature}, {"topP", topP}, {"repetitionPenalty", repetitionPenalty}}))
        throw ChatterboxError::processingFailed(*refusal);
    ChatterboxSynthesizer::requireUsablePenalty(repetitionPenalty);
    ChatterboxSynthesizer::requireTemperatureWithinLimit(temperature);
    ChatterboxSynthesizer::requireFiniteTopP(topP);
    const ChatterboxNanoModels &models = *models_;
    const auto textIds = models.tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text));
    const auto textCount = static_cast<std::int64_t>(textIds.size());
    const std::int64_t condRows = models.voice.condEmb.rows;
    // The extra one is the start row. With 100 conditioning rows, 411 text tokens give exactly 512
    // and pass, while 412 are refused with 411 reported as the limit.
    const std::int64_t prefix = condRows + textCount + 1;
    if (prefix > K::prefillLength)
        throw ChatterboxError::textTooLong(textCount, K::prefillLength - 1 - condRows);

    Result result;
    auto started = Clock::now();
    // input_len tells the model how many of the fixed 512 rows are filled.
    const platform::ml::MLDictionaryFeatureProvider prefillInput(std::map<std::string, MLMultiArray>{
        {"inputs_embeds", buildPrefillEmbeds(models, textIds)}, {"input_len", scalarInt(prefix)}});
    const auto prefillOutput = models.prefill->prediction(prefillInput);
    const auto logitsArray = prefillOutput->multiArray("logits");
    const auto kvK = prefillOutput->multiArray("kv_k");
    const auto kvV = prefillOutput->multiArray("kv_v");
    if (!logitsArray || !kvK || !kvV)
        throw ChatterboxError::processingFailed("prefill outputs missing");
    result.prefillSeconds = secondsSince(started);

    // A fresh state for each call keeps concurrent syntheses from sharing an attention cache. It
    // has to be seeded before the first decode step, which continues from the prefill's positions.
    const auto state = models.decode->makeState();
    ChatterboxMLSupport::seedState(*state, *kvK, *kvV, layout_.layers, layout_.layerElements);

    // One generator passes through sampling, flow and vocoder in turn, so an extra draw in an
    // earlier stage changes what the later ones get for the same seed.
    SplitMix64 rng(seed);
    started = Clock::now();
    // The first token is drawn from the prefill's scores; decode steps replace them from then on.
    std::vector<float> logits = ChatterboxMLSupport::floatBuffer(*logitsArray);
    std::vector<std::int64_t> generated;
    std::vector<std::int64_t> speech;
    DecodeInputs decodeInputs(models.tables.speechEmb);
    // Keeps positions inside the attention cache. As prefix is at most 512, at least 1023
    // positions remain, so with the present constants the cap of 1000 new tokens is what decides.
    const std::int64_t stepLimit = std::min(K::maxContext - 1 - prefix, K::maxNewTokens);
    const auto promptCount = static_cast<std::int64_t>(models.voice.promptTokens.size());
    // Prompt, speech and closing silence share one token bucket: a bucket of 500 with 150 prompt
    // tokens leaves 347. If the prompt leaves no room, the budget is 0 and the first speech token
    // already fails.
    const std::int64_t budget = std::max<std::int64_t>(0, layout_.buckets.tokens - promptCount - K::silenceTokenCount);
    for (std::int64_t step = 0;; ++step) {
        const std::int64_t token =
            ChatterboxNanoSampler::sample(logits, generated, temperature, topK, topP, repetitionPenalty, rng);
        // Records each sampled token for the repetition penalty, including ones that are not
        // speech; the speech list takes just those below 6561.
        generated.push_back(token);
        if (token == K::stopSpeechToken)
            break;
        if (token < K::speechVocabSize)
            speech.push_back(token);
        // Tested before the decode call, so an utterance that cannot fit fails at once. It is
        // refused rather than cut short.
        if (static_cast<std::int64_t>(speech.size()) > budget)
            throw ChatterboxError::generationTooLong(static_cast<std::int64_t>(speech.size()), budget);
        cancellation.throwIfCancelled();

        // The prefill filled positions 0 to prefix - 1, so the token sampled at step 0 goes to
        // position prefix.
        const auto output = models.decode->prediction(decodeInputs.set(token, prefix + step), *state);
        logits = ChatterboxMLSupport::floatBuffer(outputArray(*output, "logits", "decode outputs missing"));
        // Reaching the limit without a stop token is not an error; the speech gathered so far goes
        // on to the flow model.
        if (step + 1 >= stepLimit)
            break;
    }
    result.decodeSeconds = secondsSince(started);
    // Counts sampled tokens, including a final stop token that was never passed to the decode
    // model.
    result.decodeSteps = static_cast<std::int64_t>(generated.size());
    if (speech.empty())
        throw ChatterboxError::processingFailed("no speech tokens generated");
    // The budget already set these three tokens aside, so the sequence still fits the bucket with
    // the prompt.
    speech.insert(speech.end(), K::silenceTokenCount, K::silenceToken);
    const auto speechCount = static_cast<std::int64_t>(speech.size());

    started = Clock::now();
    const MLMultiArray mel = ChatterboxStages::runFlow(*models.flow, models.voice, speech, rng, layout_.buckets);
    const std::int64_t melValues = ChatterboxStages::melChannels * layout_.buckets.melFrames;
    // A shorter mel is refused here, before the vocoder stage takes it as a full bucket.
    if (mel.count() < melValues)
        throw ChatterboxError::processingFailed("flow output mel holds " + std::to_string(mel.count()) +
                                                " values, expected " + std::to_string(melValues));
    result.flowSeconds = secondsSince(started);
    started = Clock::now();
    // Frame counts are twice the token counts, the ratio checkVoice enforces for the prompt: 150
    // prompt tokens and 350 speech tokens give 300 and 700 frames, together a bucket of 1000.
    result.samples =
        ChatterboxStages::runVocoder(*models.vocoder, mel, 2 * promptCount, 2 * speechCount, rng, layout_.buckets);
    result.vocoderSeconds = secondsSince(started);
    // The error lists the sampling settings next to the fault, so a failing request can be
    // repeated.
    if (const auto fault = FiniteAudio::describeNonFinite(result.samples))
        throw ChatterboxError::processingFailed(
            "non-finite audio (" +
            FiniteAudio::describeSettings(
                {{"temperature", temperature}, {"topP", topP}, {"repetitionPenalty", repetitionPenalty}}) +
            ", topK " + std::to_string(topK) + "): " + *fault);
    // Includes the three appended silence tokens.
    result.speechTokenCount = speechCount;
    return result;
}

} // namespace sonvale

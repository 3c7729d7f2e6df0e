/*
 * Checks a request's settings, language and length, then runs it through four models in a fixed
 * order: prefill, decode, flow and vocoder. The prefill yields the first logits, the first
 * attention rows and the caches that seed the decode state. From there the loop repeats the same
 * cycle of guidance, alignment analysis, sampling and one decode call, whose logits and attention
 * feed the next turn. One generator seeded per request serves the token draws first and the flow
 * and vocoder noise after them, so an extra or missing draw changes all later noise. The free
 * functions at the top lay out model inputs, average attention heads and carry out the separate
 * passes of sample().
 */
#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

#include "Sonvale/Shared/SecondsSince.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxModels.hpp"
#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"
#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxStages.hpp"
#include "Sonvale/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "Sonvale/TTS/Shared/FiniteAudio.hpp"
#include "Sonvale/TTS/Shared/SplitMix64.hpp"
#include "Sonvale/TTS/TtsConstants.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLState.hpp"
#include "platform/ml/Model.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>

namespace sonvale {
namespace {

namespace K = ChatterboxConstants;
using ChatterboxMLSupport::scalarInt;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;
using Table = ChatterboxTables::Table;
using Rows = std::vector<std::vector<float>>;

// A logits output holds the conditional row's scores first and the unconditional row's directly
// after; guide() splits them at outputVocabSize.
constexpr std::int64_t logitCount = 2 * K::outputVocabSize;
constexpr std::int64_t headBlock = 2 * K::maxContext; // one attention head: two rows of 1024 keys

// There is no bounds check here, so the caller must pass an index below the table's row count. The
// pointer stays usable only while the table lives.
const float *row(const Table &table, std::int64_t index) {
    return table.values.data() + index * table.cols;
}

void addRows(const float *a, const float *b, float *out) {
    for (std::int64_t k = 0; k < K::hiddenSize; ++k)
        out[k] = a[k] + b[k];
}

// Lays out each batch row as voice conditioning, text, then two speech-start rows. The caller must
// already have checked that cond.rows + textCount + 2 fits in prefillLength, since the copies
// below do not. Rows after that are not written here; input_len tells the model how many count.
MLMultiArray buildPrefillEmbeds(const ChatterboxModels &models, const std::vector<std::int64_t> &textIds) {
    const auto &tables = models.tables;
    const auto &cond = models.voice.condEmb;
    MLMultiArray embeds({2, K::prefillLength, K::hiddenSize}, MLMultiArrayDataType::float32);
    std::vector<float> speechStart(K::hiddenSize);
    addRows(row(tables.speechEmb, K::startSpeechToken), row(tables.speechPos, 0), speechStart.data());
    const auto textCount = static_cast<std::int64_t>(textIds.size());
    for (std::int64_t batch = 0; batch < 2; ++batch) {
        float *base = embeds.data<float>() + batch * K::prefillLength * K::hiddenSize;
        std::copy(cond.values.begin(), cond.values.end(), base);
        for (std::int64_t j = 0; j < textCount; ++j) {
            float *out = base + (cond.rows + j) * K::hiddenSize;
            // The unconditional row gets the position vectors without the token embeddings. Its
            // length and layout match the conditional row, so the two sets of logits differ by
            // what the text says, which is the difference guide() amplifies.
            if (batch == 0)
                addRows(row(tables.textEmb, textIds[static_cast<std::size_t>(j)]), row(tables.textPos, j), out);
            else
                std::copy_n(row(tables.textPos, j), K::hiddenSize, out);
        }
        // Both start rows use speech position 0, which is why DecodeInputs::set gives the first
        // sampled token position 1.
        for (std::int64_t k = 0; k < 2; ++k)
            std::copy(speechStart.begin(), speechStart.end(), base + (cond.rows + textCount + k) * K::hiddenSize);
    }
    return embeds;
}

// Copies the output into a float vector and refuses a short one, so the fixed offsets used by the
// callers stay inside the buffer. A longer output passes, and its extra values are ignored.
std::vector<float> atLeast(const MLMultiArray &array, const std::string &name, std::int64_t needed) {
    std::vector<float> values = ChatterboxMLSupport::floatBuffer(array);
    if (static_cast<std::int64_t>(values.size()) < needed)
        throw ChatterboxError::processingFailed(name + " holds " + std::to_string(values.size()) +
                                                " values, expected at least " + std::to_string(needed));
    return values;
}

// Two rows (conditional, unconditional) over the first `contextLen` keys, each the mean of three heads.
Rows prefillAlignRows(const MLMultiArray &attention, std::int64_t contextLen) {
    // The size needed is one past the highest index read: third head, second row, last key. With
    // 1024 keys per row and a contextLen of 100 that is 4096 + 1024 + 100 = 5220 values.
    const auto a = atLeast(attention, "prefill output align_attn", 2 * headBlock + K::maxContext + contextLen);
    Rows rows(2, std::vector<float>(static_cast<std::size_t>(contextLen)));
    for (std::int64_t r = 0; r < 2; ++r)
        for (std::int64_t i = 0; i < contextLen; ++i) {
            const std::int64_t at = r * K::maxContext + i;
            rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(i)] =
                (a[static_cast<std::size_t>(at)] + a[static_cast<std::size_t>(headBlock + at)] +
                 a[static_cast<std::size_t>(2 * headBlock + at)]) /
                3.0F;
        }
    return rows;
}

// The fed position's row over the first `contextLen` keys, the mean of three heads of 1024 keys each.
std::vector<float> decodeAlignRow(const std::vector<float> &a, std::int64_t contextLen) {
    // Unlike the prefill output, the heads here lie 1024 values apart with one row each. The
    // highest index read is 2048 + contextLen - 1, which matches the size the caller demands
    // through atLeast.
    std::vector<float> row(static_cast<std::size_t>(contextLen));
    for (std::int64_t i = 0; i < contextLen; ++i)
        row[static_cast<std::size_t>(i)] = (a[static_cast<std::size_t>(i)] + a[static_cast<std::size_t>(1024 + i)] +
                                            a[static_cast<std::size_t>(2048 + i)]) /
                                           3.0F;
    return row;
}

// Moves the conditional score further away from the unconditional one: with c = 2, u = 1 and a
// weight of 0.5 the result is 2 + 0.5 × (2 - 1) = 2.5. A weight of 0 leaves the conditional scores
// as they are. `guided` must already hold outputVocabSize values.
void guide(const std::vector<float> &logits, float cfgWeight, std::vector<float> &guided) {
    const float *c = logits.data();
    const float *u = logits.data() + K::outputVocabSize;
    for (std::int64_t i = 0; i < K::outputVocabSize; ++i)
        guided[static_cast<std::size_t>(i)] = c[i] + cfgWeight * (c[i] - u[i]);
}

// The decode model's two inputs, made once per synthesis and overwritten at every step.
class DecodeInputs {
public:
    explicit DecodeInputs(const ChatterboxTables &tables)
        : tables_(tables), embeds_({2, 1, K::hiddenSize}, MLMultiArrayDataType::float32), curLen_(scalarInt(0)),
          provider_(std::map<std::string, MLMultiArray>{{"inputs_embeds", embeds_}, {"cur_len", curLen_}}) {}

    // Overwrites the buffers of the previous step, so a prediction must be done with its input
    // before the next call. `step` picks the learned speech position, while `position` is the
    // token's index in the whole context, prefix included.
    const platform::ml::MLFeatureProvider &set(std::int64_t token, std::int64_t step, std::int64_t position) {
        float *rows = embeds_.data<float>();
        addRows(row(tables_.speechEmb, token), row(tables_.speechPos, step + 1), rows);
        // Both batch rows receive the same token; what still tells conditional from unconditional
        // is the cache each row carries from the prefill.
        std::copy_n(rows, K::hiddenSize, rows + K::hiddenSize);
        curLen_.data<std::int32_t>()[0] = static_cast<std::int32_t>(position);
        return provider_;
    }

private:
    const ChatterboxTables &tables_;
    MLMultiArray embeds_;
    MLMultiArray curLen_;
    // Declared last because members are initialised in declaration order and the provider is built
    // from the two arrays above. set() writes to those arrays afterwards, so this relies on a
    // copied MLMultiArray referring to the same storage.
    platform::ml::MLDictionaryFeatureProvider provider_;
};

// The `seen` flags make the penalty apply once per distinct token, however often it was generated.
// Ids outside the logits are skipped rather than treated as an error.
void penalize(std::span<float> logits, std::span<const std::int64_t> generated, float penalty) {
    std::vector<bool> seen(logits.size(), false);
    for (const auto id : generated) {
        if (id < 0 || id >= static_cast<std::int64_t>(logits.size()) || seen[static_cast<std::size_t>(id)])
            continue;
        seen[static_cast<std::size_t>(id)] = true;
        float &x = logits[static_cast<std::size_t>(id)];
        // Dividing a negative score would raise it, so the sign decides the operation. With a
        // penalty of 2, a score of 3 becomes 1.5 and a score of -3 becomes -6; both become less
        // likely.
        x = x < 0 ? x * penalty : x / penalty;
    }
}

// Subtracting the largest score first keeps every exponent at or below 0 for finite scores, so exp
// cannot overflow. The common factor cancels in the division by the sum.
void softmax(std::span<float> values) {
    float largest = -std::numeric_limits<float>::infinity();
    for (const float v : values)
        if (v > largest)
            largest = v;
    float sum = 0.0F;
    for (float &v : values) {
        v = std::exp(v - largest);
        sum += v;
    }
    for (float &v : values)
        v /= sum;
}

// Drops tokens below a share of the best probability and rescales the rest to sum to 1. For 0.5,
// 0.3, 0.2 and minP 0.5 the floor is 0.25, leaving 0.625 and 0.375. With minP no higher than 1 the
// best token is never below the floor, so the sum stays above 0.
void keepMinP(std::span<float> p, float minP) {
    float largest = 0.0F;
    for (const float v : p)
        largest = std::max(largest, v);
    const float floor = minP * largest;
    float sum = 0.0F;
    for (float &v : p) {
        if (v < floor)
            v = 0.0F;
        sum += v;
    }
    for (float &v : p)
        v /= sum;
}

// Sorts indices instead of values so that the probabilities keep their token positions; the stable
// sort lets the lower token id win a tie, which keeps results repeatable. For 0.5, 0.3, 0.2 and
// topP 0.7 the walk stops at 0.8 and leaves 0.625 and 0.375. `p` must not be empty, because the
// loop reads the first entry before testing.
void keepTopP(std::span<float> p, float topP) {
    std::vector<std::int64_t> order(p.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return p[static_cast<std::size_t>(a)] > p[static_cast<std::size_t>(b)];
    });
    // The most probable token always survives; the walk stops at the one that brings the sum to topP.
    float cumulative = 0.0F;
    std::size_t kept = 0;
    do
        cumulative += p[static_cast<std::size_t>(order[kept++])];
    while (kept < order.size() && cumulative < topP);
    for (std::size_t k = kept; k < order.size(); ++k)
        p[static_cast<std::size_t>(order[k])] = 0.0F;
    for (std::size_t k = 0; k < kept; ++k)
        p[static_cast<std::size_t>(order[k])] /= cumulative;
}

// Walks the probabilities, subtracting each from one uniform number until it is used up. For 0.2,
// 0, 0.8 and u = 0.5, u falls to 0.3, the zero is skipped, and token 2 takes it below 0.
std::int64_t draw(std::span<const float> p, SplitMix64 &rng) {
    float u = rng.nextUnitFloat();
    std::int64_t last = -1;
    for (std::size_t i = 0; i < p.size(); ++i) {
        // Without this skip, a u of exactly 0 would pick a token that min-p or top-p has removed.
        if (p[i] <= 0)
            continue;
        u -= p[i];
        last = static_cast<std::int64_t>(i);
        if (u <= 0)
            return last;
    }
    // Rounding can leave a little of u after the last candidate; that candidate is then taken. If
    // no entry was above 0, the result is token 0.
    return std::max<std::int64_t>(last, 0);
}

} // namespace

// NaN is looked for in all five settings before any range is tested, so a NaN topP is reported
// ahead of an out-of-range penalty.
void ChatterboxSynthesizer::checkSettings(float cfgWeight, float temperature, float repetitionPenalty, float minP,
                                          float topP) {
    if (const auto refusal = FiniteAudio::firstNaNSetting({{"cfgWeight", cfgWeight},
                                                           {"temperature", temperature},
                                                           {"repetitionPenalty", repetitionPenalty},
                                                           {"minP", minP},
                                                           {"topP", topP}}))
        throw ChatterboxError::processingFailed(*refusal);
    // The guidance scales a logit difference: an infinite weight makes the scores infinite or NaN.
    if (!std::isfinite(cfgWeight))
        throw ChatterboxError::processingFailed("cfgWeight must be finite, got " + platform::formatNumber(cfgWeight));
    requireUsablePenalty(repetitionPenalty);
    requireTemperatureWithinLimit(temperature);
    // Min-p keeps the tokens at least minP times as likely as the best one: above 1 not even the best
    // survives and nothing can be drawn; below 0 it means the same as 0 (off) and only a mistake gives it.
    if (!(minP >= 0 && minP <= 1))
        throw ChatterboxError::processingFailed("minP must be a number from 0 to 1, got " +
                                                platform::formatNumber(minP));
    requireFiniteTopP(topP);
}

void ChatterboxSynthesizer::requireFiniteTopP(float topP) {
    // Top-p at 1 or above is off and 0 keeps the best token; an infinity is no share of the probability.
    if (!std::isfinite(topP))
        throw ChatterboxError::processingFailed("topP must be finite, got " + platform::formatNumber(topP));
}

// There is no lower bound: zero and negative temperatures pass, and sample() clamps them to 1e-6,
// which makes the choice nearly greedy.
void ChatterboxSynthesizer::requireTemperatureWithinLimit(float temperature) {
    // Above the limit the scores are flattened until every candidate is about as likely: babble, or a
    // generation that never draws the stop token and runs into the length limit.
    if (!(std::isfinite(temperature) && temperature <= TtsConstants::maxTemperature))
        throw ChatterboxError::processingFailed("temperature must be a finite number no higher than " +
                                                platform::formatNumber(TtsConstants::maxTemperature) + ", got " +
                                                platform::formatNumber(temperature));
}

// The condition is written as a negated range so that NaN, for which both comparisons are false,
// is refused too when this is called without checkSettings.
void ChatterboxSynthesizer::requireUsablePenalty(float repetitionPenalty) {
    // Seen logits are divided (or, when negative, multiplied) by the penalty: zero gives infinities, a
    // negative one turns the scores around, an infinite one NaN; past the limit the generation never ends.
    if (!(repetitionPenalty > 0 && repetitionPenalty <= ChatterboxConstants::maxRepetitionPenalty))
        throw ChatterboxError::processingFailed("repetitionPenalty must be a number above 0 and no higher than " +
                                                platform::formatNumber(ChatterboxConstants::maxRepetitionPenalty) +
                                                ", got " + platform::formatNumber(repetitionPenalty));
}

// Shares ownership, so the models outlive the synthesizer's use of them. The pointer must not be
// null, as synthesize() dereferences it directly, and the layout must describe this same model
// set.
ChatterboxSynthesizer::ChatterboxSynthesizer(std::shared_ptr<const ChatterboxModels> models, CacheLayout layout)
    : models_(std::move(models)), layout_(layout) {}

std::int64_t ChatterboxSynthesizer::sample(std::span<float> logits, std::span<const std::int64_t> generated,
                                           float temperature, float repetitionPenalty, float minP, float topP,
                                           SplitMix64 &rng) {
    // Returns before touching the generator, so an empty call leaves the random sequence where it
    // was. Other calls take exactly one draw.
    if (logits.empty())
        return 0;
    if (repetitionPenalty != 1.0F)
        penalize(logits, generated, repetitionPenalty);
    if (temperature != 1.0F) {
        // The clamp avoids a division by zero: a temperature of 0 gives a scale of about
        // 1,000,000.
        const float scale = 1.0F / std::max(temperature, 1e-6F);
        for (float &v : logits)
            v *= scale;
    }
    softmax(logits);
    if (minP > 0.0F)
        keepMinP(logits, minP);
    // Top-p sees the probabilities already rescaled by min-p, so the order matters. From 0.5, 0.3,
    // 0.2, a minP of 0.5 leaves 0.625 and 0.375, and a topP of 0.6 then keeps one token; on the
    // original values it would keep two.
    if (topP < 1.0F)
        keepTopP(logits, topP);
    return draw(logits, rng);
}

ChatterboxSynthesizer::Result ChatterboxSynthesizer::synthesize(const std::string &text, const std::string &language,
                                                                float cfgWeight, float temperature,
                                                                float repetitionPenalty, float minP, float topP,
                                                                std::uint64_t seed,
                                                                const platform::CancellationToken &cancellation) const {
    checkSettings(cfgWeight, temperature, repetitionPenalty, minP, topP);
    const std::string lang = platform::text::lowercased(language);
    if (!K::supportedLanguages().contains(lang))
        throw ChatterboxError::unsupportedLanguage(lang);
    const ChatterboxModels &models = *models_;
    // Runs before the embedding lookups, which index the tables without checks of their own.
    ChatterboxTables::validate(models.tables, models.voice);

    std::vector<std::int64_t> textIds{K::startTextToken};
    const auto ids = models.tokenizer->encode(ChatterboxTokenizer::puncNorm(text), lang);
    textIds.insert(textIds.end(), ids.begin(), ids.end());
    textIds.push_back(K::stopTextToken);
    const auto textCount = static_cast<std::int64_t>(textIds.size());
    const std::int64_t condRows = models.voice.condEmb.rows;
    // The 2 stands for the two speech-start rows that buildPrefillEmbeds appends. textCount
    // includes the start and stop text tokens, and so does the limit reported below.
    const std::int64_t prefix = condRows + textCount + 2;
    if (prefix > K::prefillLength)
        throw ChatterboxError::textTooLong(textCount, K::prefillLength - 2 - condRows);

    Result result;
    auto started = Clock::now();
    const platform::ml::MLDictionaryFeatureProvider prefillInput(std::map<std::string, MLMultiArray>{
        {"inputs_embeds", buildPrefillEmbeds(models, textIds)}, {"input_len", scalarInt(prefix)}});
    const auto prefillOutput = models.prefill->prediction(prefillInput);
    const auto logitsArray = prefillOutput->multiArray("logits");
    const auto attention = prefillOutput->multiArray("align_attn");
    const auto kvK = prefillOutput->multiArray("kv_k");
    const auto kvV = prefillOutput->multiArray("kv_v");
    if (!logitsArray || !attention || !kvK || !kvV)
        throw ChatterboxError::processingFailed("prefill outputs missing");
    result.prefillSeconds = secondsSince(started);

    const auto state = models.decode->makeState();
    // The decode model continues from the prefill's caches, so they must be in its state before
    // the first decode call. The layer count and size come from the layout, which has to fit the
    // converted models.
    ChatterboxMLSupport::seedState(*state, *kvK, *kvV, layout_.layers, layout_.layerElements);
    started = Clock::now();
    // The text tokens occupy context positions condRows up to, but not including, condRows +
    // textCount: with 34 conditioning rows and 10 text tokens, 34 to 43.
    ChatterboxAlignmentAnalyzer analyzer(condRows, condRows + textCount, K::stopSpeechToken);
    std::vector<float> logits = atLeast(*logitsArray, "prefill output logits", logitCount);
    Rows rows = prefillAlignRows(*attention, prefix);
    DecodeInputs decodeInputs(models.tables);
    // Keeps the context below maxContext. With 1024 positions and a prefix of 200 there is room
    // for 823 tokens: the last is fed at position 1022 and makes the context 1023 long, unless
    // maxNewTokens ends the loop sooner.
    const std::int64_t maxNew = std::min<std::int64_t>(K::maxContext - 1 - prefix, K::maxNewTokens);

    SplitMix64 rng(seed);
    // Starting with the start token gives the analyzer a previous token on the first step. It also
    // counts as generated for the repetition penalty.
    std::vector<std::int64_t> generated{K::startSpeechToken};
    std::vector<std::int64_t> speech;
    std::vector<float> guided(K::outputVocabSize);
    for (std::int64_t step = 0;; ++step) {
        guide(logits, cfgWeight, guided);
        // Must come before sample(), which overwrites `guided` with probabilities. The rows
        // describe the context up to the latest fed token: two rows after the prefill, one after
        // each decode call.
        if (!analyzer.step(guided, rows, generated.back()))
            throw ChatterboxError::processingFailed("alignment rows malformed");
        const std::int64_t token = sample(guided, generated, temperature, repetitionPenalty, minP, topP, rng);
        generated.push_back(token);
        if (token == K::stopSpeechToken)
            break;
        // Ids at or above speechVocabSize are not passed to the flow model, yet they stay in
        // `generated` and are fed back to the decoder like the others.
        if (token < K::speechVocabSize)
            speech.push_back(token);
        cancellation.throwIfCancelled();

        const auto output = models.decode->prediction(decodeInputs.set(token, step, prefix + step), *state);
        const auto stepLogits = output->multiArray("logits");
        const auto stepAttention = output->multiArray("align_attn");
        if (!stepLogits || !stepAttention)
            throw ChatterboxError::processingFailed("decode outputs missing");
        logits = atLeast(*stepLogits, "decode output logits", logitCount);
        // The token just fed sits at index prefix + step, so the context is one longer. With a
        // prefix of 50, step 0 feeds position 50 and reads 51 keys.
        const std::int64_t context = prefix + step + 1;
        rows = {decodeAlignRow(atLeast(*stepAttention, "decode output align_attn", headBlock + context), context)};
        // Reaching the budget is not an error: with maxNew = 3, steps 0 to 2 sample three tokens
        // and the speech collected so far goes on to the flow model.
        if (step + 1 == maxNew)
            break;
    }
    result.decodeSeconds = secondsSince(started);
    // The start token was not sampled, so it is taken off the count.
    result.decodeSteps = static_cast<std::int64_t>(generated.size()) - 1;

    // Happens when the stop token is drawn first, or when no sampled id lay below speechVocabSize.
    if (speech.empty())
        throw ChatterboxError::processingFailed("no speech tokens generated");
    const auto promptCount = static_cast<std::int64_t>(models.voice.promptTokens.size());
    const auto speechCount = static_cast<std::int64_t>(speech.size());
    const auto &buckets = layout_.buckets;
    if (promptCount + speechCount > buckets.tokens)
        throw ChatterboxError::generationTooLong(speechCount, buckets.tokens - promptCount);

    started = Clock::now();
    const MLMultiArray mel = ChatterboxStages::runFlow(*models.flow, models.voice, speech, rng, buckets);
    result.flowSeconds = secondsSince(started);
    started = Clock::now();
    // Each token stands for two mel frames, so the prompt's frames to skip and the frames to
    // render are both doubled. With 100 prompt and 50 speech tokens, frames 200 to 299 are
    // rendered, at most 48,000 samples or two seconds at 24 kHz.
    result.samples = ChatterboxStages::runVocoder(*models.vocoder, mel, 2 * promptCount, 2 * speechCount, rng, buckets);
    result.vocoderSeconds = secondsSince(started);
    // Settings that pass their checks do not guarantee finite model output, so the audio is
    // examined before it is returned, and the error lists the settings used.
    if (const auto fault = FiniteAudio::describeNonFinite(result.samples))
        throw ChatterboxError::processingFailed(
            "non-finite audio (" +
            FiniteAudio::describeSettings({{"cfgWeight", cfgWeight},
                                           {"temperature", temperature},
                                           {"minP", minP},
                                           {"topP", topP},
                                           {"repetitionPenalty", repetitionPenalty}}) +
            "): " + *fault);
    result.speechTokenCount = speechCount;
    return result;
}

} // namespace sonvale

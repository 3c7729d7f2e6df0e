#include "Sonvale/TTS/NeuTts/NeuTtsSynthesizer.hpp"

#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsModels.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsPromptError.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsSynthesisError.hpp"
#include "Sonvale/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "Sonvale/TTS/Shared/BlankText.hpp"
#include "Sonvale/TTS/Shared/FiniteAudio.hpp"
#include "Sonvale/TTS/Shared/InvalidUtf8.hpp"
#include "Sonvale/TTS/Shared/SplitMix64.hpp"
#include "Sonvale/TTS/TtsConstants.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLState.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>

namespace sonvale {
namespace {

namespace K = NeuTtsConstants;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kEndToken = "<|SPEECH_GENERATION_END|>";

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool hasUnitInnermostStride(const MLMultiArray &array) {
    const auto &strides = array.strides();
    return !strides.empty() && strides.back() == 1;
}

// An output's values as floats in row-major order of its shape, from half or single precision in any
// layout.
std::vector<float> floatBuffer(const MLMultiArray &array) {
    const auto type = array.dataType();
    if (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32)
        throw NeuTtsSynthesisError::missingOutput("unexpected dataType " + std::to_string(static_cast<int>(type)));
    return hasUnitInnermostStride(array) ? ChatterboxMLSupport::floatBuffer(array) : array.toFloats();
}

// A cache the state seeding reads row by row: as it is, or a dense copy when its elements are spaced out.
MLMultiArray rowReadable(const MLMultiArray &array) {
    if (hasUnitInnermostStride(array))
        return array;
    MLMultiArray dense({array.count()}, MLMultiArrayDataType::float32);
    const std::vector<float> values = array.toFloats();
    std::copy(values.begin(), values.end(), dense.data<float>());
    return dense;
}

std::optional<MLMultiArray> outputArray(const platform::ml::MLFeatureProvider &output, const char *name) {
    return output.multiArray(name);
}

MLMultiArray intArray(std::vector<std::int64_t> shape) {
    return MLMultiArray(std::move(shape), MLMultiArrayDataType::int32);
}

// The prompt in the fixed window, zeros after it, and its length.
platform::ml::MLDictionaryFeatureProvider prefillInput(const std::vector<std::int64_t> &ids) {
    MLMultiArray window = intArray({1, K::prefillLength});
    std::int32_t *slots = window.data<std::int32_t>();
    std::fill_n(slots, K::prefillLength, 0);
    for (std::size_t k = 0; k < ids.size(); ++k)
        slots[k] = static_cast<std::int32_t>(ids[k]);
    return platform::ml::MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
        {"input_ids", window}, {"input_len", ChatterboxMLSupport::scalarInt(static_cast<std::int64_t>(ids.size()))}});
}

// The caches written into the state by their element type and strides; a cache or buffer too small, of
// another type, or absent fails instead of leaving the state partly unseeded.
void seedState(platform::ml::MLState &state, const MLMultiArray &kvK, const MLMultiArray &kvV,
               const NeuTtsSynthesizer::CacheLayout &layout) {
    try {
        ChatterboxMLSupport::seedState(state, rowReadable(kvK), rowReadable(kvV), layout.layers, layout.layerElements);
    } catch (const ChatterboxError &error) {
        throw NeuTtsSynthesisError::missingOutput("kv state: " + error.payload());
    } catch (const platform::ml::MLModelError &error) {
        throw NeuTtsSynthesisError::missingOutput(std::string("kv state: ") + error.what());
    }
}

// The decode model's two inputs, made once per synthesis and overwritten at every step.
class DecodeInputs {
public:
    DecodeInputs()
        : ids_(intArray({1, 1})), curLen_(ChatterboxMLSupport::scalarInt(0)),
          provider_(std::map<std::string, MLMultiArray>{{"input_ids", ids_}, {"cur_len", curLen_}}) {}

    const platform::ml::MLFeatureProvider &set(std::int64_t token, std::int64_t position) {
        ids_.data<std::int32_t>()[0] = static_cast<std::int32_t>(token);
        curLen_.data<std::int32_t>()[0] = static_cast<std::int32_t>(position);
        return provider_;
    }

private:
    MLMultiArray ids_;
    MLMultiArray curLen_;
    platform::ml::MLDictionaryFeatureProvider provider_;
};

// The first 2000 codes through the codec, as samples.
std::vector<float> decodeCodes(const platform::ml::Model &codec, const std::vector<std::int64_t> &codes) {
    const auto count = std::min<std::int64_t>(static_cast<std::int64_t>(codes.size()), K::maxCodecCodes);
    MLMultiArray input = intArray({1, count});
    std::int32_t *slots = input.data<std::int32_t>();
    for (std::int64_t k = 0; k < count; ++k)
        slots[k] = static_cast<std::int32_t>(codes[static_cast<std::size_t>(k)]);
    const auto output = codec.prediction(
        platform::ml::MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"codes", input}}));
    const auto audio = outputArray(*output, "audio");
    if (!audio)
        throw NeuTtsSynthesisError::missingOutput("audio");
    return floatBuffer(*audio);
}

} // namespace

NeuTtsSynthesizer::NeuTtsSynthesizer(std::shared_ptr<const NeuTtsModels> models, CacheLayout layout)
    : models_(std::move(models)), layout_(layout) {}

NeuTtsSynthesizer::Result NeuTtsSynthesizer::synthesize(const std::string &text, const std::string &speaker,
                                                        const std::string &emotion, float temperature,
                                                        std::int64_t topK, std::uint64_t seed,
                                                        const platform::CancellationToken &cancellation) const {
    checkSettings(temperature, topK);
    // The tokenizer would drop bad bytes and the model speak what is left.
    if (const auto location = invalidUtf8Location(text))
        throw NeuTtsSynthesisError::invalidSetting("text", "valid UTF-8", *location);
    // Blank text leaves the prompt with the reference alone, and the model speaks on for seconds.
    if (isBlankText(text))
        throw NeuTtsPromptError::emptyText();
    const NeuTtsModels &models = *models_;
    const auto speakerIndex = std::find(K::speakers.begin(), K::speakers.end(), speaker);
    if (speakerIndex == K::speakers.end())
        throw NeuTtsPromptError::unknownSpeaker(speaker);
    const auto reference = NeuTtsPrompt::SpeakerReference::read(
        models.repoDir / NeuTtsModels::speakerFiles[static_cast<std::size_t>(speakerIndex - K::speakers.begin())]);
    const auto ids = NeuTtsPrompt::buildIds(*models.tokenizer, text, reference, emotion);
    const auto endId = models.tokenizer->tokenId(kEndToken);
    if (!endId)
        throw NeuTtsPromptError::missingSpecialToken(std::string(kEndToken));

    Result result;
    auto started = Clock::now();
    const auto prefillOutput = models.prefill->prediction(prefillInput(ids));
    const auto logitsLast = outputArray(*prefillOutput, "logits_last");
    const auto kvK = outputArray(*prefillOutput, "kv_k");
    const auto kvV = outputArray(*prefillOutput, "kv_v");
    if (!logitsLast || !kvK || !kvV)
        throw NeuTtsSynthesisError::missingOutput("logits_last/kv_k/kv_v");
    result.prefillSeconds = secondsSince(started);

    const auto state = models.decode->makeState();
    seedState(*state, *kvK, *kvV, layout_);

    started = Clock::now();
    SplitMix64 rng(seed);
    std::vector<float> logits = floatBuffer(*logitsLast);
    std::vector<std::int64_t> generated;
    DecodeInputs decodeInputs;
    for (auto position = static_cast<std::int64_t>(ids.size()); position < K::maxContext - 1; ++position) {
        const auto barred = static_cast<std::int64_t>(generated.size()) < K::minNewTokens
                                ? std::optional<std::int64_t>(*endId)
                                : std::nullopt;
        const std::int64_t token = sampleTopK(logits, topK, temperature, barred, rng);
        generated.push_back(token);
        if (token == *endId)
            break;
        cancellation.throwIfCancelled();
        const auto output = models.decode->prediction(decodeInputs.set(token, position), *state);
        const auto next = outputArray(*output, "logits");
        if (!next)
            throw NeuTtsSynthesisError::missingOutput("logits");
        logits = floatBuffer(*next);
    }
    result.decodeSeconds = secondsSince(started);
    result.decodeSteps = static_cast<std::int64_t>(generated.size());

    const auto codes = NeuTtsPrompt::extractCodes(*models.tokenizer, generated);
    if (codes.empty())
        throw NeuTtsSynthesisError::noSpeechGenerated();
    result.codeCount = static_cast<std::int64_t>(codes.size());

    started = Clock::now();
    result.samples = decodeCodes(*models.codec, codes);
    if (const auto fault = FiniteAudio::describeNonFinite(result.samples))
        throw NeuTtsSynthesisError::nonFiniteAudio(
            "temperature " + platform::formatNumber(temperature) + ", topK " + std::to_string(topK), *fault);
    result.codecSeconds = secondsSince(started);
    return result;
}

namespace {

// The k-slot candidate table of top-k sampling. The slots keep their numbers (the weights are summed
// and walked in slot order). While slots are empty the lowest empty one is the smallest, so the first k
// eligible logits fill slots 0, 1, … in turn; from then on a binary min-heap over slot numbers, ordered
// by value and then by slot number, names the slot that a larger logit replaces. A replacement costs
// O(log k) and the table O(k) to build, so a vocabulary-sized k costs about what a small one does.
class CandidateSlots {
public:
    explicit CandidateSlots(std::size_t count)
        : values_(count, -std::numeric_limits<float>::infinity()), tokens_(count, -1) {}

    // Takes the logit when it is strictly larger than the smallest slot (NaN and -inf never are).
    void offer(float value, std::int64_t token) {
        if (filled_ < values_.size()) {
            if (!(values_[filled_] < value))
                return;
            values_[filled_] = value;
            tokens_[filled_] = token;
            if (++filled_ == values_.size())
                buildHeap();
            return;
        }
        const std::size_t slot = heap_[0];
        if (!(values_[slot] < value))
            return;
        values_[slot] = value;
        tokens_[slot] = token;
        siftDown();
    }

    const std::vector<float> &values() const noexcept { return values_; }
    const std::vector<std::int64_t> &tokens() const noexcept { return tokens_; }
    // The filled slots are 0 … filled() - 1.
    std::size_t filled() const noexcept { return filled_; }

private:
    std::vector<float> values_;
    std::vector<std::int64_t> tokens_;
    std::size_t filled_ = 0;
    std::vector<std::size_t> heap_;

    bool below(std::size_t a, std::size_t b) const {
        return values_[a] < values_[b] || (values_[a] == values_[b] && a < b);
    }

    void buildHeap() {
        heap_.resize(values_.size());
        std::iota(heap_.begin(), heap_.end(), std::size_t{0});
        std::make_heap(heap_.begin(), heap_.end(), [this](std::size_t a, std::size_t b) { return below(b, a); });
    }

    void siftDown() {
        const std::size_t n = heap_.size();
        std::size_t at = 0;
        for (;;) {
            const std::size_t left = 2 * at + 1, right = left + 1;
            std::size_t least = at;
            if (left < n && below(heap_[left], heap_[least]))
                least = left;
            if (right < n && below(heap_[right], heap_[least]))
                least = right;
            if (least == at)
                return;
            std::swap(heap_[at], heap_[least]);
            at = least;
        }
    }
};

} // namespace

void NeuTtsSynthesizer::checkSettings(float temperature, std::int64_t topK) {
    // 0 or below picks the likeliest token; above the limit the draw is close to even among the top k.
    if (!(std::isfinite(temperature) && temperature <= TtsConstants::maxTemperature))
        throw NeuTtsSynthesisError::invalidSetting(
            "temperature", "a finite number no higher than " + platform::formatNumber(TtsConstants::maxTemperature),
            platform::formatNumber(temperature));
    if (topK < 1)
        throw NeuTtsSynthesisError::invalidSetting("topK", "at least 1", std::to_string(topK));
}

std::int64_t NeuTtsSynthesizer::sampleTopK(std::span<const float> logits, std::int64_t k, float temperature,
                                           std::optional<std::int64_t> excluding, SplitMix64 &rng) {
    const auto count = static_cast<std::int64_t>(logits.size());
    const auto slots = static_cast<std::size_t>(std::max<std::int64_t>(1, std::min(k, count)));
    CandidateSlots table(slots);
    for (std::int64_t j = 0; j < count; ++j)
        if (!(excluding && j == *excluding))
            table.offer(logits[static_cast<std::size_t>(j)], j);
    const std::vector<float> &values = table.values();
    const std::vector<std::int64_t> &tokens = table.tokens();
    const std::size_t filled = table.filled();
    if (filled == 0)
        throw NeuTtsSynthesisError::noSpeechGenerated();

    const float maximum = *std::max_element(values.begin(), values.end());
    const float inverseTemperature = 1.0F / std::max(temperature, 1e-6F);
    std::vector<float> weights(slots, 0.0F);
    float sum = 0.0F;
    for (std::size_t s = 0; s < slots; ++s) {
        if (tokens[s] >= 0)
            weights[s] = std::exp(inverseTemperature * (values[s] - maximum));
        sum += weights[s];
    }
    if (!(sum > 0.0F))
        return tokens[0];
    for (auto &weight : weights)
        weight /= sum;
    float u = static_cast<float>(rng.nextDouble());
    for (std::size_t s = 0; s < slots; ++s) {
        u -= weights[s];
        if (u <= 0.0F && tokens[s] >= 0)
            return tokens[s];
    }
    // Rounding left a little of the draw: the last candidate takes it.
    return tokens[filled - 1];
}

} // namespace sonvale

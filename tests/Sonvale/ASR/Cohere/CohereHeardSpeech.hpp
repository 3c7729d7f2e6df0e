#pragma once

#include "Sonvale/ASR/Cohere/CohereAsrConfig.hpp"
#include "Sonvale/ASR/Cohere/CoherePipeline.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "support/ScriptedModel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Cohere doubles that hear a recording: every 80 ms block of its audio carries a code (tones in 24 mel
// rows) that the encoder double reads back from the pass's first frames, so the decoder double knows which
// samples the pass heard and says the recording's words whose onsets lie in them, from a vocabulary of
// 2,000 words in which no word is said twice. Over a looping stretch it says the words before the stretch
// and then one round of three tokens again and again, as a decoder does on noise. Both doubles keep no
// state and record nothing, so passes may run on many threads at once.
namespace sonvale::testing::cohere {

inline constexpr std::size_t kBlockSamples = 1280; // one encoder frame, the grid passes start on
inline constexpr int kFirstWordToken = 100;
inline constexpr int kVocabularyWords = 2000;
inline constexpr int kLoopRound[3] = {2100, 2101, 2102};
inline constexpr int kHeardLogitCount = 2110;

struct SpokenWord {
    int token;
    std::size_t onset; // sample, on the 10 ms grid
};

struct HeardRecording {
    std::vector<float> audio;
    std::vector<SpokenWord> words;                          // in order of onset
    std::vector<std::pair<std::size_t, std::size_t>> loops; // samples where the decoder loops
};

namespace heard_speech {

inline constexpr int kCodeBits = 24;
inline constexpr std::uint32_t kCodeMask = (1U << kCodeBits) - 1;
inline constexpr std::uint32_t kCodeMultiplier = 0x9E3779; // odd: a bijection of 24-bit numbers
inline constexpr std::uint32_t kCodeOffset = 0x5BD1E9;

inline int codeRow(int bit) {
    return 50 + 3 * bit; // three rows apart, so that one tone stays out of the next code row
}

inline std::uint32_t blockCode(std::size_t block) {
    return (static_cast<std::uint32_t>(block) * kCodeMultiplier + kCodeOffset) & kCodeMask;
}

inline std::size_t blockOfCode(std::uint32_t code) {
    std::uint32_t inverse = 1; // Newton's iteration for the multiplier's inverse modulo 2^24
    for (int k = 0; k < 5; ++k)
        inverse *= 2 - kCodeMultiplier * inverse;
    return ((code - kCodeOffset) * inverse) & kCodeMask;
}

// The centre of mel row `row` of the model's 128 Slaney rows from 0 to 8000 Hz.
inline double rowCentreHz(int row) {
    const double melTop = 15.0 + std::log(8000.0 / 1000.0) / 0.06875177;
    const double mel = (row + 1) * melTop / 129.0;
    return mel < 15.0 ? mel * 66.666664 : 1000.0 * std::exp((mel - 15.0) * 0.06875177);
}

// `seconds` s of audio whose blocks carry their codes.
inline std::vector<float> renderedCodes(std::size_t seconds) {
    std::vector<float> audio(seconds * 16000, 0.0F);
    double frequency[kCodeBits];
    for (int bit = 0; bit < kCodeBits; ++bit)
        frequency[bit] = 2 * std::numbers::pi * rowCentreHz(codeRow(bit)) / 16000.0;
    for (std::size_t t = 0; t < audio.size(); ++t) {
        const std::uint32_t code = blockCode(t / kBlockSamples);
        for (int bit = 0; bit < kCodeBits; ++bit)
            if ((code >> bit) & 1U)
                audio[t] += 0.04F * static_cast<float>(std::sin(frequency[bit] * static_cast<double>(t)));
    }
    return audio;
}

// The first `samples` of a recording whose blocks carry their codes (rendered once, up to 120 s, and once
// more up to 600 s for the few sweeps that need longer recordings).
inline std::vector<float> codedAudio(std::size_t samples) {
    static const std::vector<float> rendered = renderedCodes(120);
    if (samples <= rendered.size())
        return {rendered.begin(), rendered.begin() + static_cast<std::ptrdiff_t>(samples)};
    static const std::vector<float> renderedLong = renderedCodes(600);
    if (samples > renderedLong.size())
        throw std::invalid_argument("a heard recording lasts at most 600 s");
    return {renderedLong.begin(), renderedLong.begin() + static_cast<std::ptrdiff_t>(samples)};
}

} // namespace heard_speech

// `seconds` of audio whose blocks carry their codes, with words at `tokensPerSecond` from 0.1 s on; words
// whose onsets fall in a stretch of `loops` (seconds) are not said there.
inline HeardRecording heardRecording(double seconds, double tokensPerSecond,
                                     std::vector<std::pair<double, double>> loops = {}) {
    namespace hs = heard_speech;
    HeardRecording recording;
    const auto samples = static_cast<std::size_t>(std::llround(seconds * 16000));
    recording.audio = hs::codedAudio(samples);
    for (const auto &[from, to] : loops)
        recording.loops.emplace_back(static_cast<std::size_t>(std::llround(std::max(from, 0.0) * 16000)),
                                     static_cast<std::size_t>(std::llround(std::min(to, seconds) * 16000)));
    for (int k = 0;; ++k) {
        const auto onset = static_cast<std::size_t>(std::llround((0.1 + k / tokensPerSecond) * 100)) * 160;
        if (onset >= samples || k >= kVocabularyWords)
            break;
        const bool inLoop = std::any_of(recording.loops.begin(), recording.loops.end(), [onset](const auto &loop) {
            return onset >= loop.first && onset < loop.second;
        });
        if (!inLoop)
            recording.words.push_back({kFirstWordToken + (k * 1237) % kVocabularyWords, onset});
    }
    return recording;
}

// Reads the pass's first block from its mel rows and answers with "hidden_states" holding that block and
// the pass's "feature_length".
class HeardSpeechEncoder : public platform::ml::Model {
public:
    HeardSpeechEncoder()
        : description_(ScriptedModel::describe(
              {{"input_features", {1, 128, 3500}}, {"feature_length", {1}, platform::ml::MLMultiArrayDataType::int32}},
              {{"hidden_states", {1, 438, 4}}})) {}

    const platform::ml::MLModelDescription &modelDescription() const override { return description_; }

    std::unique_ptr<platform::ml::MLFeatureProvider> predict(const platform::ml::MLFeatureProvider &input,
                                                             platform::ml::MLState *,
                                                             const platform::ml::MLPredictionOptions &) const override {
        namespace hs = heard_speech;
        const auto features = *input.multiArray("input_features");
        std::uint32_t code = 0;
        for (int bit = 0; bit < hs::kCodeBits; ++bit) {
            // Frame 4 is heard from samples 440 to 840 of the pass: inside its first block alone.
            const double value = features.value(static_cast<std::int64_t>(hs::codeRow(bit)) * 3500 + 4);
            if (value == 0.0)
                throw std::runtime_error("the pass's position code cannot be read");
            code |= (value > 0 ? 1U : 0U) << bit;
        }
        platform::ml::MLMultiArray hidden({1, 438, 4}, platform::ml::MLMultiArrayDataType::float32);
        hidden.setValue(0, static_cast<double>(hs::blockOfCode(code)));
        hidden.setValue(1, input.multiArray("feature_length")->value(0));
        return std::make_unique<platform::ml::MLDictionaryFeatureProvider>(
            std::map<std::string, platform::ml::MLMultiArray>{{"hidden_states", hidden}});
    }

private:
    platform::ml::MLModelDescription description_;
};

// Says, after the prompt, the words whose onsets lie in the samples the pass heard, then the end token;
// or, where the pass heard part of a looping stretch, the words before it and then the loop's round forever.
class HeardSpeechDecoder : public platform::ml::Model {
public:
    explicit HeardSpeechDecoder(const HeardRecording &recording) : recording_(recording) {
        std::vector<ScriptedModel::Feature> inputs{{"input_id", {1, 1}, platform::ml::MLMultiArrayDataType::int32},
                                                   {"position_id", {1, 1}, platform::ml::MLMultiArrayDataType::int32},
                                                   {"encoder_hidden_states", {1, 438, 4}},
                                                   {"cross_attention_mask", {1, 1, 1, 438}},
                                                   {"attention_mask", {1, 1, 1, 108}}};
        std::vector<ScriptedModel::Feature> outputs{{"logits", {1, 1, kHeardLogitCount}}};
        for (int layer = 0; layer < 8; ++layer)
            for (const char *kind : {"k", "v"}) {
                const std::string name = std::string(kind) + "_cache_" + std::to_string(layer);
                inputs.push_back({name, {1, 8, 108, 128}, platform::ml::MLMultiArrayDataType::float16});
                outputs.push_back({name + "_out", {1, 8, 108, 128}});
            }
        description_ = ScriptedModel::describe(inputs, outputs);
    }

    const platform::ml::MLModelDescription &modelDescription() const override { return description_; }

    std::unique_ptr<platform::ml::MLFeatureProvider> predict(const platform::ml::MLFeatureProvider &input,
                                                             platform::ml::MLState *,
                                                             const platform::ml::MLPredictionOptions &) const override {
        const auto hidden = *input.multiArray("encoder_hidden_states");
        const auto passStart = static_cast<std::size_t>(hidden.value(0)) * kBlockSamples;
        const auto melFrames = static_cast<std::size_t>(hidden.value(1));
        // The frames the cross mask leaves open: from frame 0 up to its last valid one, or (over the
        // overlap with the next window alone, or what came before it) a stretch of them.
        const auto [openFrom, openEnd] = openFrames(*input.multiArray("cross_attention_mask"), melFrames);
        const std::size_t start = passStart + openFrom * kBlockSamples;
        const std::size_t end = std::min(passStart + melFrames * 160, passStart + openEnd * kBlockSamples);
        const auto step = static_cast<int>(input.multiArray("position_id")->value(0));
        std::map<std::string, platform::ml::MLMultiArray> out;
        for (const auto &name : input.featureNames())
            if (name.find("_cache_") != std::string::npos)
                out.emplace(name + "_out", *input.multiArray(name));
        platform::ml::MLMultiArray logits({1, 1, kHeardLogitCount}, platform::ml::MLMultiArrayDataType::float32);
        logits.setValue(step < 9 ? CohereAsrConfig::SpecialTokens::eosToken : said(start, end, step - 9), 8.0);
        out.emplace("logits", logits);
        return std::make_unique<platform::ml::MLDictionaryFeatureProvider>(out);
    }

private:
    // The open frames [first, end) of a mask over a pass of `melFrames`: open from its first frame up to
    // some frame, or from some frame up to the last valid one; found by halving, as every step reads it.
    static std::pair<std::size_t, std::size_t> openFrames(const platform::ml::MLMultiArray &mask,
                                                          std::size_t melFrames) {
        const auto valid = static_cast<std::size_t>(std::ceil(static_cast<double>(melFrames) * 438 / 3500));
        const auto open = [&mask](std::size_t frame) { return mask.value(static_cast<std::int64_t>(frame)) > -1.0; };
        std::size_t low = 0, high = valid;
        if (open(0)) {
            while (low + 1 < high) { // open at low, and masked from high on
                const std::size_t middle = (low + high) / 2;
                (open(middle) ? low : high) = middle;
            }
            return {0, high};
        }
        high = valid - 1;
        while (low + 1 < high) { // masked at low, and open from high on
            const std::size_t middle = (low + high) / 2;
            (open(middle) ? high : low) = middle;
        }
        return {high, valid};
    }

    // The token said `index` tokens into a pass over [start, end).
    int said(std::size_t start, std::size_t end, int index) const {
        std::size_t until = end;
        bool loops = false;
        for (const auto &[from, to] : recording_.loops)
            if (from < end && to > start && from < until) {
                until = std::max(from, start);
                loops = true;
            }
        int count = 0;
        for (const SpokenWord &word : recording_.words)
            if (word.onset >= start && word.onset < until && count++ == index)
                return word.token;
        if (!loops)
            return CohereAsrConfig::SpecialTokens::eosToken;
        return kLoopRound[(index - count) % 3];
    }

    const HeardRecording &recording_;
    platform::ml::MLModelDescription description_;
};

} // namespace sonvale::testing::cohere

#pragma once

#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "support/ScriptedModel.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace sonvale {
struct ChatterboxModels;
}

namespace sonvale::testing {

// A Chatterbox model set of scripted models over tables of the model's sizes, for the synthesizer and
// manager tests. Table rows say where they came from: text row r is r everywhere, text position j is
// j / 1024, speech row r is r, speech position p is p / 4; conditioning rows are 0.5. The tokenizer
// gives one id per letter.
//
// Sample k of a synthesis (k = 0 from the prefill, k = n + 1 from decode call n) is handed logits that
// make `tokens[k]` certain in both batch rows (the last entry repeats), unless `logits` is set. The
// attention rows are all zero. The prefill caches hold 2 layers of 8 values (layer l value i is
// 100 l + i for keys, its negative for values); the decode model keeps what it found in its state at its
// first call.
class ChatterboxRig {
public:
    // Small caches, and buckets of 20 tokens and 40 mel frames (the doubles' outputs are full size).
    static constexpr ChatterboxSynthesizer::CacheLayout layout{2, 8, {20, 40}};
    static constexpr float certain = 100.0F;

    explicit ChatterboxRig(std::vector<std::int64_t> tokens, std::int64_t condRows = 34, std::int64_t promptTokens = 3);

    // Both rows of the logits of sample k (16388 values).
    std::function<std::vector<float>(std::size_t sample)> logits;
    // Replaces the prefill's outputs after they are made (to drop or shorten one).
    std::function<void(ScriptedModel::Arrays &)> editPrefill;
    std::function<void(ScriptedModel::Arrays &)> editDecode;

    std::shared_ptr<ScriptedModel> prefill, decode, flow, vocoder;
    std::shared_ptr<const ChatterboxModels> models;
    std::vector<float> seededKeys;   // kv_k_0 then kv_k_1 as the decode model first saw them
    std::vector<float> seededValues; // kv_v_0 then kv_v_1
    // Per decode call: the step embedding's first value in batch rows 0 and 1, and "cur_len".
    std::vector<std::pair<float, float>> fedEmbeds;
    std::vector<std::int64_t> curLens;

    ChatterboxSynthesizer synthesizer() const { return ChatterboxSynthesizer(models, layout); }
    ChatterboxSynthesizer::Result run(const std::string &text, std::uint64_t seed = 7, float cfgWeight = 0.5F) const;

    // The tokenizer's ids of the text as the synthesizer encodes it.
    std::vector<std::int64_t> encode(const std::string &text) const;
    // A text that encodes to exactly `count` ids.
    std::string textOf(std::size_t count) const;

    std::vector<float> peakAt(std::int64_t token) const;

private:
    std::vector<std::int64_t> tokens_;
    std::mutex mutex_; // two syntheses may share the rig
};

} // namespace sonvale::testing

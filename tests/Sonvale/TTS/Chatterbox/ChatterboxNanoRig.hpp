#pragma once

#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"
#include "support/ScriptedModel.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace sonvale {
struct ChatterboxNanoModels;
}

namespace sonvale::testing {

// A Chatterbox Nano model set of scripted models, for the synthesizer and manager tests. Text row r and
// speech row r hold r in every column, conditioning rows 0.5; the tokenizer gives each character its
// byte value as id (space included), so "Hi." is [72, 105, 46].
//
// Sample k of a synthesis (k = 0 from the prefill, k = n + 1 from decode call n) is handed scores that make
// `tokens[k]` certain (the last entry repeats), unless `logits` is set. The prefill caches hold
// `layout.layers` layers of `layout.layerElements` values (layer l value i is 100 l + i for keys, its
// negative for values); the decode model keeps what it found in its state at its first call. The flow
// model's mel value is its frame index, the vocoder's audio the first harmonic of its noise.
class ChatterboxNanoRig {
public:
    // Small caches, and buckets of 20 tokens and 40 mel frames.
    static constexpr ChatterboxCacheLayout smallLayout{2, 8, {20, 40}};

    explicit ChatterboxNanoRig(std::vector<std::int64_t> tokens, std::int64_t promptTokens = 3,
                               ChatterboxCacheLayout layout = smallLayout, std::int64_t condRows = 34);

    // The scores of sample k.
    std::function<std::vector<float>(std::size_t sample)> logits;
    // Edits a model's outputs after they are made (to drop or shorten one).
    std::function<void(ScriptedModel::Arrays &)> editPrefill, editDecode, editFlow;

    const ChatterboxCacheLayout layout;
    std::shared_ptr<ScriptedModel> prefill, decode, flow, vocoder;
    std::shared_ptr<const ChatterboxNanoModels> models;
    std::vector<float> seededKeys;   // kv_k_0, kv_k_1, ... as the decode model first saw them
    std::vector<float> seededValues; // kv_v_0, kv_v_1, ...
    // Per decode call: the first value of the step row, and "cur_len".
    std::vector<float> fedRows;
    std::vector<std::int64_t> curLens;

    ChatterboxNanoSynthesizer synthesizer() const { return ChatterboxNanoSynthesizer(models, layout); }
    ChatterboxNanoSynthesizer::Result run(const std::string &text, std::uint64_t seed = 7) const;

    // The ids of the text as the synthesizer encodes it, and a text that encodes to exactly `count` ids.
    std::vector<std::int64_t> encode(const std::string &text) const;
    std::string textOf(std::size_t count) const;
    // The prompt and speech tokens the flow model was given.
    std::vector<std::int64_t> flowTokens() const;

    static std::vector<float> peakAt(std::int64_t token);

private:
    std::vector<std::int64_t> tokens_;
    std::mutex mutex_; // two syntheses may share the rig
};

} // namespace sonvale::testing

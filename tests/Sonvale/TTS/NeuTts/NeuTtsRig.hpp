#pragma once

#include "Sonvale/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sonvale {
struct NeuTtsModels;
class NeuTtsBpeTokenizer;
} // namespace sonvale

namespace sonvale::testing {

// Ids of the small NeuTTS tokenizer the tests use: every byte character has its byte value as id, the
// special tokens sit from 1000 on, the emotion tags from 1010 (in the order of the emotions, neutral
// without one) and the speech tokens from 2000.
namespace neutts_ids {
inline constexpr std::int64_t promptStart = 1000, promptEnd = 1001, generationStart = 1002, generationEnd = 1003;
inline constexpr std::int64_t firstEmotionTag = 1010, speechZero = 2000;
} // namespace neutts_ids

// A "tokenizer.json" as above, without the added tokens in `missing`.
nlohmann::json neuTtsTokenizerJson(const std::set<std::string> &missing = {});
std::shared_ptr<const NeuTtsBpeTokenizer> neuTtsTokenizer(const nlohmann::json &description);

// A NeuTTS model set of scripted models over a 2100-id vocabulary (speech tokens 2000 to 2099), with the
// speaker references of every speaker written to a temporary folder (codes 5, 6, 7 and "Hi." unless
// given).
//
// Sample k of a synthesis (k = 0 from the prefill, k = n + 1 from decode call n) is handed scores that
// make `tokens[k]` certain (the last entry repeats), unless `logits` is set. The prefill caches hold
// `layout.layers` layers of `layout.layerElements` values (layer l value i is 100 l + i for keys, its
// negative for values); the decode model keeps what it found in its state at its first call. The codec
// returns 480 samples per code, each the code's value.
class NeuTtsRig {
public:
    static constexpr NeuTtsCacheLayout smallLayout{2, 8};
    static constexpr std::int64_t vocabularySize = 2100;

    explicit NeuTtsRig(std::vector<std::int64_t> tokens, NeuTtsPrompt::SpeakerReference reference = {{5, 6, 7}, "Hi."});

    std::function<std::vector<float>(std::size_t sample)> logits;
    // Edits a model's outputs after they are made (to drop or change one).
    std::function<void(ScriptedModel::Arrays &)> editPrefill, editDecode, editCodec;
    // Replaces the decode model's state buffers.
    ScriptedModel::StateFactory stateFactory;

    TemporaryDirectory folder;
    NeuTtsCacheLayout layout = smallLayout;
    std::shared_ptr<ScriptedModel> prefill, decode, codec;
    std::shared_ptr<NeuTtsModels> models;
    std::vector<float> seededKeys, seededValues;
    std::vector<std::int64_t> fedTokens, curLens;

    NeuTtsSynthesizer synthesizer() const { return NeuTtsSynthesizer(models, layout); }
    NeuTtsSynthesizer::Result run(const std::string &text = "Go.", std::uint64_t seed = 7,
                                  const std::string &speaker = "emily", const std::string &emotion = "neutral",
                                  std::int64_t topK = 50) const;
    void writeReference(const std::string &speaker, const NeuTtsPrompt::SpeakerReference &reference) const;

    // Scores over the vocabulary: 0 everywhere, `high` at `token`.
    static std::vector<float> peakAt(std::int64_t token, float high = 100.0F);

private:
    std::vector<std::int64_t> tokens_;
    mutable std::mutex mutex_;
};

} // namespace sonvale::testing

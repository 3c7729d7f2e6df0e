/*
 * Builds a complete set of Nano models out of scripted fakes, so that synthesis can run with a
 * chosen token sequence and its inputs can be inspected. The script is a list of tokens: prefill
 * returns the scores for the first sample and each decode call those for the next. Flow and
 * vocoder then return patterns that show which frames and which noise were used. Tables, voice and
 * tokenizer are small synthetic ones whose values are easy to recognise in the recorded inputs.
 */
#include "ChatterboxNanoRig.hpp"

#include "SafetensorsFixtures.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "support/ScriptedKvCaches.hpp"
#include "support/TemporaryDirectory.hpp"

#include <nlohmann/json.hpp>

namespace sonvale::testing {
namespace {
namespace chatterbox_nano_rig {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Table = ChatterboxTables::Table;

// Fills each row with a single value, stored row after row, so reading one element is enough to
// tell which row it came from.
Table nanoRigTable(std::int64_t rows, const std::function<float(std::int64_t)> &rowValue) {
    Table t{rows, ChatterboxNanoConstants::hiddenSize,
            std::vector<float>(static_cast<std::size_t>(rows * ChatterboxNanoConstants::hiddenSize))};
    for (std::int64_t r = 0; r < rows; ++r)
        std::fill_n(t.values.begin() + r * ChatterboxNanoConstants::hiddenSize, ChatterboxNanoConstants::hiddenSize,
                    rowValue(r));
    return t;
}

// Each row holds its own index: the row of token 5 is all 5.0. The 128 text rows cover the
// tokenizer's ids, which go up to 126.
const ChatterboxTables::Nano &nanoRigTables() {
    static const ChatterboxTables::Nano instance{
        nanoRigTable(128, [](std::int64_t r) { return static_cast<float>(r); }),
        nanoRigTable(ChatterboxNanoConstants::outputVocabSize, [](std::int64_t r) { return static_cast<float>(r); }),
    };
    return instance;
}

// Printable ASCII as itself, the space as its byte character; no merges.
std::shared_ptr<const ChatterboxNanoTokenizer> byteTokenizer() {
    // Built once and shared. The folder lives only until the lambda returns, so its files serve
    // the tokenizer's constructor alone.
    static const std::shared_ptr<const ChatterboxNanoTokenizer> instance = [] {
        nlohmann::json vocab{{"\u0120", 32}};
        // Each character's id is its ASCII code, so "a" becomes 97, and with no merges a text
        // gives one token per character.
        for (int c = 33; c < 127; ++c)
            vocab[std::string(1, static_cast<char>(c))] = c;
        const TemporaryDirectory folder;
        writeBytes(folder / "vocab.json", vocab.dump());
        writeBytes(folder / "merges.txt", "#version: 0.2\n");
        writeBytes(folder / "added_tokens.json", "{}");
        return std::make_shared<const ChatterboxNanoTokenizer>(folder / "vocab.json", folder / "merges.txt",
                                                               folder / "added_tokens.json");
    }();
    return instance;
}

ChatterboxTables::Voice nanoRigVoice(std::int64_t condRows, std::int64_t promptTokens) {
    ChatterboxTables::Voice v;
    v.condEmb = nanoRigTable(condRows, [](std::int64_t) { return 0.5F; });
    // The prompt tokens run from 100 to 199 and start over: k = 99 gives 199 and k = 100 gives 100
    // again.
    for (std::int64_t k = 0; k < promptTokens; ++k)
        v.promptTokens.push_back(static_cast<std::int32_t>(100 + k % 100));
    // Two feature frames per prompt token, all 7.0, which sets the prompt apart from the
    // conditioning rows of 0.5.
    v.promptFeat = {2 * promptTokens, 80, std::vector<float>(static_cast<std::size_t>(2 * promptTokens * 80), 7.0F)};
    for (int k = 0; k < 192; ++k)
        v.embedding.push_back(0.01F * static_cast<float>(k));
    return v;
}

} // namespace chatterbox_nano_rig
} // namespace

namespace rig = chatterbox_nano_rig;

// The scripted models capture `this`, so the rig must outlive them and must not move.
ChatterboxNanoRig::ChatterboxNanoRig(std::vector<std::int64_t> tokens, std::int64_t promptTokens,
                                     ChatterboxCacheLayout layout_, std::int64_t condRows)
    : layout(layout_), tokens_(std::move(tokens)) {
    // Past the end of the list the last token repeats, so a list ending in the stop token keeps
    // stopping: 5, 6, stop gives stop for sample 2 and every later one. The list needs at least
    // one token. The models look `logits` up on each call, so a test can replace it at any time.
    logits = [this](std::size_t sample) { return peakAt(tokens_[std::min(sample, tokens_.size() - 1)]); };
    const ScriptedKvCaches caches{layout.layers, layout.layerElements};
    const auto scores = [](const std::vector<float> &values) {
        return arrayOf({1, 1, static_cast<std::int64_t>(values.size())}, values);
    };
    prefill = std::make_shared<ScriptedModel>(
        ScriptedModel::describe(
            {{"inputs_embeds", {1, ChatterboxNanoConstants::prefillLength, ChatterboxNanoConstants::hiddenSize}},
             {"input_len", {1}, platform::ml::MLMultiArrayDataType::int32}},
            {{"logits", {1, 1, ChatterboxNanoConstants::outputVocabSize}}}),
        [this, caches, scores](const ScriptedModel::Arrays &, std::size_t) {
            // Prefill takes sample 0 on every call, so each synthesis starts at the head of the
            // script.
            ScriptedModel::Arrays out{{"logits", scores(logits(0))}};
            caches.addPrefillOutputs(out);
            // The edit hook runs last, when scores and caches are both in place, so a test can
            // alter or remove either of them.
            if (editPrefill)
                editPrefill(out);
            return out;
        });
    const auto states = caches.states();
    decode = std::make_shared<ScriptedModel>(
        ScriptedModel::describe({{"inputs_embeds", {1, 1, ChatterboxNanoConstants::hiddenSize}},
                                 {"cur_len", {1}, platform::ml::MLMultiArrayDataType::int32}},
                                {{"logits", {1, 1, ChatterboxNanoConstants::outputVocabSize}}}, states),
        [this, caches, scores](const ScriptedModel::Arrays &inputs, std::size_t call, platform::ml::MLState *state) {
            const std::lock_guard lock(mutex_);
            // The first element stands for the whole row, because table rows are constant. This
            // records which embedding was fed without keeping the full input.
            fedRows.push_back(inputs.at("inputs_embeds").value(0));
            curLens.push_back(static_cast<std::int64_t>(inputs.at("cur_len").value(0)));
            // Read on the first call only, to capture what the caller put into the state before
            // any decoding.
            if (call == 0)
                caches.readStates(*state, seededKeys, seededValues);
            // Prefill has already used sample 0, so decode call 0 supplies sample 1.
            ScriptedModel::Arrays out{{"logits", scores(logits(call + 1))}};
            if (editDecode)
                editDecode(out);
            return out;
        });
    const std::int64_t frames = layout.buckets.melFrames;
    flow = std::make_shared<ScriptedModel>(ScriptedModel::describe({}, {{"mel", {1, 80, frames}}}),
                                           [this, frames](const ScriptedModel::Arrays &, std::size_t) {
                                               // Each mel value is its frame number, the same in
                                               // all 80 bands. With 1000 frames, k = 1003 is band
                                               // 1, frame 3, and holds 3. A shifted or wrongly cut
                                               // mel therefore shows in its values.
                                               std::vector<float> mel(static_cast<std::size_t>(80 * frames));
                                               for (std::size_t k = 0; k < mel.size(); ++k)
                                                   mel[k] = static_cast<float>(static_cast<std::int64_t>(k) % frames);
                                               ScriptedModel::Arrays out{{"mel", arrayOf({1, 80, frames}, mel)}};
                                               if (editFlow)
                                                   editFlow(out);
                                               return out;
                                           });
    vocoder =
        std::make_shared<ScriptedModel>(ScriptedModel::describe({}, {{"audio", {1, frames * 480}}}),
                                        [frames](const ScriptedModel::Arrays &inputs, std::size_t) {
                                            // Returns the noise input as audio, cut or padded with
                                            // zeros to 480 samples per frame. Two frames per token
                                            // make 960 samples per token.
                                            auto noise = inputs.at("noise").toFloats();
                                            noise.resize(static_cast<std::size_t>(frames * 480));
                                            return ScriptedModel::Arrays{{"audio", arrayOf({1, frames * 480}, noise)}};
                                        });
    // Decode keeps its own short record in `fedRows` and `curLens`. Prefill and flow go on
    // recording, as `flowTokens` and the tests read their inputs.
    decode->setRecordsValues(false);
    vocoder->setRecordsValues(false);

    auto set = std::make_shared<ChatterboxNanoModels>();
    set->prefill = prefill;
    set->decode = decode;
    set->flow = flow;
    set->vocoder = vocoder;
    set->tokenizer = rig::byteTokenizer();
    set->tables = rig::nanoRigTables();
    set->voice = rig::nanoRigVoice(condRows, promptTokens);
    models = std::move(set);
}

// A lead of 100 over zeros makes any other token practically impossible to draw, so the script
// holds whatever the seed. The token must be below `outputVocabSize`, as it is used as an index.
std::vector<float> ChatterboxNanoRig::peakAt(std::int64_t token) {
    std::vector<float> values(ChatterboxNanoConstants::outputVocabSize, 0.0F);
    values[static_cast<std::size_t>(token)] = 100.0F;
    return values;
}

// Only text and seed vary; the sampling settings are the default constants.
ChatterboxNanoSynthesizer::Result ChatterboxNanoRig::run(const std::string &text, std::uint64_t seed) const {
    return synthesizer().synthesize(text, ChatterboxNanoConstants::temperature, ChatterboxNanoConstants::topK,
                                    ChatterboxNanoConstants::topP, ChatterboxNanoConstants::repetitionPenalty, seed);
}

// Normalises first, so the result includes whatever `puncNorm` changes or adds.
std::vector<std::int64_t> ChatterboxNanoRig::encode(const std::string &text) const {
    return models->tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text));
}

// Grows the text one letter at a time and measures it through `encode`, because normalisation may
// add tokens to the letters. It starts from one letter, so a count of 0 still gives "a".
std::string ChatterboxNanoRig::textOf(std::size_t count) const {
    std::string text = "a";
    while (encode(text).size() < count)
        text += "a";
    return text;
}

std::vector<std::int64_t> ChatterboxNanoRig::flowTokens() const {
    // Held in a local so that the reference to the first call stays valid. If flow has not run,
    // `at(0)` throws.
    const auto calls = flow->calls();
    const auto &in = calls.at(0);
    // `token_len` gives the number of real tokens; what follows them in the fixed-size input is
    // dropped.
    const auto count = static_cast<std::size_t>(in.at("token_len")[0]);
    return {in.at("tokens").begin(), in.at("tokens").begin() + static_cast<std::ptrdiff_t>(count)};
}

} // namespace sonvale::testing

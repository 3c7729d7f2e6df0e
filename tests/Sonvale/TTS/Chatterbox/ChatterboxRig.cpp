/*
 * Builds a complete Chatterbox model set from scripted models, so that the synthesizer can run
 * without real ones. The constructor turns the token list into scores, wires up the four models
 * and fills the set with a small tokenizer, tables and a voice whose numbers can be recognised.
 * During a run the prefill answers sample 0 and decode call n answers sample n + 1, while the
 * decode model notes what it was fed. The hooks are read at each call, so a test can set them
 * after construction.
 */
#include "ChatterboxRig.hpp"

#include "SafetensorsFixtures.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxModels.hpp"
#include "Sonvale/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "support/ScriptedKvCaches.hpp"
#include "support/TemporaryDirectory.hpp"

#include <nlohmann/json.hpp>

namespace sonvale::testing {
namespace {

namespace K = ChatterboxConstants;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Table = ChatterboxTables::Table;

// Fills each row with a single value, so any one column is enough to tell which row was used.
Table table(std::int64_t rows, const std::function<float(std::int64_t)> &rowValue) {
    Table t{rows, K::hiddenSize, std::vector<float>(static_cast<std::size_t>(rows * K::hiddenSize))};
    for (std::int64_t r = 0; r < rows; ++r)
        std::fill_n(t.values.begin() + r * K::hiddenSize, K::hiddenSize, rowValue(r));
    return t;
}

// Built once and shared by the rigs. The position tables divide by powers of two, which a float
// holds exactly, so tests can compare sums without rounding from the division.
const ChatterboxTables &tables() {
    static const ChatterboxTables instance{
        table(K::textVocabSize, [](std::int64_t r) { return static_cast<float>(r); }),
        table(K::outputVocabSize, [](std::int64_t r) { return static_cast<float>(r); }),
        table(K::prefillLength, [](std::int64_t j) { return static_cast<float>(j) / 1024.0F; }),
        table(K::maxContext, [](std::int64_t p) { return static_cast<float>(p) / 4.0F; }),
    };
    return instance;
}

// The tokenizer is kept for the whole process, but the folder is local to the initialiser, so the
// file has to be read in full by the constructor.
std::shared_ptr<const ChatterboxTokenizer> letterTokenizer() {
    static const std::shared_ptr<const ChatterboxTokenizer> instance = [] {
        nlohmann::json vocab{{"[UNK]", 1}, {"[SPACE]", 2}, {"[en]", 3}, {"[de]", 4}, {".", 31}, {",", 32}};
        // "a" is 5 and "z" is 30, just below the full stop at 31. With no merges each letter stays
        // a token of its own.
        for (char c = 'a'; c <= 'z'; ++c)
            vocab[std::string(1, c)] = 5 + (c - 'a');
        const nlohmann::json document{{"model", {{"vocab", vocab}, {"merges", nlohmann::json::array()}}},
                                      {"added_tokens",
                                       {{{"content", "[SPACE]"}, {"id", 2}},
                                        {{"content", "[en]"}, {"id", 3}},
                                        {{"content", "[de]"}, {"id", 4}}}}};
        const TemporaryDirectory folder;
        writeBytes(folder / "tokenizer.json", document.dump());
        return std::make_shared<const ChatterboxTokenizer>(folder / "tokenizer.json");
    }();
    return instance;
}

ChatterboxTables::Voice voice(std::int64_t condRows, std::int64_t promptTokens) {
    ChatterboxTables::Voice v;
    v.condEmb = table(condRows, [](std::int64_t) { return 0.5F; });
    for (std::int64_t k = 0; k < promptTokens; ++k)
        v.promptTokens.push_back(static_cast<std::int32_t>(100 + k));
    // Two mel frames of 80 values for each prompt token: three tokens give 6 rows and 480 values.
    v.promptFeat = {2 * promptTokens, 80, std::vector<float>(static_cast<std::size_t>(2 * promptTokens * 80), 7.0F)};
    for (int k = 0; k < 192; ++k)
        v.embedding.push_back(0.01F * static_cast<float>(k));
    return v;
}

// The middle dimension is the two rows of the batch, so the values must hold the output vocabulary
// twice.
MLMultiArray logitsArray(const std::vector<float> &values) {
    return arrayOf({1, 2, K::outputVocabSize}, values);
}

} // namespace

// The model functions keep a pointer to this rig, so the models must not be run once the rig is
// gone.
ChatterboxRig::ChatterboxRig(std::vector<std::int64_t> tokens, std::int64_t condRows, std::int64_t promptTokens)
    : tokens_(std::move(tokens)) {
    // Past the end of the list the last token repeats. An empty list has no last token, so such a
    // rig needs its own logits before it runs.
    logits = [this](std::size_t sample) { return peakAt(tokens_[std::min(sample, tokens_.size() - 1)]); };
    const ScriptedKvCaches caches{layout.layers, layout.layerElements};
    prefill = std::make_shared<ScriptedModel>(
        ScriptedModel::describe({{"inputs_embeds", {2, 256, 1024}}, {"input_len", {1}, MLMultiArrayDataType::int32}},
                                {{"logits", {1, 2, K::outputVocabSize}}}),
        [this, caches](const ScriptedModel::Arrays &, std::size_t) {
            ScriptedModel::Arrays out{{"logits", logitsArray(logits(0))}, {"align_attn", arrayOf({1, 3, 2, 1024}, {})}};
            caches.addPrefillOutputs(out);
            // The hook comes last, so it can drop or replace any output, the caches included.
            if (editPrefill)
                editPrefill(out);
            return out;
        });
    decode = std::make_shared<ScriptedModel>(
        ScriptedModel::describe({{"inputs_embeds", {2, 1, 1024}}, {"cur_len", {1}, MLMultiArrayDataType::int32}},
                                {{"logits", {1, 2, K::outputVocabSize}}}, caches.states()),
        [this, caches](const ScriptedModel::Arrays &inputs, std::size_t call, platform::ml::MLState *state) {
            // Syntheses running at the same time may share the rig, and the calls append to the
            // same vectors.
            const std::lock_guard lock(mutex_);
            const auto embeds = inputs.at("inputs_embeds").toFloats();
            // Each batch row has 1024 values, so index 1024 is the first value of the second row.
            fedEmbeds.emplace_back(embeds[0], embeds[1024]);
            curLens.push_back(static_cast<std::int64_t>(inputs.at("cur_len").value(0)));
            // Only at the first call does the state hold just what the prefill put there.
            if (call == 0)
                caches.readStates(*state, seededKeys, seededValues);
            // Sample 0 was the prefill's, hence the shift by one.
            ScriptedModel::Arrays out{{"logits", logitsArray(logits(call + 1))},
                                      {"align_attn", arrayOf({1, 3, 1, 1024}, {})}};
            if (editDecode)
                editDecode(out);
            return out;
        });
    flow = std::make_shared<ScriptedModel>(ScriptedModel::describe({}, {{"mel", {1, 80, 1000}}}),
                                           [](const ScriptedModel::Arrays &, std::size_t) {
                                               std::vector<float> mel(80 * 1000);
                                               // The array is 80 rows of 1000 frames, so the
                                               // remainder is the frame: value 2005 is row 2, frame
                                               // 5.
                                               for (std::size_t k = 0; k < mel.size(); ++k)
                                                   mel[k] = static_cast<float>(k % 1000); // each value is its frame
                                               return ScriptedModel::Arrays{{"mel", arrayOf({1, 80, 1000}, mel)}};
                                           });
    vocoder = std::make_shared<ScriptedModel>(
        ScriptedModel::describe({}, {{"audio", {1, 40 * 480}}}), [](const ScriptedModel::Arrays &, std::size_t) {
            return ScriptedModel::Arrays{{"audio", arrayOf({1, 40 * 480}, std::vector<float>(40 * 480, 1.0F))}};
        });
    prefill->setRecordsValues(false);
    decode->setRecordsValues(false);
    vocoder->setRecordsValues(false);

    auto set = std::make_shared<ChatterboxModels>();
    set->prefill = prefill;
    set->decode = decode;
    set->flow = flow;
    set->vocoder = vocoder;
    set->tokenizer = letterTokenizer();
    set->tables = tables();
    set->voice = voice(condRows, promptTokens);
    // From here on the set is reached through a pointer to const, so a test that wants another
    // model has to copy it.
    models = std::move(set);
}

// Both batch rows get the same peak. Their difference is then zero for every token, so guidance
// between the two rows cannot move the choice.
std::vector<float> ChatterboxRig::peakAt(std::int64_t token) const {
    std::vector<float> values(2 * K::outputVocabSize, 0.0F);
    values[static_cast<std::size_t>(token)] = certain;
    values[static_cast<std::size_t>(K::outputVocabSize + token)] = certain;
    return values;
}

ChatterboxSynthesizer::Result ChatterboxRig::run(const std::string &text, std::uint64_t seed, float cfgWeight) const {
    return synthesizer().synthesize(text, "en", cfgWeight, 0.8F, 2.0F, 0.05F, 1.0F, seed);
}

// Uses the same language as run, so the ids match a text spoken through it.
std::vector<std::int64_t> ChatterboxRig::encode(const std::string &text) const {
    return models->tokenizer->encode(ChatterboxTokenizer::puncNorm(text), "en");
}

// Adds one letter, and so one id, at a time until the count is reached. The full encoding is
// measured, which includes whatever puncNorm adds. If the empty text already has that many ids, it
// is returned as it is.
std::string ChatterboxRig::textOf(std::size_t count) const {
    std::string text;
    while (encode(text).size() < count)
        text += "a";
    return text;
}

} // namespace sonvale::testing

/*
 * Builds the small tokenizer and the scripted prefill, decode and codec models that let a
 * synthesis run without real ones. The prefill hands out the scores of sample 0 and the caches,
 * each decode call hands out the next sample's scores and records what it was fed, and the codec
 * turns each code into a run of equal samples. The model functions read `logits`, `layout` and the
 * edit hooks through the rig when they are called, so a test may change these after construction
 * but must keep the rig alive.
 */
#include "NeuTtsRig.hpp"

#include "Sonvale/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsModels.hpp"
#include "Sonvale/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "Sonvale/TTS/Shared/ByteLevelCharacters.hpp"
#include "platform/text/Unicode.hpp"
#include "support/FileContents.hpp"
#include "support/ScriptedKvCaches.hpp"

namespace sonvale::testing {

nlohmann::json neuTtsTokenizerJson(const std::set<std::string> &missing) {
    nlohmann::json vocab = nlohmann::json::object();
    const auto &table = ByteLevelCharacters::table();
    // All 256 bytes get an entry and the merge list stays empty, so encoded text comes out as one
    // id per byte.
    for (int b = 0; b < 256; ++b)
        vocab[table[static_cast<std::size_t>(b)]] = b;
    nlohmann::json added = nlohmann::json::array();
    const auto add = [&](const std::string &content, std::int64_t id) {
        if (!missing.contains(content))
            added.push_back({{"id", id}, {"content", content}, {"special", true}});
    };
    add("<|TEXT_PROMPT_START|>", neutts_ids::promptStart);
    add("<|TEXT_PROMPT_END|>", neutts_ids::promptEnd);
    add("<|SPEECH_GENERATION_START|>", neutts_ids::generationStart);
    add("<|SPEECH_GENERATION_END|>", neutts_ids::generationEnd);
    // The tag number advances even for a tag that `missing` leaves out, so the others keep their
    // ids: without `<|SAD|>` (1014), `<|SURPRISED|>` is still 1015.
    std::int64_t tag = neutts_ids::firstEmotionTag;
    for (const auto emotion : NeuTtsConstants::emotions)
        if (emotion != NeuTtsConstants::defaultEmotion)
            add("<|" + platform::text::uppercased(emotion) + "|>", tag++);
    add("<|speech_0|>", neutts_ids::speechZero);
    return {{"added_tokens", added},
            {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}}};
}

// The folder is deleted on return, after the tokenizer has been constructed, so the tokenizer
// cannot depend on the file later.
std::shared_ptr<const NeuTtsBpeTokenizer> neuTtsTokenizer(const nlohmann::json &description) {
    const TemporaryDirectory folder;
    writeFile(folder / "tokenizer.json", description.dump());
    return std::make_shared<const NeuTtsBpeTokenizer>(folder / "tokenizer.json");
}

NeuTtsRig::NeuTtsRig(std::vector<std::int64_t> tokens, NeuTtsPrompt::SpeakerReference reference)
    : tokens_(std::move(tokens)) {
    using platform::ml::MLMultiArray;
    using platform::ml::MLMultiArrayDataType;
    // Past the end the last token repeats. `tokens` may be empty only if `logits` is replaced
    // before a run, since the index has nothing to refer to then.
    logits = [this](std::size_t sample) { return peakAt(tokens_[std::min(sample, tokens_.size() - 1)]); };
    const auto scores = [](const std::vector<float> &values) {
        return arrayOf({1, 1, static_cast<std::int64_t>(values.size())}, values);
    };
    prefill = std::make_shared<ScriptedModel>(
        ScriptedModel::describe(
            {{"input_ids", {1, 768}, MLMultiArrayDataType::int32}, {"input_len", {1}, MLMultiArrayDataType::int32}},
            {{"logits_last", {1, 1, vocabularySize}}}),
        [this, scores](const ScriptedModel::Arrays &, std::size_t) {
            ScriptedModel::Arrays out{{"logits_last", scores(logits(0))}};
            ScriptedKvCaches{layout.layers, layout.layerElements}.addPrefillOutputs(out);
            if (editPrefill)
                editPrefill(out);
            return out;
        });
    // The declared states take the small layout here, once; the buffers made further down follow
    // `layout` at the time of the call.
    const auto states = ScriptedKvCaches{smallLayout.layers, smallLayout.layerElements}.states();
    decode = std::make_shared<ScriptedModel>(
        ScriptedModel::describe(
            {{"input_ids", {1, 1}, MLMultiArrayDataType::int32}, {"cur_len", {1}, MLMultiArrayDataType::int32}},
            {{"logits", {1, 1, vocabularySize}}}, states),
        [this, scores](const ScriptedModel::Arrays &inputs, std::size_t call, platform::ml::MLState *state) {
            // Guards the recorded vectors below while they grow.
            const std::lock_guard lock(mutex_);
            fedTokens.push_back(static_cast<std::int64_t>(inputs.at("input_ids").value(0)));
            curLens.push_back(static_cast<std::int64_t>(inputs.at("cur_len").value(0)));
            // The state is copied at call 0 alone, before later steps could alter it. Calls count
            // on across syntheses, so a second run on the same rig does not refresh these values.
            if (call == 0)
                ScriptedKvCaches{layout.layers, layout.layerElements}.readStates(*state, seededKeys, seededValues);
            // Sample 0 belongs to the prefill, hence the offset of one.
            ScriptedModel::Arrays out{{"logits", scores(logits(call + 1))}};
            if (editDecode)
                editDecode(out);
            return out;
        },
        [this]() -> ScriptedModel::Arrays {
            if (stateFactory)
                return stateFactory();
            ScriptedModel::Arrays buffers;
            for (std::int64_t l = 0; l < layout.layers; ++l)
                for (const char *name : {"kv_k_", "kv_v_"})
                    buffers.emplace(name + std::to_string(l),
                                    MLMultiArray({layout.layerElements}, MLMultiArrayDataType::float16));
            return buffers;
        });
    codec = std::make_shared<ScriptedModel>(
        ScriptedModel::describe({{"codes", {1, -1}, MLMultiArrayDataType::int32}}, {{"audio", {1, -1}}}),
        [this](const ScriptedModel::Arrays &inputs, std::size_t) {
            const auto codes = inputs.at("codes").toFloats();
            std::vector<float> audio;
            // Because each sample equals its code, a test can read from a position which code
            // produced it: sample 480 * 59 comes from the sixtieth code.
            for (const float code : codes)
                audio.insert(audio.end(), 480, code);
            ScriptedModel::Arrays out{{"audio", arrayOf({1, static_cast<std::int64_t>(audio.size())}, audio)}};
            if (editCodec)
                editCodec(out);
            return out;
        });
    // Fed ids and positions are therefore taken from `fedTokens` and `curLens`, not from this
    // model's recorded calls.
    decode->setRecordsValues(false);

    auto set = std::make_shared<NeuTtsModels>();
    set->prefill = prefill;
    set->decode = decode;
    set->codec = codec;
    static const auto tokenizer = neuTtsTokenizer(neuTtsTokenizerJson());
    set->tokenizer = tokenizer;
    // Speaker references are looked up below this folder, under `samples`.
    set->repoDir = folder.path();
    models = std::move(set);
    for (const auto speaker : NeuTtsConstants::speakers)
        writeReference(std::string(speaker), reference);
}

void NeuTtsRig::writeReference(const std::string &speaker, const NeuTtsPrompt::SpeakerReference &reference) const {
    writeFile(folder / "samples" / (speaker + ".json"), reference.toJson());
}

// `token` must lie in 0 to 2099, as the index is not checked. With the default lead of 100, any
// other candidate weighs e^-100 at temperature 1, so the draw cannot realistically pick it.
std::vector<float> NeuTtsRig::peakAt(std::int64_t token, float high) {
    std::vector<float> values(vocabularySize, 0.0F);
    values[static_cast<std::size_t>(token)] = high;
    return values;
}

NeuTtsSynthesizer::Result NeuTtsRig::run(const std::string &text, std::uint64_t seed, const std::string &speaker,
                                         const std::string &emotion, std::int64_t topK) const {
    return synthesizer().synthesize(text, speaker, emotion, 1.0F, topK, seed);
}

} // namespace sonvale::testing

#pragma once

#include "Sonvale/ASR/Cohere/CohereAsrConfig.hpp"
#include "Sonvale/ASR/Cohere/CoherePipeline.hpp"
#include "support/ScriptedModel.hpp"
#include "support/SharedAtSeam.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

// Scripted Cohere models: an encoder that answers with a fixed number of hidden frames, and a decoder
// that keeps its token history in its key cache (the token fed at step s in row s of layer 0), so the
// tokens it chooses can depend on caches having travelled intact from step to step.
namespace sonvale::testing::cohere {

namespace ml = platform::ml;
using ml::MLMultiArrayDataType;

inline constexpr int kLogitCount = 128;

inline std::shared_ptr<ScriptedModel> scriptedEncoder(std::int64_t frames = 438, std::int64_t hidden = 4) {
    return std::make_shared<ScriptedModel>(
        ScriptedModel::describe(
            {{"input_features", {1, 128, 3500}}, {"feature_length", {1}, MLMultiArrayDataType::int32}},
            {{"hidden_states", {1, frames, hidden}}}),
        [frames, hidden](const ScriptedModel::Arrays &, std::size_t) -> ScriptedModel::Arrays {
            return {{"hidden_states", ml::MLMultiArray({1, frames, hidden}, MLMultiArrayDataType::float32)}};
        });
}

// An encoder like scriptedEncoder() that writes its "feature_length" (the pass's mel frames, 100 a second)
// into the first value of "hidden_states", so that a decoder can tell the passes apart.
inline std::shared_ptr<ScriptedModel> lengthMarkingEncoder() {
    return std::make_shared<ScriptedModel>(
        ScriptedModel::describe(
            {{"input_features", {1, 128, 3500}}, {"feature_length", {1}, MLMultiArrayDataType::int32}},
            {{"hidden_states", {1, 438, 4}}}),
        [](const ScriptedModel::Arrays &in, std::size_t) -> ScriptedModel::Arrays {
            ml::MLMultiArray hidden({1, 438, 4}, MLMultiArrayDataType::float32);
            hidden.setValue(0, in.at("feature_length").value(0));
            return {{"hidden_states", hidden}};
        });
}

struct DecoderStep {
    int step;
    int fed;
    std::vector<int> history; // tokens read back from the key cache rows 0 … step − 1
    std::size_t window;       // which pass of the pipeline (counted by step-0 calls that hear from frame 0)
    int encoderMark;          // the first value of "encoder_hidden_states" (see lengthMarkingEncoder)
    int openFrom;             // the first frame "cross_attention_mask" leaves open: above 0 over an overlap alone
};

// The first frame an additive mask leaves open (its count when none is).
inline int firstOpenFrame(const ml::MLMultiArray &mask) {
    int frame = 0;
    while (frame < mask.count() && mask.value(frame) < -1.0)
        ++frame;
    return frame;
}

// Chooses the next token from what a step saw: the id to give the highest score.
using Chooser = std::function<int(const DecoderStep &)>;

struct DecoderOptions {
    std::optional<MLMultiArrayDataType> cacheType = MLMultiArrayDataType::float32; // none: undeclared
    MLMultiArrayDataType logitsType = MLMultiArrayDataType::float32;
    bool paddedLogits = false;
    // Outputs left out at the given step (from 0); -1 never.
    int dropAtStep = -1;
    std::string dropped;
};

class CacheEchoDecoder {
public:
    CacheEchoDecoder(Chooser choose, DecoderOptions options = {}) : options_(std::move(options)) {
        std::vector<ScriptedModel::Feature> inputs{{"input_id", {1, 1}, MLMultiArrayDataType::int32},
                                                   {"position_id", {1, 1}, MLMultiArrayDataType::int32},
                                                   {"encoder_hidden_states", {1, 438, 4}},
                                                   {"cross_attention_mask", {1, 1, 1, 438}},
                                                   {"attention_mask", {1, 1, 1, 108}}};
        std::vector<ScriptedModel::Feature> outputs{{"logits", {1, 1, kLogitCount}}};
        for (int layer = 0; layer < 8; ++layer)
            for (const char *kind : {"k", "v"}) {
                const std::string name = std::string(kind) + "_cache_" + std::to_string(layer);
                inputs.push_back({name, {1, 8, 108, 128}, options_.cacheType.value_or(MLMultiArrayDataType::float16)});
                outputs.push_back({name + "_out", {1, 8, 108, 128}});
            }
        auto description = ScriptedModel::describe(inputs, outputs);
        if (!options_.cacheType)
            description.inputDescriptionsByName.at("k_cache_0").multiArrayConstraint.reset();
        model = std::make_shared<ScriptedModel>(
            description, [this, choose = std::move(choose)](const ScriptedModel::Arrays &in, std::size_t) {
                return respond(in, choose);
            });
        model->setRecordsValues(false);
    }

    std::shared_ptr<ScriptedModel> model;
    std::vector<DecoderStep> steps;
    std::vector<ScriptedModel::Arrays> outputs;

private:
    ScriptedModel::Arrays respond(const ScriptedModel::Arrays &in, const Chooser &choose) {
        DecoderStep seen;
        seen.step = static_cast<int>(in.at("position_id").value(0));
        seen.fed = static_cast<int>(in.at("input_id").value(0));
        seen.encoderMark = static_cast<int>(in.at("encoder_hidden_states").value(0));
        seen.openFrom = firstOpenFrame(in.at("cross_attention_mask"));
        const ml::MLMultiArray &keys = in.at("k_cache_0");
        for (int row = 0; row < seen.step; ++row)
            seen.history.push_back(static_cast<int>(keys.value(static_cast<std::int64_t>(row) * 128)));
        if (seen.step == 0 && seen.openFrom == 0)
            ++windows_;
        seen.window = windows_ - 1;
        steps.push_back(seen);

        // Layer 0's keys are copied and get the fed token in row `step`; the other caches pass through.
        ScriptedModel::Arrays out;
        ml::MLMultiArray updated(keys.shape(), keys.dataType());
        std::memcpy(updated.dataPointer(), keys.dataPointer(), keys.byteLength());
        updated.setValue(static_cast<std::int64_t>(seen.step) * 128, seen.fed);
        out.emplace("k_cache_0_out", updated);
        for (const auto &[name, array] : in)
            if (name.find("_cache_") != std::string::npos && name != "k_cache_0")
                out.emplace(name + "_out", array);

        std::vector<float> scores(kLogitCount, 0.0F);
        const int chosen = choose(seen);
        if (chosen >= 0 && chosen < kLogitCount)
            scores[static_cast<std::size_t>(chosen)] = 8.0F;
        out.emplace("logits", options_.paddedLogits
                                  ? ScriptedModel::strided({1, 1, kLogitCount}, {2 * kLogitCount, 2 * kLogitCount, 2},
                                                           scores, options_.logitsType)
                                  : ScriptedModel::floats({1, 1, kLogitCount}, scores, options_.logitsType));
        if (seen.step == options_.dropAtStep)
            out.erase(options_.dropped);
        outputs.push_back(out);
        return out;
    }

    DecoderOptions options_;
    std::size_t windows_ = 0;
};

// A chooser that, after the prompt, says `tokens` of the pass in order and then the end token; during
// the prompt it proposes the end token, which must be ignored. It counts the words said so far from the
// cache rows past the prompt, so words repeat or stop when a cache goes astray. A pass over the overlap of
// the latest window with the one before says what the two share where they meet.
inline Chooser saying(std::vector<std::vector<int>> tokensPerWindow) {
    return [tokensPerWindow](const DecoderStep &step) {
        if (step.step < 9)
            return CohereAsrConfig::SpecialTokens::eosToken;
        int said = step.step >= 10 ? 1 : 0;
        for (std::size_t row = 10; row < step.history.size(); ++row)
            said += step.history[row] != 0 ? 1 : 0;
        const std::size_t window = std::min(step.window, tokensPerWindow.size() - 1);
        const auto &tokens = step.openFrom == 0 ? tokensPerWindow[window]
                                                : sharedAtSeam(tokensPerWindow[std::min(step.window - 1, window)],
                                                               tokensPerWindow[window]);
        if (said < 0 || said >= static_cast<int>(tokens.size()))
            return CohereAsrConfig::SpecialTokens::eosToken;
        return tokens[static_cast<std::size_t>(said)];
    };
}

inline CoherePipeline::LoadedModels loaded(std::shared_ptr<ScriptedModel> encoder,
                                           std::shared_ptr<ScriptedModel> decoder,
                                           CoherePipeline::DecoderVariant variant = CoherePipeline::DecoderVariant::v2,
                                           CoherePipeline::Vocabulary vocabulary = {}) {
    return {std::move(encoder), std::move(decoder), std::move(vocabulary), variant};
}

} // namespace sonvale::testing::cohere

/*
 * Supplies manager tests with four models whose outputs are computed from one shared `Options`
 * record, so a test can steer frame counts, token counts and output shapes, or leave an output
 * out. The constructor builds the models, `models()` hands them over with a small vocabulary, and
 * the test later reads the recorded calls from the same objects. The callbacks read the options
 * through `this` at call time, so a `Doubles` must outlive every use of its models.
 */
#pragma once

#include "Sonvale/ASR/Paraformer/ParaformerModels.hpp"
#include "support/ScriptedModel.hpp"

#include <memory>
#include <set>
#include <vector>

// Scripted Paraformer models: the preprocessor gives `frames` feature frames (frame t filled with t + 1),
// the encoder echoes frame t's first feature into every value of row t, the alphas model gives the scripted
// weights, and the decoder scores the scripted token of each slot.
namespace sonvale::testing::paraformer {

namespace ml = platform::ml;
using ml::MLMultiArrayDataType;

// Width of one logits row. Scripted token ids must stay below it, since slot k's score is written
// at k * 16 + id and a larger id would land in the next slot.
inline constexpr int kVocabulary = 16;

struct Options {
    std::int64_t frames = 6;
    // The running sum reaches 1 at frame 1 and again at frame 3; the last two leave 0.6, which the
    // 0.45 tail lifts to 1.05.
    std::vector<float> alphas{0.5F, 0.5F, 0.0F, 1.0F, 0.3F, 0.3F}; // three tokens (the tail fires the third)
    std::vector<int> tokens{3, 4, 5};                              // the decoder's slots, in order
    // Output names to leave out: `features`, `enc_out`, `alphas` or `logits`.
    std::set<std::string> dropped;
    std::int64_t featureWidth = 560;
    std::int64_t encoderWidth = 512;
    std::int64_t alphaCount = -1; // -1: the encoder's frames
    std::int64_t logitSlots = 128;
};

struct Doubles {
    Options options;
    std::shared_ptr<ScriptedModel> preprocessor, encoder, alphas, decoder;

    explicit Doubles(Options chosen = {}) : options(std::move(chosen)) {
        preprocessor = std::make_shared<ScriptedModel>(
            ml::MLModelDescription{}, [this](const ScriptedModel::Arrays &, std::size_t) {
                ScriptedModel::Arrays out;
                if (options.dropped.contains("features"))
                    return out;
                ml::MLMultiArray features({1, options.frames, options.featureWidth}, MLMultiArrayDataType::float32);
                // Counting from 1 keeps frame 0 distinct from padding, which reads as 0.
                for (std::int64_t t = 0; t < options.frames; ++t)
                    std::fill_n(features.data<float>() + t * options.featureWidth, options.featureWidth,
                                static_cast<float>(t + 1));
                out.emplace("features", features);
                return out;
            });
        encoder = std::make_shared<ScriptedModel>(
            ml::MLModelDescription{}, [this](const ScriptedModel::Arrays &inputs, std::size_t) {
                ScriptedModel::Arrays out;
                if (options.dropped.contains("enc_out"))
                    return out;
                const auto &speech = inputs.at("speech");
                // This is the padded length, such as 128 for 6 real frames, so the encoder returns
                // rows for the padding too.
                const std::int64_t frames = speech.shape()[1];
                ml::MLMultiArray rows({1, frames, options.encoderWidth}, MLMultiArrayDataType::float16);
                // The stride of 560 is the width of the encoder's input and does not follow
                // `featureWidth`. Whole numbers up to 2048 are exact in float16, so frame values
                // survive the conversion.
                for (std::int64_t t = 0; t < frames; ++t)
                    for (std::int64_t d = 0; d < options.encoderWidth; ++d)
                        rows.setValue(t * options.encoderWidth + d, speech.value(t * 560));
                out.emplace("enc_out", rows);
                return out;
            });
        alphas = std::make_shared<ScriptedModel>(ml::MLModelDescription{}, [this](const ScriptedModel::Arrays &inputs,
                                                                                  std::size_t) {
            ScriptedModel::Arrays out;
            if (options.dropped.contains("alphas"))
                return out;
            const std::int64_t count = options.alphaCount >= 0 ? options.alphaCount : inputs.at("enc_out").shape()[1];
            std::vector<float> weights(static_cast<std::size_t>(count), 0.0F);
            // Weights beyond the script stay 0 and add nothing to the sum; a smaller count cuts
            // the script short.
            std::copy_n(options.alphas.begin(), std::min<std::size_t>(weights.size(), options.alphas.size()),
                        weights.begin());
            out.emplace("alphas", arrayOf({1, count}, weights));
            return out;
        });
        decoder = std::make_shared<ScriptedModel>(ml::MLModelDescription{}, [this](const ScriptedModel::Arrays &,
                                                                                   std::size_t) {
            ScriptedModel::Arrays out;
            if (options.dropped.contains("logits"))
                return out;
            std::vector<float> logits(static_cast<std::size_t>(options.logitSlots * kVocabulary), 0.0F);
            for (std::size_t k = 0; k < options.tokens.size() && k < static_cast<std::size_t>(options.logitSlots); ++k)
                logits[k * kVocabulary + static_cast<std::size_t>(options.tokens[k])] = 1.0F;
            out.emplace("logits", arrayOf({1, options.logitSlots, kVocabulary}, logits, MLMultiArrayDataType::float16));
            return out;
        });
    }

    // Ids 0, 2 and 9 are absent on purpose for the tests of unknown ids. Each call passes on the
    // same four models, so their recorded calls accumulate across managers.
    ParaformerModels
    models(std::unordered_map<int, std::string> vocabulary = {
               {1, "<s>"}, {3, "\u2581hello"}, {4, "\u2581world"}, {5, "!"}, {6, "ab@@"}, {7, "cd"}, {8, ""}}) const {
        return {preprocessor, encoder, alphas, decoder, std::move(vocabulary)};
    }
};

} // namespace sonvale::testing::paraformer

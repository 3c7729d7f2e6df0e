#pragma once

#include "Sonvale/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "support/ScriptedModel.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace sonvale::testing {

// The eight StyleTTS2 stages as scripted doubles with outputs whose values show where they came from, and
// a store on a folder of tiny stage files whose loader hands out the doubles (the same double for every
// token length of BERT and the sampler).
//
// - text features: C_t = 2 channels, value 100·c + id of the token;
// - BERT: bert_dur T × 3 with value t; d_en [1, 2, T] with value 1000·c + t;
// - reference style: 256 values, each the mean of the mel;
// - sampler: 256 values, each the first initial noise value;
// - duration predictor: d N × 2 with value 10·n + c; logits [1, N, 4] giving every token `framesPerToken`;
// - source stage: F0_pred and N_pred of 2F values, har_source of 300F values;
// - decoder front: 512 × 2F zeros; vocoder: `waveformLength(F)` samples counting up from 0.
struct StyleTTS2ScriptedStages {
    explicit StyleTTS2ScriptedStages(const std::filesystem::path &root);

    std::shared_ptr<StyleTTS2ModelStore> loadedStore();
    // Empty folders named after every stage file under <root>/styletts2 (the store checks for them).
    void writeStageFolders() const;
    // Hands out the doubles by file name and records the names.
    StyleTTS2ModelStore::ModelLoader loader();

    int framesPerToken = 2;
    std::function<std::int64_t(std::int64_t frames)> waveformLength = [](std::int64_t frames) { return 300 * frames; };
    // Shape of BERT's d_en output for a token length (default [1, 2, T]).
    std::function<std::vector<std::int64_t>(std::int64_t paddedT)> dEnShape = [](std::int64_t t) {
        return std::vector<std::int64_t>{1, 2, t};
    };

    std::map<std::string, std::shared_ptr<ScriptedModel>> stages; // by stage name ("text_encoder", "bert", ...)
    std::filesystem::path root;
    std::vector<std::string> opened; // file names the store loaded
};

} // namespace sonvale::testing

#pragma once

#include "support/ScriptedModel.hpp"

#include <memory>
#include <string>
#include <vector>

namespace sonvale::testing {

// A Silero-shaped double: the probability is the block's first sample (input position 64), each state
// output is its input plus a step (hidden + 1, cell + 2), under output names that a test may rename.
struct VadOutputNames {
    std::string probability = "vad_output";
    std::string hidden = "new_hidden_state";
    std::string cell = "new_cell_state";
};

inline std::shared_ptr<ScriptedModel> scriptedVadModel(VadOutputNames names = {},
                                                       std::vector<std::string> extraOutputs = {}) {
    return std::make_shared<ScriptedModel>([names, extraOutputs](const ScriptedModel::Values &in, std::size_t) {
        ScriptedModel::Features out;
        const auto &audio = in.at("audio_input");
        auto hidden = in.at("hidden_state");
        auto cell = in.at("cell_state");
        for (auto &v : hidden)
            v += 1.0F;
        for (auto &v : cell)
            v += 2.0F;
        if (!names.probability.empty())
            out.emplace(names.probability, arrayOf({1, 1}, {audio.at(64)}));
        if (!names.hidden.empty())
            out.emplace(names.hidden, arrayOf({1, 128}, hidden));
        if (!names.cell.empty())
            out.emplace(names.cell, arrayOf({1, 128}, cell));
        for (const auto &extra : extraOutputs)
            out.emplace(extra, arrayOf({1, 1}, {-1.0F}));
        return out;
    });
}

} // namespace sonvale::testing

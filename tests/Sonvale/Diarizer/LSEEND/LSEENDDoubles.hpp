#pragma once

// A small LS-EEND configuration and a scripted model double for it: each prediction adds 1 to every
// value of the six state arrays (written through the output backings, as the runtime does) and returns
// the activities a test's script chooses for that call.

#include "Sonvale/Diarizer/LSEEND/LSEENDMetadata.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDModel.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDState.hpp"
#include "support/ScriptedModel.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sonvale::testing {

inline LSEENDMetadata smallLSEENDMetadata() {
    LSEENDMetadata m;
    m.chunkSize = 10;
    m.frameDurationSeconds = 0.1f;
    m.maxSpeakers = 2;
    m.sampleRate = 16000;
    m.maxNspks = 3;
    m.hopLength = 160;
    m.winLength = 400;
    m.nMels = 23;
    m.contextSize = 7;
    m.subsampling = 10;
    m.convDelay = 2;
    m.nUnits = 8;
    m.nHeads = 2;
    m.encNLayers = 2;
    m.decNLayers = 1;
    m.convKernelSize = 3;
    return m;
}

inline platform::ml::MLModelDescription lseendDescription(const LSEENDMetadata &metadata) {
    platform::ml::MLModelDescription description;
    description.creatorDefinedMetadata["config"] = metadata.encode();
    return description;
}

// Activities of one call: chunkSize × maxSpeakers values, frame-major.
using LSEENDProbsScript = std::function<std::vector<float>(std::size_t call, const ScriptedModel::Values &inputs)>;

inline std::shared_ptr<ScriptedModel> scriptedLSEEND(const LSEENDMetadata &metadata, LSEENDProbsScript probs) {
    return std::make_shared<ScriptedModel>(
        [metadata, probs](const ScriptedModel::Values &inputs, std::size_t call) {
            ScriptedModel::Features outputs;
            const auto &names = LSEENDState::inputNames();
            for (const char *name : names) {
                std::vector<float> next = inputs.at(name);
                for (float &value : next)
                    value += 1.0f;
                outputs.emplace(std::string(name) + "_new",
                                platform::ml::MLFeatureValue(arrayOf({static_cast<std::int64_t>(next.size())}, next)));
            }
            outputs.emplace("probs", platform::ml::MLFeatureValue(
                                         arrayOf({1, metadata.chunkSize, metadata.maxSpeakers}, probs(call, inputs))));
            return outputs;
        },
        lseendDescription(metadata));
}

// Frame f of every call gives slot 0 the value call × 100 + f, and slot 1 nothing.
inline std::vector<float> numberedFrames(std::size_t call, int chunkSize) {
    std::vector<float> values;
    for (int f = 0; f < chunkSize; ++f) {
        values.push_back(static_cast<float>(call * 100 + static_cast<std::size_t>(f)));
        values.push_back(0.0f);
    }
    return values;
}

} // namespace sonvale::testing

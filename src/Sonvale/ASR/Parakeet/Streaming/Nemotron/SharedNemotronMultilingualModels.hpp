#pragma once

#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"

#include <memory>

namespace sonvale::platform::ml {
class Model;
struct MLModelConfiguration;
} // namespace sonvale::platform::ml

namespace sonvale {

class NemotronMultilingualTokenizer;

// One loaded copy of a multilingual model folder that many streams run on. Copies share the models,
// the tokenizer and the configuration; every stream that adopts the set keeps its own state.
struct SharedNemotronMultilingualModels {
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;

    ModelPointer encoder;
    ModelPointer decoder;
    ModelPointer joint;
    ModelPointer decoderJoint;
    ModelPointer decoderJointArgmax;
    ModelPointer decoderJointNoEncProj;
    ModelPointer jointNoEncProjBatched;
    // The encoder keeps its caches as model state: every stream makes its own state object.
    bool encoderIsStateful = false;
    NemotronMultilingualStreamingConfig config;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    std::shared_ptr<const platform::ml::MLModelConfiguration> mlConfiguration;
};

} // namespace sonvale

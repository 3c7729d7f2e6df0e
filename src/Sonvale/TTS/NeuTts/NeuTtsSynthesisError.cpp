#include "Sonvale/TTS/NeuTts/NeuTtsSynthesisError.hpp"

namespace sonvale {

NeuTtsSynthesisError::NeuTtsSynthesisError(NeuTtsSynthesisErrorCode kind, std::string description, std::string name)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)), name_(std::move(name)) {}

NeuTtsSynthesisError NeuTtsSynthesisError::missingOutput(const std::string &name) {
    return {NeuTtsSynthesisErrorCode::missingOutput, "Model output '" + name + "' missing or has unexpected type",
            name};
}

NeuTtsSynthesisError NeuTtsSynthesisError::noSpeechGenerated() {
    return {NeuTtsSynthesisErrorCode::noSpeechGenerated, "The language model produced no speech tokens", {}};
}

} // namespace sonvale

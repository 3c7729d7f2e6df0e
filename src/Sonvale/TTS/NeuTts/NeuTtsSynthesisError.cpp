/*
 * Puts each failure's message together from fixed text and the factory's arguments, then passes it
 * with its code to one private constructor, which hands the code to the base class as an int that
 * kind() casts back.
 */
#include "Sonvale/TTS/NeuTts/NeuTtsSynthesisError.hpp"

namespace sonvale {

NeuTtsSynthesisError::NeuTtsSynthesisError(NeuTtsSynthesisErrorCode kind, std::string description, std::string name)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)), name_(std::move(name)) {}

// Callers may pass a phrase instead of a bare name, such as "kv state: " plus a detail, and name()
// then returns that whole phrase.
NeuTtsSynthesisError NeuTtsSynthesisError::missingOutput(const std::string &name) {
    return {NeuTtsSynthesisErrorCode::missingOutput, "Model output '" + name + "' missing or has unexpected type",
            name};
}

NeuTtsSynthesisError NeuTtsSynthesisError::noSpeechGenerated() {
    return {NeuTtsSynthesisErrorCode::noSpeechGenerated, "The language model produced no speech tokens", {}};
}

// The requirement has to read on from "must be": topK, "at least 1" and "0" give "NeuTTS topK must
// be at least 1, got 0".
NeuTtsSynthesisError NeuTtsSynthesisError::invalidSetting(const std::string &setting, const std::string &requirement,
                                                          const std::string &value) {
    return {NeuTtsSynthesisErrorCode::invalidSetting,
            "NeuTTS " + setting + " must be " + requirement + ", got " + value, setting};
}

NeuTtsSynthesisError NeuTtsSynthesisError::nonFiniteAudio(const std::string &settings, const std::string &fault) {
    return {NeuTtsSynthesisErrorCode::nonFiniteAudio,
            "The NeuTTS codec produced non-finite audio (" + settings + "): " + fault,
            {}};
}

} // namespace sonvale

#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

enum class NeuTtsSynthesisErrorCode {
    missingOutput,
    noSpeechGenerated,
};

// A NeuTTS synthesis whose models gave nothing usable.
class NeuTtsSynthesisError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.NeuTtsSynthesizer.SynthesisError";

    // "Model output '<name>' missing or has unexpected type"
    static NeuTtsSynthesisError missingOutput(const std::string &name);
    // "The language model produced no speech tokens"
    static NeuTtsSynthesisError noSpeechGenerated();

    NeuTtsSynthesisErrorCode kind() const noexcept { return static_cast<NeuTtsSynthesisErrorCode>(code()); }
    // The output's name (empty for noSpeechGenerated).
    const std::string &name() const noexcept { return name_; }

private:
    NeuTtsSynthesisError(NeuTtsSynthesisErrorCode kind, std::string description, std::string name);
    std::string name_;
};

} // namespace sonvale

#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

enum class NeuTtsSynthesisErrorCode {
    missingOutput,
    noSpeechGenerated,
    invalidSetting,
    nonFiniteAudio,
};

// A NeuTTS synthesis whose models gave nothing usable.
class NeuTtsSynthesisError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.NeuTtsSynthesizer.SynthesisError";

    // "Model output '<name>' missing or has unexpected type"
    static NeuTtsSynthesisError missingOutput(const std::string &name);
    // "The language model produced no speech tokens"
    static NeuTtsSynthesisError noSpeechGenerated();
    // "NeuTTS <setting> must be <requirement>, got <value>"; `name()` is the setting.
    static NeuTtsSynthesisError invalidSetting(const std::string &setting, const std::string &requirement,
                                               const std::string &value);
    // "The NeuTTS codec produced non-finite audio (temperature <t>, topK <k>): <fault>"
    static NeuTtsSynthesisError nonFiniteAudio(const std::string &settings, const std::string &fault);

    NeuTtsSynthesisErrorCode kind() const noexcept { return static_cast<NeuTtsSynthesisErrorCode>(code()); }
    // The output's or the setting's name (empty for noSpeechGenerated and nonFiniteAudio).
    const std::string &name() const noexcept { return name_; }

private:
    NeuTtsSynthesisError(NeuTtsSynthesisErrorCode kind, std::string description, std::string name);
    std::string name_;
};

} // namespace sonvale

#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

enum class KokoroAneV3ErrorCode { invalidInput, missingOutput, missingModel };

// The failure of the bucketed v3 back-end and its harmonic source. The text shows the case with its
// payload, `invalidInput("Invalid resize shape")`, since callers print the error as it is.
class KokoroAneV3Error : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.KokoroAneV3Error";

    // An input, a side file, a model output or an intermediate value broke the rule `message` names.
    static KokoroAneV3Error invalidInput(const std::string &message);
    // A prediction lacked the feature, or it held no array.
    static KokoroAneV3Error missingOutput(const std::string &feature);
    // A bundle neither compiled nor packaged, a key absent from the loaded set, or "Static buckets".
    static KokoroAneV3Error missingModel(const std::string &name);

    KokoroAneV3ErrorCode kind() const noexcept { return static_cast<KokoroAneV3ErrorCode>(code()); }
    const std::string &payload() const noexcept { return payload_; }

private:
    KokoroAneV3Error(KokoroAneV3ErrorCode kind, const char *caseName, std::string payload);

    std::string payload_;
};

} // namespace sonvale

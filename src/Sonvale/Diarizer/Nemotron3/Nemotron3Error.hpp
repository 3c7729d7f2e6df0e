#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

// The errors of the Nemotron 3 model set and diarizer; each case carries one detail text.
class Nemotron3Error : public platform::Error {
public:
    enum class Kind { modelLoadFailed, inferenceFailed, invalidState };

    static constexpr const char *errorDomain = "Sonvale.Nemotron3Error";

    static Nemotron3Error modelLoadFailed(std::string detail);
    static Nemotron3Error inferenceFailed(std::string detail);
    static Nemotron3Error invalidState(std::string detail);

    Kind kind() const noexcept { return kind_; }
    const std::string &detail() const noexcept { return detail_; }

private:
    Nemotron3Error(Kind kind, std::string detail, std::string description);

    Kind kind_;
    std::string detail_;
};

} // namespace sonvale

#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

// Scoring input that would give no meaningful or no bounded frame grid.
class DiarizationDERError : public platform::Error {
public:
    enum class Kind { invalidFrameStep, invalidCollar, invalidSegmentTime, frameGridTooLarge };

    static constexpr const char *errorDomain = "Sonvale.DiarizationDERError";

    DiarizationDERError(Kind kind, std::string description);

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

} // namespace sonvale

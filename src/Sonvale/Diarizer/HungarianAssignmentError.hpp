#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

// Input that the assignment solver cannot handle exactly. The diarizers never produce it: their
// scores are similarities and their costs are frame counts.
class HungarianAssignmentError : public platform::Error {
public:
    enum class Kind { costMatrixTooSmall, raggedScores, valueOutOfRange };

    static constexpr const char *errorDomain = "Sonvale.HungarianAssignmentError";

    HungarianAssignmentError(Kind kind, std::string description);

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

} // namespace sonvale

/*
 * Hands the kind to the platform error as its integer code and also keeps it typed.
 */
#include "Sonvale/Diarizer/HungarianAssignmentError.hpp"

#include <utility>

namespace sonvale {

HungarianAssignmentError::HungarianAssignmentError(Kind kind, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)), kind_(kind) {}

} // namespace sonvale

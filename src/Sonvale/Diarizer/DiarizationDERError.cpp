/*
 * Hands the kind to the base error as its integer code and keeps it typed as well.
 */
#include "Sonvale/Diarizer/DiarizationDERError.hpp"

#include <utility>

namespace sonvale {

DiarizationDERError::DiarizationDERError(Kind kind, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)), kind_(kind) {}

} // namespace sonvale

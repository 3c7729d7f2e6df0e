/*
 * Builds the option chooser's errors through named factories over one private constructor. A
 * count, index or reason survives only as text in the description, so its wording is part of what
 * equality compares.
 */
#include "Sonvale/Decision/Quorvel/QuorvelError.hpp"

namespace sonvale {

// The enumerator's position becomes the numeric code that kind() casts back; reordering the
// enumerators changes the codes.
QuorvelError::QuorvelError(QuorvelErrorCode kind, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)) {}

QuorvelError QuorvelError::invalidOptionCount(long long count) {
    return {QuorvelErrorCode::invalidOptionCount,
            "QUORVEL requires 2\u201332 options; received " + std::to_string(count) + "."};
}

// The index counts from 0 as QuorvelInput passes it, so the second option is reported as option 1.
QuorvelError QuorvelError::emptyOption(long long index) {
    return {QuorvelErrorCode::emptyOption, "QUORVEL option " + std::to_string(index) + " is empty."};
}

QuorvelError QuorvelError::invalidModel(const std::string &reason) {
    return {QuorvelErrorCode::invalidModel, "Invalid QUORVEL model: " + reason};
}

QuorvelError QuorvelError::invalidOutput(const std::string &reason) {
    return {QuorvelErrorCode::invalidOutput, "Invalid QUORVEL output: " + reason};
}

QuorvelError QuorvelError::emptyContext() {
    return {QuorvelErrorCode::emptyContext, "QUORVEL requires a nonempty context."};
}

} // namespace sonvale

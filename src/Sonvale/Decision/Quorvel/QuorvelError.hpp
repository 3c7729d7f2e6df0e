#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace sonvale {

enum class QuorvelErrorCode { invalidOptionCount, emptyOption, invalidModel, invalidOutput, emptyContext };

// Failures of the option chooser. Two errors are equal when they have the same case and payload, which
// their descriptions carry.
class QuorvelError : public platform::Error {
public:
    static constexpr const char *errorDomain = "Sonvale.QuorvelError";

    static QuorvelError invalidOptionCount(long long count);
    static QuorvelError emptyOption(long long index);
    static QuorvelError invalidModel(const std::string &reason);
    static QuorvelError invalidOutput(const std::string &reason);
    static QuorvelError emptyContext();

    QuorvelErrorCode kind() const noexcept { return static_cast<QuorvelErrorCode>(code()); }

    friend bool operator==(const QuorvelError &a, const QuorvelError &b) {
        return a.kind() == b.kind() && a.description() == b.description();
    }

private:
    QuorvelError(QuorvelErrorCode kind, std::string description);
};

} // namespace sonvale

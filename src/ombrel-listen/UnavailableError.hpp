#pragma once

#include "platform/core/Error.hpp"

#include <string_view>

namespace ombrel {

// What this build of the listener cannot do yet.
enum class Unavailable {
    command = 10,
    diarizer = 11,
};

// A failure that says honestly that a feature is missing from this build, instead of pretending
// to succeed.
class UnavailableError : public sonvale::platform::Error {
public:
    static constexpr const char *kDomain = "ombrel";

    // `feature` names the command for Unavailable::command and is ignored otherwise.
    UnavailableError(Unavailable what, std::string_view feature = {});

    Unavailable reason() const noexcept { return static_cast<Unavailable>(code()); }
};

// Ends a command that this build cannot run with an "error" event and exit status 1.
[[noreturn]] void exitCommandUnavailable(std::string_view command);

} // namespace ombrel

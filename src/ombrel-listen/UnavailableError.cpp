/*
 * Words the message for something this build lacks and stores it in the Error base with the reason
 * as its code. exitCommandUnavailable() builds the error only for its text and never throws it.
 */
#include "ombrel-listen/UnavailableError.hpp"

#include "ombrel-listen/Listen.hpp"

#include <string>

namespace ombrel {
namespace {

std::string describe(Unavailable what, std::string_view feature) {
    switch (what) {
    case Unavailable::command:
        // The view becomes a string first because joining it to a literal with + needs one.
        return "The " + std::string(feature) + " command isn't available in this build";
    case Unavailable::diarizer:
        return "Speaker diarization isn't available in this build";
    }
    return "Not available in this build";
}

} // namespace

UnavailableError::UnavailableError(Unavailable what, std::string_view feature)
    : Error(kDomain, static_cast<int>(what), describe(what, feature)) {}

void exitCommandUnavailable(std::string_view command) {
    exitWithError(UnavailableError(Unavailable::command, command).what());
}

} // namespace ombrel

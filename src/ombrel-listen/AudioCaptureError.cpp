/*
 * Derives the code and the text of a capture failure from its problem, status and cause, and hands
 * both to the base class.
 */
#include "ombrel-listen/AudioCaptureError.hpp"

#include <string>

namespace ombrel {
namespace {

// Two problems have fixed codes and ignore `status`. A status may itself be 2 or 3, so problem()
// tells failures apart where the code cannot.
int codeOf(AudioCaptureProblem problem, int status) {
    switch (problem) {
    case AudioCaptureProblem::noMicrophone:
        return AudioCaptureError::kNoMicrophoneCode;
    case AudioCaptureProblem::callAudioFormat:
        return AudioCaptureError::kUnknownFormatCode;
    default:
        return status;
    }
}

std::string describe(AudioCaptureProblem problem, int status, const std::string &cause) {
    const std::string number = "(" + std::to_string(status) + ")";
    // An empty cause leaves just the number, "(5)", without a trailing colon.
    const std::string numberAndCause = number + (cause.empty() ? "" : ": " + cause);
    switch (problem) {
    case AudioCaptureProblem::noMicrophone:
        return "No microphone";
    case AudioCaptureProblem::callAudioRefused:
        return "Couldn't listen to the call's audio " + number +
               ". Allow Ombrel under System Audio Recording in Privacy & Security.";
    case AudioCaptureProblem::callAudioSetup:
        return "Couldn't set up call audio " + numberAndCause;
    case AudioCaptureProblem::callAudioFormat:
        return "Unknown call audio format";
    case AudioCaptureProblem::callAudioRead:
        return "Couldn't read call audio " + numberAndCause;
    case AudioCaptureProblem::callAudioStart:
        return "Couldn't start call audio " + numberAndCause;
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "Couldn't capture audio " + numberAndCause;
}

} // namespace

// Both helpers get the parameter, because the base is initialized before problem_.
AudioCaptureError::AudioCaptureError(AudioCaptureProblem problem, int status, const std::string &cause)
    : Error(kDomain, codeOf(problem, status), describe(problem, status, cause)), problem_(problem) {}

} // namespace ombrel

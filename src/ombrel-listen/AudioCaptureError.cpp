#include "ombrel-listen/AudioCaptureError.hpp"

#include <string>

namespace ombrel {
namespace {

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

std::string describe(AudioCaptureProblem problem, int status) {
    const std::string code = "(" + std::to_string(status) + ")";
    switch (problem) {
    case AudioCaptureProblem::noMicrophone:
        return "No microphone";
    case AudioCaptureProblem::callAudioRefused:
        return "Couldn't listen to the call's audio " + code +
               ". Allow Ombrel under System Audio Recording in Privacy & Security.";
    case AudioCaptureProblem::callAudioSetup:
        return "Couldn't set up call audio " + code;
    case AudioCaptureProblem::callAudioFormat:
        return "Unknown call audio format";
    case AudioCaptureProblem::callAudioRead:
        return "Couldn't read call audio " + code;
    case AudioCaptureProblem::callAudioStart:
        return "Couldn't start call audio " + code;
    }
    return "Couldn't capture audio " + code;
}

} // namespace

AudioCaptureError::AudioCaptureError(AudioCaptureProblem problem, int status)
    : Error(kDomain, codeOf(problem, status), describe(problem, status)), problem_(problem) {}

} // namespace ombrel

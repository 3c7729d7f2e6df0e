#pragma once

#include "platform/core/Error.hpp"

#include <string>

namespace ombrel {

// Why the microphone or the call's audio could not be captured.
enum class AudioCaptureProblem {
    // No input device, or no sound server to ask.
    noMicrophone,
    // The sound server could not be reached for the call's audio.
    callAudioRefused,
    // The server has no output whose audio could be recorded.
    callAudioSetup,
    // The output's format cannot be recorded.
    callAudioFormat,
    // The server refused the record stream.
    callAudioRead,
    // The record stream never started.
    callAudioStart,
};

// A capture failure of the listener (domain "ombrel"). The description is the text the recording
// writes into its event; the code is 2 for noMicrophone, 3 for callAudioFormat and otherwise the sound
// server's error number, which the description also shows, followed by the cause where one is given
// ("Couldn't set up call audio (5): no sound output to record").
class AudioCaptureError : public sonvale::platform::Error {
public:
    static constexpr const char *kDomain = "ombrel";
    static constexpr int kNoMicrophoneCode = 2;
    static constexpr int kUnknownFormatCode = 3;

    // `status` is the sound server's error number and `cause` its meaning in a few words; noMicrophone,
    // callAudioFormat and callAudioRefused (whose text is a sentence of its own) show no cause.
    explicit AudioCaptureError(AudioCaptureProblem problem, int status = 0, const std::string &cause = {});

    AudioCaptureProblem problem() const noexcept { return problem_; }

private:
    AudioCaptureProblem problem_;
};

} // namespace ombrel

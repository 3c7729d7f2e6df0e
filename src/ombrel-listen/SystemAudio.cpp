/*
 * Records the monitor of the default sink and passes its buffers on through the pause filter that
 * unlessPaused() puts around the feed. Failures of the capture layer leave start() as
 * AudioCaptureError; startCallAudioOrWarn() turns these into a warning event and false.
 */
#include "ombrel-listen/SystemAudio.hpp"

#include "ombrel-listen/AudioCaptureError.hpp"
#include "ombrel-listen/EventWriter.hpp"
#include "platform/capture/CaptureError.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace ombrel {
namespace {

using sonvale::platform::capture::CaptureFailure;

// A missing device and a failed request both count as setup problems; the return after the switch
// answers for a value that no case names.
AudioCaptureProblem problemOf(CaptureFailure failure) {
    switch (failure) {
    case CaptureFailure::connect:
        return AudioCaptureProblem::callAudioRefused;
    case CaptureFailure::noDevice:
    case CaptureFailure::request:
        return AudioCaptureProblem::callAudioSetup;
    case CaptureFailure::unusableFormat:
        return AudioCaptureProblem::callAudioFormat;
    case CaptureFailure::streamCreation:
        return AudioCaptureProblem::callAudioRead;
    case CaptureFailure::streamStart:
        return AudioCaptureProblem::callAudioStart;
    }
    return AudioCaptureProblem::callAudioSetup;
}

} // namespace

SystemAudio::SystemAudio() = default;
SystemAudio::~SystemAudio() {
    stop();
}

void SystemAudio::start(CaptureFeed feed) {
    sonvale::platform::capture::CaptureRequest request;
    request.source = sonvale::platform::capture::CaptureSource::defaultSinkMonitor;
    request.clientName = "Ombrel";
    request.streamName = "Ombrel meeting";
    try {
        // The member is assigned only after construction succeeds, so a throwing constructor
        // leaves it as it was and stop() has nothing new to end.
        capture_ = std::make_unique<sonvale::platform::capture::SourceCapture>(request, unlessPaused(std::move(feed)));
    } catch (const sonvale::platform::capture::CaptureError &error) {
        throw AudioCaptureError(problemOf(error.failure()), error.status(), error.cause());
    }
}

void SystemAudio::stop() noexcept {
    if (capture_)
        capture_->stop();
}

bool startCallAudioOrWarn(SystemAudio &audio, CaptureFeed feed) {
    try {
        audio.start(std::move(feed));
        return true;
    } catch (const std::exception &error) {
        // Catching std::exception also covers failures other than AudioCaptureError, such as
        // exhausted memory.
        emit({{"type", "warn"}, {"message", error.what()}});
        return false;
    }
}

} // namespace ombrel

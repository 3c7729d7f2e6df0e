#include "ombrel-listen/Mic.hpp"

#include "ombrel-listen/AudioCaptureError.hpp"
#include "platform/capture/CaptureError.hpp"

#include <utility>

namespace ombrel {

using sonvale::platform::capture::CaptureError;
using sonvale::platform::capture::CaptureFailure;

Mic::Mic() = default;
Mic::~Mic() {
    stop();
}

void Mic::start(CaptureFeed feed) {
    sonvale::platform::capture::CaptureRequest request;
    request.source = sonvale::platform::capture::CaptureSource::defaultSource;
    request.clientName = "Ombrel";
    request.streamName = "Ombrel microphone";
    try {
        capture_ = std::make_unique<sonvale::platform::capture::SourceCapture>(request, unlessPaused(std::move(feed)));
    } catch (const CaptureError &error) {
        // Without a server or a device there is no input to record, as with an input of rate 0; later
        // failures are the server's own and keep its description.
        const auto failure = error.failure();
        if (failure == CaptureFailure::connect || failure == CaptureFailure::noDevice ||
            failure == CaptureFailure::unusableFormat)
            throw AudioCaptureError(AudioCaptureProblem::noMicrophone);
        throw;
    }
}

void Mic::stop() noexcept {
    if (capture_)
        capture_->stop();
}

} // namespace ombrel

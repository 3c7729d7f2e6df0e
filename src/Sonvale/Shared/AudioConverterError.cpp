/*
 * Builds the converter's errors: each factory pairs a code with its message, and the private
 * constructor hands both to the base error under the converter's domain.
 */
#include "Sonvale/Shared/AudioConverterError.hpp"

#include <utility>

namespace sonvale {

// The code is stored as a plain int, which errorCode() casts back to the enum.
AudioConverterError::AudioConverterError(AudioConverterErrorCode code, std::string description,
                                         std::exception_ptr failure)
    : Error(kAudioConverterErrorDomain, static_cast<int>(code), std::move(description), std::move(failure)) {}

AudioConverterError AudioConverterError::conversionFailed(std::exception_ptr failure) {
    const std::string reason = failure ? platform::describe(failure) : "Unknown error";
    // The exception itself goes to the base error too, not just its text.
    return {AudioConverterErrorCode::conversionFailed, "Audio conversion failed: " + reason, failure};
}

AudioConverterError AudioConverterError::failedToCreateConverter() {
    return {AudioConverterErrorCode::failedToCreateConverter, "Failed to create audio converter"};
}

AudioConverterError AudioConverterError::failedToCreateBuffer() {
    return {AudioConverterErrorCode::failedToCreateBuffer, "Failed to create conversion buffer"};
}

AudioConverterError AudioConverterError::failedToCreateSourceFormat() {
    return {AudioConverterErrorCode::failedToCreateSourceFormat,
            "Failed to create a source audio format description for CMSampleBuffer."};
}

} // namespace sonvale

/*
 * Builds the decoder's error, keeping the output's name apart from the message so that a handler
 * can read it without parsing text.
 */
#include "Sonvale/ASR/Parakeet/Streaming/RnntDecoderError.hpp"

namespace sonvale {

RnntDecoderError::RnntDecoderError(RnntDecoderErrorCode kind, std::string description, std::string outputName)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)), outputName_(std::move(outputName)) {
}

RnntDecoderError RnntDecoderError::missingOutput(const std::string &name) {
    return {RnntDecoderErrorCode::missingOutput, "RNNT decoder missing expected output: " + name, name};
}

} // namespace sonvale

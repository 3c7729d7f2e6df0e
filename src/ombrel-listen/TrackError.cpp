/*
 * Gives each track failure the domain, number and text that the Error base carries; noAudioFormat
 * travels as code 1.
 */
#include "ombrel-listen/TrackError.hpp"

#include <string>

namespace ombrel {
namespace {

std::string describe(TrackErrorCode code) {
    switch (code) {
    case TrackErrorCode::noAudioFormat:
        return "No audio format for speech";
    }
    return "Track failure";
}

} // namespace

TrackError::TrackError(TrackErrorCode code) : Error(kDomain, static_cast<int>(code), describe(code)) {}

} // namespace ombrel

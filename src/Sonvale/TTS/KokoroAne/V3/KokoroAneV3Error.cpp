/*
 * Builds the three failures of the v3 back-end, each pairing its code with its case name so that
 * the two cannot drift apart at the throw sites.
 */
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"

namespace sonvale {

// The base is initialized before the member, so the text copies the payload before it is moved.
KokoroAneV3Error::KokoroAneV3Error(KokoroAneV3ErrorCode kind, const char *caseName, std::string payload)
    : platform::Error(errorDomain, static_cast<int>(kind), std::string(caseName) + "(\"" + payload + "\")"),
      payload_(std::move(payload)) {}

KokoroAneV3Error KokoroAneV3Error::invalidInput(const std::string &message) {
    return {KokoroAneV3ErrorCode::invalidInput, "invalidInput", message};
}

KokoroAneV3Error KokoroAneV3Error::missingOutput(const std::string &feature) {
    return {KokoroAneV3ErrorCode::missingOutput, "missingOutput", feature};
}

KokoroAneV3Error KokoroAneV3Error::missingModel(const std::string &name) {
    return {KokoroAneV3ErrorCode::missingModel, "missingModel", name};
}

} // namespace sonvale

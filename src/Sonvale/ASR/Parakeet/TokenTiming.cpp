/*
 * Converts TokenTiming to and from a JSON object, with the same member names in both directions
 * and the members written in the order given here.
 */
#include "Sonvale/ASR/Parakeet/TokenTiming.hpp"

#include "platform/core/NumberFormat.hpp"

#include <nlohmann/json.hpp>

namespace sonvale {

void to_json(nlohmann::ordered_json &json, const TokenTiming &timing) {
    json = nlohmann::ordered_json{{"token", timing.token},
                                  {"tokenId", timing.tokenId},
                                  {"startTime", timing.startTime},
                                  {"endTime", timing.endTime},
                                  {"confidence", platform::widenDecimal(timing.confidence)}};
}

void from_json(const nlohmann::ordered_json &json, TokenTiming &timing) {
    // at throws on a missing member and get_to on an unsuitable type; the fields read before that
    // have already been overwritten.
    json.at("token").get_to(timing.token);
    json.at("tokenId").get_to(timing.tokenId);
    json.at("startTime").get_to(timing.startTime);
    json.at("endTime").get_to(timing.endTime);
    json.at("confidence").get_to(timing.confidence);
}

} // namespace sonvale

/*
 * Builds the per-segment embedding records and converts them to and from JSON. New embeddings pass
 * through the public constructor, which scales them to unit length, while decoded ones go through
 * stored and keep their numbers. The serializer overloads at the end forward to one template per
 * direction, so json and ordered_json cannot drift apart.
 */
#include "Sonvale/Speaker/RawEmbedding.hpp"

#include "Sonvale/Shared/VDSPOperations.hpp"
#include "Sonvale/Speaker/SpeakerJsonFields.hpp"

#include <utility>

namespace sonvale {
namespace {

// Built aside and moved in at the end, like the speaker's encoding: a refused value leaves nothing half made.
template <typename Json> void encode(Json &target, const RawEmbedding &raw) {
    Json json = Json::object();
    // Insertion order is the key order an ordered_json writes, so moving these lines changes the
    // output.
    json["segmentId"] = raw.segmentId().string();
    json["embedding"] = speaker_json::floatArray<Json>(raw.embedding(), "embedding");
    json["timestamp"] = speaker_json::storableDate(raw.timestamp(), "timestamp");
    target = std::move(json);
}

template <typename Json> RawEmbedding decodeRawEmbedding(const Json &json) {
    return RawEmbedding::stored(speaker_json::uuid(json, "segmentId"), keyed_json::numbers<float>(json, "embedding"),
                                speaker_json::timestamp(json, "timestamp"));
}

} // namespace

RawEmbedding::RawEmbedding(platform::Uuid segmentId, const std::vector<float> &embedding, SpeakerTimestamp timestamp)
    : segmentId_(segmentId), embedding_(VDSPOperations::l2Normalize(embedding)), timestamp_(timestamp) {}

RawEmbedding RawEmbedding::stored(platform::Uuid segmentId, std::vector<float> embedding, SpeakerTimestamp timestamp) {
    // The private default constructor bypasses normalization: {3, 4} stays {3, 4} here, where the
    // public constructor would keep {0.6, 0.8}.
    RawEmbedding raw;
    raw.segmentId_ = segmentId;
    raw.embedding_ = std::move(embedding);
    raw.timestamp_ = timestamp;
    return raw;
}

} // namespace sonvale

void nlohmann::adl_serializer<sonvale::RawEmbedding>::to_json(nlohmann::json &json, const sonvale::RawEmbedding &raw) {
    sonvale::encode(json, raw);
}

void nlohmann::adl_serializer<sonvale::RawEmbedding>::to_json(nlohmann::ordered_json &json,
                                                              const sonvale::RawEmbedding &raw) {
    sonvale::encode(json, raw);
}

// Returns a value because the default constructor is private, so the library has no empty object
// to fill.
sonvale::RawEmbedding nlohmann::adl_serializer<sonvale::RawEmbedding>::from_json(const nlohmann::json &json) {
    return sonvale::decodeRawEmbedding(json);
}

sonvale::RawEmbedding nlohmann::adl_serializer<sonvale::RawEmbedding>::from_json(const nlohmann::ordered_json &json) {
    return sonvale::decodeRawEmbedding(json);
}

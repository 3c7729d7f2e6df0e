#pragma once

#include "Sonvale/Speaker/SpeakerTimestamp.hpp"
#include "platform/core/Uuid.hpp"

#include <nlohmann/json_fwd.hpp>
#include <vector>

namespace sonvale {

// One segment's embedding as a speaker keeps it: the segment it came from (so it can be removed or moved
// later), the embedding and when it was recorded (which decides what survives a merge).
class RawEmbedding {
public:
    // Stores the embedding at unit length.
    RawEmbedding(platform::Uuid segmentId, const std::vector<float> &embedding, SpeakerTimestamp timestamp);
    // Stores the values exactly as given; for decoders of stored records.
    static RawEmbedding stored(platform::Uuid segmentId, std::vector<float> embedding, SpeakerTimestamp timestamp);

    const platform::Uuid &segmentId() const noexcept { return segmentId_; }
    const std::vector<float> &embedding() const noexcept { return embedding_; }
    SpeakerTimestamp timestamp() const noexcept { return timestamp_; }

    bool operator==(const RawEmbedding &) const = default;

private:
    RawEmbedding() = default;

    platform::Uuid segmentId_;
    std::vector<float> embedding_;
    SpeakerTimestamp timestamp_;
};

} // namespace sonvale

// Keyed JSON form: "segmentId" (upper-case UUID text), "embedding" (numbers), "timestamp" (seconds since
// 2001-01-01 UTC), in that order when written to an ordered_json. Reading needs every key and keeps the
// values as read; writing a non-finite value fails, since JSON cannot hold it.
template <> struct nlohmann::adl_serializer<sonvale::RawEmbedding> {
    static void to_json(nlohmann::json &json, const sonvale::RawEmbedding &raw);
    static void to_json(nlohmann::ordered_json &json, const sonvale::RawEmbedding &raw);
    static sonvale::RawEmbedding from_json(const nlohmann::json &json);
    static sonvale::RawEmbedding from_json(const nlohmann::ordered_json &json);
};

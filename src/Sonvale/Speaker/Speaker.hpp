#pragma once

#include "Sonvale/Speaker/RawEmbedding.hpp"
#include "Sonvale/Speaker/SpeakerTimestamp.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sonvale {

class SendableSpeaker;

// One known voice of a speaker database: its main embedding (compared by cosine distance with new
// segments), the recent per-segment embeddings it was built from, the speech time attributed to it and
// its bookkeeping. A plain value; two speakers are equal when their ids are, whatever else differs.
class Speaker {
public:
    // Raw embeddings kept per speaker: bounds the memory of a speaker and the cost of each recomputation.
    static constexpr std::size_t maxRawEmbeddings = 50;

    // Without an id, a new random UUID text; without a name, the id. The embedding is stored at unit
    // length and absent dates become now.
    Speaker(std::optional<std::string> id = std::nullopt, std::optional<std::string> name = std::nullopt,
            const std::vector<float> &currentEmbedding = {}, float duration = 0,
            std::optional<SpeakerTimestamp> createdAt = std::nullopt,
            std::optional<SpeakerTimestamp> updatedAt = std::nullopt, bool isPermanent = false);

    // The key of the speaker in a database; never changes, which is why it is the one field behind an accessor.
    const std::string &id() const noexcept { return id_; }

    std::string name;
    std::vector<float> currentEmbedding;
    float duration = 0;
    SpeakerTimestamp createdAt;
    SpeakerTimestamp updatedAt;
    std::int64_t updateCount = 1;
    std::vector<RawEmbedding> rawEmbeddings;
    bool isPermanent = false;

    // Records one new segment: keeps its embedding, recomputes the mean of the kept embeddings, moves the
    // result towards the segment (alpha is the weight the mean keeps) and counts the segment's duration.
    // An embedding no longer than 0.1 changes nothing.
    void updateMainEmbedding(float segmentDuration, const std::vector<float> &embedding, platform::Uuid segmentId,
                             float alpha);
    // Keeps the entry (dropping the oldest one when the cap is reached) and recomputes the main embedding.
    // An embedding no longer than 0.1 changes nothing.
    void addRawEmbedding(const RawEmbedding &raw);
    // The removed entry, or none when no entry has the segment id.
    std::optional<RawEmbedding> removeRawEmbedding(const platform::Uuid &segmentId);
    // The main embedding becomes the normalized mean of the kept embeddings of the first one's length.
    void recalculateMainEmbedding();
    // Folds the other speaker in: its embeddings (the newest ones survive the cap), duration and update
    // count. Id, creation date and permanence stay this speaker's.
    void mergeWith(const Speaker &other, const std::optional<std::string> &keepName = std::nullopt);

    SendableSpeaker toSendable() const;

    // Reading a stored speaker keeps every value as written (no normalization, no cap).
    static Speaker stored(std::string id, std::string name, std::vector<float> currentEmbedding, float duration,
                          SpeakerTimestamp createdAt, SpeakerTimestamp updatedAt, std::int64_t updateCount,
                          std::vector<RawEmbedding> rawEmbeddings, bool isPermanent);

    friend bool operator==(const Speaker &left, const Speaker &right) noexcept { return left.id_ == right.id_; }

private:
    std::string id_;
};

} // namespace sonvale

template <> struct std::hash<sonvale::Speaker> {
    std::size_t operator()(const sonvale::Speaker &speaker) const noexcept {
        return std::hash<std::string>()(speaker.id());
    }
};

// Keyed JSON form with exactly the keys "id", "name", "currentEmbedding", "duration", "createdAt",
// "updatedAt", "updateCount", "rawEmbeddings", "isPermanent" (in that order when written to an
// ordered_json); dates in seconds since 2001-01-01 UTC. Reading needs every key and keeps the values as
// read; writing a non-finite value fails, since JSON cannot hold it.
template <> struct nlohmann::adl_serializer<sonvale::Speaker> {
    static void to_json(nlohmann::json &json, const sonvale::Speaker &speaker);
    static void to_json(nlohmann::ordered_json &json, const sonvale::Speaker &speaker);
    static sonvale::Speaker from_json(const nlohmann::json &json);
    static sonvale::Speaker from_json(const nlohmann::ordered_json &json);
};

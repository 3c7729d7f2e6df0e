/*
 * Keeps a speaker's main embedding in step with the recent segment embeddings behind it, and
 * converts speakers to and from JSON. A new segment is gated on length, normalized, appended to
 * the kept list and then blended into the mean recomputed from that list. Adding or removing a
 * single entry ends in the same recomputation, while a merge takes its list and mean from
 * SpeakerUtilities in one step. Decoding checks the embedding lengths first and then builds
 * through stored, which bypasses normalization. Nothing here locks, so callers sharing a speaker
 * between threads must synchronize.
 */
#include "Sonvale/Speaker/Speaker.hpp"

#include "Sonvale/Shared/VDSPOperations.hpp"
#include "Sonvale/Speaker/SendableSpeaker.hpp"
#include "Sonvale/Speaker/SpeakerJsonFields.hpp"
#include "Sonvale/Speaker/SpeakerUtilities.hpp"

#include <algorithm>
#include <utility>

namespace sonvale {
namespace {

SpeakerTimestamp now() {
    return std::chrono::system_clock::now();
}

// Embeddings no longer than 0.1 carry no usable direction; a NaN sum fails the comparison as well.
bool passesMagnitudeGate(const std::vector<float> &embedding) {
    // The squared length is compared with 0.1 squared, which saves a square root: {0.3, 0.4} gives
    // 0.25 and passes, {0.05, 0.05} gives 0.005 and does not.
    return VDSPOperations::sumOfSquares(embedding) > 0.01F;
}

// Built aside and moved in at the end: the JSON library calls this while constructing `json`, and a value
// refused halfway must not leave a half-built object behind in a constructor that never completes.
template <typename Json> void encode(Json &target, const Speaker &speaker) {
    Json json = Json::object();
    json["id"] = speaker.id();
    json["name"] = speaker.name;
    json["currentEmbedding"] = speaker_json::floatArray<Json>(speaker.currentEmbedding, "currentEmbedding");
    json["duration"] = speaker_json::finiteNumber(speaker.duration, "duration");
    json["createdAt"] = speaker_json::storableDate(speaker.createdAt, "createdAt");
    json["updatedAt"] = speaker_json::storableDate(speaker.updatedAt, "updatedAt");
    json["updateCount"] = speaker.updateCount;
    Json raws = Json::array();
    for (const RawEmbedding &raw : speaker.rawEmbeddings)
        raws.push_back(raw);
    json["rawEmbeddings"] = std::move(raws);
    json["isPermanent"] = speaker.isPermanent;
    target = std::move(json);
}

template <typename Json> std::vector<RawEmbedding> rawEmbeddingsOf(const Json &json) {
    const Json &array = json.at("rawEmbeddings");
    // Iterating without this check would take a null as an empty list and an object as the list of
    // its values.
    if (!array.is_array())
        throw nlohmann::json::type_error::create(
            302, std::string("\"rawEmbeddings\" must be an array, not ") + array.type_name(), &array);
    std::vector<RawEmbedding> raws;
    raws.reserve(array.size());
    for (const Json &element : array)
        raws.push_back(element.template get<RawEmbedding>());
    return raws;
}

// Every kept embedding must have the length of the speaker's own: a shorter one would later become the
// speaker's embedding through the running average.
template <typename Json>
void requireMatchingLengths(const Json &json, const std::vector<float> &current, const std::vector<RawEmbedding> &raws) {
    for (const RawEmbedding &raw : raws) {
        // Without a main embedding the first entry sets the length: lengths 256, 256, 128 fail at
        // the third. front() is reached only inside the loop, so the list is not empty.
        const std::size_t expected = current.empty() ? raws.front().embedding().size() : current.size();
        if (raw.embedding().size() != expected)
            throw nlohmann::json::out_of_range::create(
                406,
                "\"rawEmbeddings\" holds an embedding of " + std::to_string(raw.embedding().size()) +
                    " values where " + std::to_string(expected) + " are expected",
                &json.at("rawEmbeddings"));
    }
}

template <typename Json> Speaker decodeSpeaker(const Json &json) {
    using namespace keyed_json;
    std::vector<float> current = numbers<float>(json, "currentEmbedding");
    std::vector<RawEmbedding> raws = rawEmbeddingsOf(json);
    requireMatchingLengths(json, current, raws);
    return Speaker::stored(text(json, "id"), text(json, "name"), std::move(current), floatNumber(json, "duration"),
                           speaker_json::timestamp(json, "createdAt"), speaker_json::timestamp(json, "updatedAt"),
                           integer(json, "updateCount"), std::move(raws), speaker_json::boolean(json, "isPermanent"));
}

} // namespace

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name,
                 const std::vector<float> &currentEmbedding, float duration, std::optional<SpeakerTimestamp> createdAt,
                 std::optional<SpeakerTimestamp> updatedAt, bool isPermanent)
    : currentEmbedding(VDSPOperations::l2Normalize(currentEmbedding)), duration(duration), isPermanent(isPermanent),
      id_(id ? std::move(*id) : platform::Uuid::random().string()) {
    // One clock reading serves both dates, so a speaker created without them starts with createdAt
    // equal to updatedAt.
    const SpeakerTimestamp clock = now();
    // Falls back to id_ and not to the parameter, whose text has been moved out by now.
    this->name = name ? std::move(*name) : id_;
    this->createdAt = createdAt.value_or(clock);
    this->updatedAt = updatedAt.value_or(clock);
}

Speaker Speaker::stored(std::string id, std::string name, std::vector<float> currentEmbedding, float duration,
                        SpeakerTimestamp createdAt, SpeakerTimestamp updatedAt, std::int64_t updateCount,
                        std::vector<RawEmbedding> rawEmbeddings, bool isPermanent) {
    // The constructor would normalize the embedding, so it gets an empty one and the stored values
    // are assigned afterwards.
    Speaker speaker(std::move(id), std::move(name), {}, duration, createdAt, updatedAt, isPermanent);
    speaker.currentEmbedding = std::move(currentEmbedding);
    speaker.updateCount = updateCount;
    speaker.rawEmbeddings = std::move(rawEmbeddings);
    return speaker;
}

void Speaker::updateMainEmbedding(float segmentDuration, const std::vector<float> &embedding, platform::Uuid segmentId,
                                  float alpha) {
    // Tested on the embedding as it arrived: once normalized, even a tiny one would have length 1
    // and pass the gate in addRawEmbedding.
    if (!passesMagnitudeGate(embedding))
        return;
    const std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
    addRawEmbedding(RawEmbedding(segmentId, normalized, now()));
    // The moving average starts from the mean of the kept embeddings that addRawEmbedding just stored.
    if (currentEmbedding.size() == normalized.size()) {
        // The segment counts twice, in the mean and in this blend. With {1, 0} kept, a new {0, 1}
        // and alpha 0.9, the mean {0.707, 0.707} becomes {0.636, 0.736} and, after normalizing,
        // {0.654, 0.757}.
        for (std::size_t i = 0; i < normalized.size(); ++i)
            currentEmbedding[i] = alpha * currentEmbedding[i] + (1 - alpha) * normalized[i];
        // With alpha strictly between 0 and 1, a mix of two different unit vectors is shorter than
        // 1, so the length is restored.
        currentEmbedding = VDSPOperations::l2Normalize(currentEmbedding);
    }
    // The segment is counted here even when differing lengths skipped the blend; addRawEmbedding
    // alone leaves duration and updateCount as they are.
    duration += segmentDuration;
    updatedAt = now();
    updateCount += 1;
}

void Speaker::addRawEmbedding(const RawEmbedding &raw) {
    if (!passesMagnitudeGate(raw.embedding()))
        return;
    // The entry appended longest ago goes, whatever the timestamps say.
    if (rawEmbeddings.size() >= maxRawEmbeddings)
        rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(raw);
    recalculateMainEmbedding();
}

// Takes out only the first entry with this id; a second entry with the same id needs another call.
// Duration and updateCount keep what the segment added.
std::optional<RawEmbedding> Speaker::removeRawEmbedding(const platform::Uuid &segmentId) {
    const auto found = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                                    [&](const RawEmbedding &raw) { return raw.segmentId() == segmentId; });
    if (found == rawEmbeddings.end())
        return std::nullopt;
    // Copied before the erase, which moves later entries over this position.
    RawEmbedding removed = *found;
    rawEmbeddings.erase(found);
    recalculateMainEmbedding();
    return removed;
}

void Speaker::recalculateMainEmbedding() {
    // Without a mean the previous embedding and updatedAt stay, so the main embedding is not
    // cleared.
    if (auto mean = SpeakerUtilities::averageEmbeddings(rawEmbeddings)) {
        currentEmbedding = std::move(*mean);
        updatedAt = now();
    }
}

void Speaker::mergeWith(const Speaker &other, const std::optional<std::string> &keepName) {
    auto merged = SpeakerUtilities::mergeSpeakers(rawEmbeddings, duration, other.rawEmbeddings, other.duration,
                                                  static_cast<std::int64_t>(maxRawEmbeddings));
    // Read before anything changes: the other speaker may be this one.
    const std::int64_t otherUpdateCount = other.updateCount;
    rawEmbeddings = std::move(merged.mergedRaw);
    duration = merged.mergedDuration;
    if (keepName)
        name = *keepName;
    if (merged.newMainEmbedding)
        currentEmbedding = std::move(*merged.newMainEmbedding);
    updatedAt = now();
    updateCount += otherUpdateCount;
}

SendableSpeaker Speaker::toSendable() const {
    return SendableSpeaker(*this);
}

} // namespace sonvale

void nlohmann::adl_serializer<sonvale::Speaker>::to_json(nlohmann::json &json, const sonvale::Speaker &speaker) {
    sonvale::encode(json, speaker);
}

void nlohmann::adl_serializer<sonvale::Speaker>::to_json(nlohmann::ordered_json &json,
                                                         const sonvale::Speaker &speaker) {
    sonvale::encode(json, speaker);
}

// Returns a finished speaker, so the library need not default-construct one first, which would
// draw a random UUID.
sonvale::Speaker nlohmann::adl_serializer<sonvale::Speaker>::from_json(const nlohmann::json &json) {
    return sonvale::decodeSpeaker(json);
}

sonvale::Speaker nlohmann::adl_serializer<sonvale::Speaker>::from_json(const nlohmann::ordered_json &json) {
    return sonvale::decodeSpeaker(json);
}

/*
 * Converts a ChunkEmbedding to and from a keyed JSON object. The serializer overloads at the end
 * are the entry points the JSON library calls; they forward to one encode and one decode template,
 * so the sorted and the ordered JSON types share the same keys and rules. Encoding reads through
 * the accessors, and decoding builds the object through its constructor.
 */
#include "Sonvale/Diarizer/Core/ChunkEmbedding.hpp"

#include "Sonvale/Shared/KeyedJson.hpp"
#include "platform/core/NumberFormat.hpp"

#include <utility>

namespace sonvale {
namespace {

template <typename Json> void encode(Json &json, const ChunkEmbedding &embedding) {
    // Discards whatever the target held. The assignments below run in declaration order because an
    // ordered_json keeps insertion order.
    json = Json::object();
    json["speakerId"] = embedding.speakerId();
    json["chunkIndex"] = embedding.chunkIndex();
    json["speakerIndex"] = embedding.speakerIndex();
    json["startTimeSeconds"] = embedding.startTimeSeconds();
    json["endTimeSeconds"] = embedding.endTimeSeconds();
    // Each float is written with its own shortest digits (0.1, not 0.10000000149011612).
    Json values = Json::array();
    for (float value : embedding.embedding256())
        values.push_back(platform::widenDecimal(value));
    json["embedding256"] = std::move(values);
    json["rho128"] = embedding.rho128();
}

// The arguments follow the constructor's order; chunkIndex and speakerIndex share a type, as do
// the two times, so a swap would still compile.
template <typename Json> ChunkEmbedding decode(const Json &json) {
    using namespace keyed_json;
    return ChunkEmbedding(text(json, "speakerId"), integer(json, "chunkIndex"), integer(json, "speakerIndex"),
                          number(json, "startTimeSeconds"), number(json, "endTimeSeconds"),
                          numbers<float>(json, "embedding256"), numbers<double>(json, "rho128"));
}

} // namespace

ChunkEmbedding::ChunkEmbedding(std::string speakerId, std::int64_t chunkIndex, std::int64_t speakerIndex,
                               double startTimeSeconds, double endTimeSeconds, std::vector<float> embedding256,
                               std::vector<double> rho128)
    : speakerId_(std::move(speakerId)), chunkIndex_(chunkIndex), speakerIndex_(speakerIndex),
      startTimeSeconds_(startTimeSeconds), endTimeSeconds_(endTimeSeconds), embedding256_(std::move(embedding256)),
      rho128_(std::move(rho128)) {}

} // namespace sonvale

void nlohmann::adl_serializer<sonvale::ChunkEmbedding>::to_json(nlohmann::json &json,
                                                                const sonvale::ChunkEmbedding &embedding) {
    sonvale::encode(json, embedding);
}

void nlohmann::adl_serializer<sonvale::ChunkEmbedding>::to_json(nlohmann::ordered_json &json,
                                                                const sonvale::ChunkEmbedding &embedding) {
    sonvale::encode(json, embedding);
}

// Returns the value instead of filling one in, because ChunkEmbedding has no default constructor.
sonvale::ChunkEmbedding nlohmann::adl_serializer<sonvale::ChunkEmbedding>::from_json(const nlohmann::json &json) {
    return sonvale::decode(json);
}

sonvale::ChunkEmbedding
nlohmann::adl_serializer<sonvale::ChunkEmbedding>::from_json(const nlohmann::ordered_json &json) {
    return sonvale::decode(json);
}

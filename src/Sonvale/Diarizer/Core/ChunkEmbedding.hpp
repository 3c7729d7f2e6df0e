#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace sonvale {

// The embedding of one local speaker in one segmentation window, with the global speaker it was
// assigned to ("S" and the cluster number from 1; "S-1" for a local speaker left without a cluster).
class ChunkEmbedding {
public:
    ChunkEmbedding(std::string speakerId, std::int64_t chunkIndex, std::int64_t speakerIndex, double startTimeSeconds,
                   double endTimeSeconds, std::vector<float> embedding256, std::vector<double> rho128);

    const std::string &speakerId() const noexcept { return speakerId_; }
    std::int64_t chunkIndex() const noexcept { return chunkIndex_; }
    std::int64_t speakerIndex() const noexcept { return speakerIndex_; }
    double startTimeSeconds() const noexcept { return startTimeSeconds_; }
    double endTimeSeconds() const noexcept { return endTimeSeconds_; }
    const std::vector<float> &embedding256() const noexcept { return embedding256_; }
    const std::vector<double> &rho128() const noexcept { return rho128_; }

private:
    std::string speakerId_;
    std::int64_t chunkIndex_;
    std::int64_t speakerIndex_;
    double startTimeSeconds_;
    double endTimeSeconds_;
    std::vector<float> embedding256_;
    std::vector<double> rho128_;
};

} // namespace sonvale

// Keyed JSON form under the field names, in declaration order when written to an ordered_json.
// Decoding needs every key with a value of its kind (indices must be integers) and fails with the
// JSON library's error.
template <> struct nlohmann::adl_serializer<sonvale::ChunkEmbedding> {
    static void to_json(nlohmann::json &json, const sonvale::ChunkEmbedding &embedding);
    static void to_json(nlohmann::ordered_json &json, const sonvale::ChunkEmbedding &embedding);
    static sonvale::ChunkEmbedding from_json(const nlohmann::json &json);
    static sonvale::ChunkEmbedding from_json(const nlohmann::ordered_json &json);
};

#pragma once

#include "Sonvale/Speaker/RawEmbedding.hpp"
#include "Sonvale/Speaker/Speaker.hpp"
#include "Sonvale/Speaker/SpeakerTimestamp.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sonvale {

// Stateless speaker functions: distances, the embedding quality check, the assignment decision and
// value-returning forms of the speakers' bookkeeping, for callers that keep speaker state themselves.
// They change nothing they are given; refusals come back as absent values or failures, with a log line
// (category "SpeakerUtilities") saying why. Safe to call from any thread.
namespace SpeakerUtilities {

struct AssignmentConfig {
    // A segment farther than this from a speaker is not assigned to it.
    float maxDistanceForAssignment;
    // A segment may refine the speaker's embedding only up to this distance.
    float maxDistanceForUpdate;
    // Seconds of speech needed to create a speaker, and to update one.
    float minSpeakerDuration;
    // Seconds a segment needs for a normal assignment.
    float minSegmentDuration;

    static AssignmentConfig macOS() { return {0.65F, 0.45F, 4.0F, 1.0F}; }
    static AssignmentConfig iOS() { return {0.55F, 0.45F, 4.0F, 1.0F}; }
    // The desktop preset, which is what this package runs as.
    static AssignmentConfig current() { return macOS(); }
};

struct AssignmentDecision {
    bool shouldAssign;
    bool shouldUpdate;
    float confidence;
    std::string reason;
};

struct SpeakerCreationParams {
    // Without a name, "Speaker <id>".
    SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration, std::vector<float> embedding,
                          SpeakerTimestamp createdAt, SpeakerTimestamp updatedAt);

    std::string id;
    std::string name;
    float duration;
    std::vector<float> embedding;
    SpeakerTimestamp createdAt;
    SpeakerTimestamp updatedAt;
};

struct SpeakerCreationFailure {
    std::string reason;
};

using SpeakerCreationResult = std::variant<SpeakerCreationParams, SpeakerCreationFailure>;

struct SpeakerUpdateResult {
    std::optional<std::vector<float>> updatedMainEmbedding;
    std::vector<RawEmbedding> updatedRawEmbeddings;
    float updatedDuration;
    bool shouldRecalculate;
};

struct ClosestSpeaker {
    std::optional<Speaker> speaker;
    float distance;
};

struct RawEmbeddingAddition {
    std::vector<RawEmbedding> updated;
    bool shouldRecalculate;
};

struct RawEmbeddingRemoval {
    std::vector<RawEmbedding> updated;
    std::optional<RawEmbedding> removed;
    bool shouldRecalculate;
};

struct SpeakerMerge {
    std::vector<RawEmbedding> mergedRaw;
    float mergedDuration;
    std::optional<std::vector<float>> newMainEmbedding;
};

// In [0, 2]; +infinity for an empty embedding, different lengths or an all-zero vector.
float cosineDistance(const std::vector<float> &a, const std::vector<float> &b);
// Non-empty, longer than minMagnitude (strictly) and finite.
bool validateEmbedding(const std::vector<float> &embedding, float minMagnitude);
AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig &config);
// The first of the equally closest candidates; (none, +infinity) when no distance is finite.
ClosestSpeaker findClosestSpeaker(const std::vector<float> &embedding, const std::vector<Speaker> &candidates);
SpeakerCreationResult validateSpeakerCreation(const std::string &id, const std::optional<std::string> &name,
                                              float duration, const std::vector<float> &embedding,
                                              const AssignmentConfig &config);
std::optional<Speaker> createSpeaker(const std::string &id, const std::optional<std::string> &name, float duration,
                                     const std::vector<float> &embedding, const AssignmentConfig &config);
// Moving average of the two normalized embeddings; alpha is the weight of current.
std::optional<std::vector<float>> updateEmbedding(const std::vector<float> &current, const std::vector<float> &next,
                                                  float alpha);
// The normalized mean of the embeddings that have the first one's length.
std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>> &embeddings);
// The same over the embeddings of the entries.
std::optional<std::vector<float>> averageEmbeddings(const std::vector<RawEmbedding> &raws);
// A capacity below 1 is taken as 1.
std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding> &list,
                                                    const platform::Uuid &segmentId,
                                                    const std::vector<float> &embedding, SpeakerTimestamp timestamp,
                                                    std::int64_t maxCapacity);
RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding> &list, const platform::Uuid &segmentId);
std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(const std::vector<float> &currentMainEmbedding,
                                                            const std::vector<RawEmbedding> &currentRawEmbeddings,
                                                            float currentDuration, float segmentDuration,
                                                            const std::vector<float> &segmentEmbedding,
                                                            const platform::Uuid &segmentId, float alpha,
                                                            float minSegmentDuration);
// Over capacity the newest entries survive, newest first. A capacity below 0 is taken as 0.
SpeakerMerge mergeSpeakers(const std::vector<RawEmbedding> &speaker1Raw, float speaker1Duration,
                           const std::vector<RawEmbedding> &speaker2Raw, float speaker2Duration,
                           std::int64_t maxCapacity);

} // namespace SpeakerUtilities
} // namespace sonvale

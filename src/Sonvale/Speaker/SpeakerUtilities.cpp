/*
 * Works on voice embeddings held as plain float vectors: measures how far apart two are, decides
 * whether a segment belongs to a speaker, and creates, updates and merges speaker data. Creation,
 * blending and adding a raw entry first pass the new embedding through validateEmbedding and then
 * keep its l2Normalize form, so what they hand back has been scaled to unit length.
 * updateSpeakerWithSegment chains these steps for one segment, while mergeSpeakers pools two
 * speakers' raw entries and averages the survivors. Apart from the logger no state is shared:
 * lists are copied, changed and returned, so a caller must store the result for a change to last.
 */
#include "Sonvale/Speaker/SpeakerUtilities.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/VDSPOperations.hpp"
#include "platform/core/NumberFormat.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace sonvale::SpeakerUtilities {
namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();
// Every quality check of these functions asks for an embedding longer than this.
constexpr float minEmbeddingMagnitude = 0.1F;
// Below this distance a match is taken whatever the preset or the segment's length.
constexpr float veryHighConfidenceDistance = 0.2F;
// Only updateSpeakerWithSegment applies this limit; addRawEmbedding and mergeSpeakers take theirs
// as an argument.
constexpr std::int64_t speakerRawCapacity = 50;

// Built on the first call and kept for the rest of the run; the construction happens once even
// when several threads arrive together.
const AppLogger &logger() {
    static const AppLogger instance("SpeakerUtilities");
    return instance;
}

// The reason creation must be refused, or none.
std::optional<std::string> creationRefusal(float duration, const std::vector<float> &embedding,
                                           const AssignmentConfig &config) {
    // Duration is tested before the embedding, so a segment that fails both is reported as too
    // short. With a minimum of 4, a duration of 3.9 is refused and exactly 4 passes.
    if (duration < config.minSpeakerDuration)
        return "Duration " + platform::formatNumber(duration) + " < minimum " +
               platform::formatNumber(config.minSpeakerDuration);
    if (!validateEmbedding(embedding, minEmbeddingMagnitude))
        return std::string("Invalid embedding: failed quality checks");
    return std::nullopt;
}

std::vector<std::vector<float>> embeddingsOf(const std::vector<RawEmbedding> &raws) {
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(raws.size());
    for (const RawEmbedding &raw : raws)
        embeddings.push_back(raw.embedding());
    return embeddings;
}

} // namespace

// The parameter id has already been moved from when the name is built, so the fallback reads
// this->id. That works because the member id is declared before name and is therefore initialized
// first; swapping the two declarations would break the fallback.
SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                                             std::vector<float> embedding, SpeakerTimestamp createdAt,
                                             SpeakerTimestamp updatedAt)
    : id(std::move(id)), name(name ? std::move(*name) : "Speaker " + this->id), duration(duration),
      embedding(std::move(embedding)), createdAt(createdAt), updatedAt(updatedAt) {}

float cosineDistance(const std::vector<float> &a, const std::vector<float> &b) {
    if (a.empty() || a.size() != b.size()) {
        logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) +
                       ", b.count=" + std::to_string(b.size()));
        return infinity;
    }
    // One call yields the dot product and both sums of squares, which are squared lengths; the
    // roots are taken only when the division below needs them.
    const auto [dot, sumA, sumB] = VDSPOperations::cosineTerms(a, b);
    // Written as a negated comparison so that a NaN sum is caught along with zero; sumA <= 0 would
    // let NaN through into the result.
    if (!(sumA > 0) || !(sumB > 0)) {
        logger().warning("Zero magnitude embedding detected");
        return infinity;
    }
    // Unit vectors, which is what the database stores, skip the division and its rounding.
    const bool bothUnit = std::fabs(sumA - 1) <= 0.001F && std::fabs(sumB - 1) <= 0.001F;
    // For (3, 4) and (4, 3) the dot product is 24 and both sums are 25, so the similarity is 24 /
    // (5 * 5) = 0.96 and the distance 0.04.
    const float similarity = bothUnit ? dot : dot / (std::sqrt(sumA) * std::sqrt(sumB));
    // Rounding can push the similarity slightly past -1 or 1. This test and the min below clamp
    // it, so a distance is not above 2 and identical vectors do not come out slightly negative.
    if (similarity <= -1)
        return 2;
    return 1 - std::min(similarity, 1.0F);
}

bool validateEmbedding(const std::vector<float> &embedding, float minMagnitude) {
    if (embedding.empty()) {
        logger().error("Empty embedding");
        return false;
    }
    const float magnitude = std::sqrt(VDSPOperations::sumOfSquares(embedding));
    // Also negated for NaN: an embedding with a NaN value has a NaN magnitude, fails here and is
    // logged as low magnitude. A length of exactly minMagnitude fails too.
    if (!(minMagnitude < magnitude)) {
        logger().warning("Low magnitude embedding: " + platform::formatNumber(magnitude));
        return false;
    }
    // Needed after the magnitude test because an infinite value gives an infinite magnitude, which
    // passes that test.
    if (!std::all_of(embedding.begin(), embedding.end(), [](float value) { return std::isfinite(value); })) {
        logger().error("Embedding contains NaN or Inf");
        return false;
    }
    return true;
}

// Tries the rules from strongest to weakest and returns at the first that holds, each with the
// reason text for its outcome. Assigning and updating are separate answers: a segment can be given
// to a speaker while the speaker's embedding is to be left alone.
AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig &config) {
    // Not clamped: a distance of 0.3 gives 0.7, the largest distance of 2 gives -1, and an
    // infinite distance gives minus infinity.
    const float confidence = 1 - distance;
    if (distance < veryHighConfidenceDistance)
        return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
    // Strictly less, so a segment exactly at the limit is not assigned, whereas the update limit
    // below includes its own value.
    const bool closeEnough = distance < config.maxDistanceForAssignment;
    if (closeEnough && duration >= config.minSegmentDuration) {
        // With the macOS preset, a distance of 0.5 and 5 seconds is assigned, as 0.5 < 0.65 and 5
        // >= 1, but does not update, as 0.5 > 0.45. At a distance of 0.4 the same segment does
        // both.
        const bool update = duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate;
        return {true, update, confidence, "Sufficient confidence and duration"};
    }
    return {false, false, confidence, closeEnough ? "Duration too short" : "Distance too far"};
}

ClosestSpeaker findClosestSpeaker(const std::vector<float> &embedding, const std::vector<Speaker> &candidates) {
    const Speaker *best = nullptr;
    float bestDistance = infinity;
    for (const Speaker &candidate : candidates) {
        const float distance = cosineDistance(embedding, candidate.currentEmbedding);
        // The strict comparison keeps the earlier of two equal candidates. It also rejects the
        // infinity that cosineDistance returns for unusable pairs, so best stays null when no
        // candidate can be compared.
        if (distance < bestDistance) {
            best = &candidate;
            bestDistance = distance;
        }
    }
    if (best == nullptr)
        return {std::nullopt, infinity};
    // The speaker is copied into the result, which therefore does not depend on the candidates
    // list staying alive.
    return {*best, bestDistance};
}

SpeakerCreationResult validateSpeakerCreation(const std::string &id, const std::optional<std::string> &name,
                                              float duration, const std::vector<float> &embedding,
                                              const AssignmentConfig &config) {
    if (auto refusal = creationRefusal(duration, embedding, config))
        return SpeakerCreationFailure{std::move(*refusal)};
    const SpeakerTimestamp now = std::chrono::system_clock::now();
    // Normalizing comes after the quality check, so the vector being scaled is known to be longer
    // than 0.1. Both dates get the same instant, so a new speaker starts with equal creation and
    // update times.
    return SpeakerCreationParams(id, name, duration, VDSPOperations::l2Normalize(embedding), now, now);
}

std::optional<Speaker> createSpeaker(const std::string &id, const std::optional<std::string> &name, float duration,
                                     const std::vector<float> &embedding, const AssignmentConfig &config) {
    // All rules of creation live in validateSpeakerCreation; this form only turns its failure into
    // a log line and an absent value, and its parameters into a Speaker.
    SpeakerCreationResult result = validateSpeakerCreation(id, name, duration, embedding, config);
    if (auto *failure = std::get_if<SpeakerCreationFailure>(&result)) {
        logger().error("Failed to create speaker: " + failure->reason);
        return std::nullopt;
    }
    auto &params = std::get<SpeakerCreationParams>(result);
    return Speaker(params.id, params.name, params.embedding, params.duration, params.createdAt, params.updatedAt,
                   false);
}

std::optional<std::vector<float>> updateEmbedding(const std::vector<float> &current, const std::vector<float> &next,
                                                  float alpha) {
    // Only next gets the full quality check; current is tested just for being non-empty and of the
    // same length, which the element-by-element loop below relies on.
    if (current.empty() || current.size() != next.size() || !validateEmbedding(next, minEmbeddingMagnitude)) {
        logger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    const std::vector<float> normalizedCurrent = VDSPOperations::l2Normalize(current);
    // Both sides are brought to unit length first, so that alpha alone sets their weights and a
    // louder vector does not count for more.
    const std::vector<float> normalizedNext = VDSPOperations::l2Normalize(next);
    std::vector<float> blended(normalizedCurrent.size());
    for (std::size_t i = 0; i < blended.size(); ++i)
        blended[i] = alpha * normalizedCurrent[i] + (1 - alpha) * normalizedNext[i];
    // A blend of two unit vectors is usually shorter than 1, hence the second scaling. With alpha
    // 0.9, (1, 0) and (0, 2) blend to (0.9, 0.1), which becomes about (0.994, 0.110).
    return VDSPOperations::l2Normalize(blended);
}

std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>> &embeddings) {
    if (embeddings.empty() || embeddings.front().empty())
        return std::nullopt;
    const std::size_t dimension = embeddings.front().size();
    std::vector<float> sum(dimension, 0.0F);
    std::size_t counted = 0;
    for (const auto &embedding : embeddings) {
        // Embeddings of another length are skipped without a log line. Lengths 256, 192 and 256
        // give the mean of the first and third, divided by 2.
        if (embedding.size() != dimension)
            continue;
        for (std::size_t i = 0; i < dimension; ++i)
            sum[i] += embedding[i];
        ++counted;
    }
    // The count is at least 1 here, because the first embedding matches its own length, so this
    // never divides by zero.
    for (float &value : sum)
        value /= static_cast<float>(counted);
    return VDSPOperations::l2Normalize(sum);
}

std::optional<std::vector<float>> averageEmbeddings(const std::vector<RawEmbedding> &raws) {
    return averageEmbeddings(embeddingsOf(raws));
}

std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding> &list,
                                                    const platform::Uuid &segmentId,
                                                    const std::vector<float> &embedding, SpeakerTimestamp timestamp,
                                                    std::int64_t maxCapacity) {
    if (!validateEmbedding(embedding, minEmbeddingMagnitude)) {
        logger().warning("Invalid embedding for segment " + segmentId.string());
        return std::nullopt;
    }
    // A capacity of 0 would mean dropping the first entry of a list that may be empty.
    if (maxCapacity < 1) {
        logger().warning("Raw embedding capacity " + std::to_string(maxCapacity) + " is below 1; keeping 1 entry");
        maxCapacity = 1;
    }
    std::vector<RawEmbedding> updated = list;
    // A list of 50 at capacity 50 loses its front entry and gains the new one at the back, so its
    // size stays 50.
    if (static_cast<std::int64_t>(updated.size()) >= maxCapacity)
        updated.erase(updated.begin());
    updated.emplace_back(segmentId, VDSPOperations::l2Normalize(embedding), timestamp);
    // Counted after the append: the flag is first set when a list of two entries grows to three.
    const bool shouldRecalculate = updated.size() > 2;
    return RawEmbeddingAddition{std::move(updated), shouldRecalculate};
}

// Takes out the first entry with this segment id; later entries with the same id stay. An unknown
// id gives back the list unchanged, with no removed entry and no recalculation.
RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding> &list, const platform::Uuid &segmentId) {
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const RawEmbedding &raw) { return raw.segmentId() == segmentId; });
    if (found == list.end())
        return {list, std::nullopt, false};
    std::vector<RawEmbedding> updated(list.begin(), found);
    updated.insert(updated.end(), std::next(found), list.end());
    // With nothing left there is nothing to average, so removing the last entry asks for no
    // recalculation.
    const bool shouldRecalculate = !updated.empty();
    return {std::move(updated), *found, shouldRecalculate};
}

std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(const std::vector<float> &currentMainEmbedding,
                                                            const std::vector<RawEmbedding> &currentRawEmbeddings,
                                                            float currentDuration, float segmentDuration,
                                                            const std::vector<float> &segmentEmbedding,
                                                            const platform::Uuid &segmentId, float alpha,
                                                            float minSegmentDuration) {
    if (segmentDuration < minSegmentDuration || !validateEmbedding(segmentEmbedding, minEmbeddingMagnitude))
        return std::nullopt;
    const std::vector<float> normalized = VDSPOperations::l2Normalize(segmentEmbedding);
    const SpeakerTimestamp now = std::chrono::system_clock::now();
    // The entry is stored with the current time, which mergeSpeakers later uses to decide which
    // entries survive.
    auto addition = addRawEmbedding(currentRawEmbeddings, segmentId, normalized, now, speakerRawCapacity);
    if (!addition)
        return std::nullopt;
    // The blend can be refused on its own, for instance when the current embedding has another
    // length. The result then has no main embedding but still carries the new raw list and the
    // longer duration.
    return SpeakerUpdateResult{updateEmbedding(currentMainEmbedding, normalized, alpha), std::move(addition->updated),
                               currentDuration + segmentDuration, addition->shouldRecalculate};
}

SpeakerMerge mergeSpeakers(const std::vector<RawEmbedding> &speaker1Raw, float speaker1Duration,
                           const std::vector<RawEmbedding> &speaker2Raw, float speaker2Duration,
                           std::int64_t maxCapacity) {
    if (maxCapacity < 0) {
        logger().warning("Raw embedding capacity " + std::to_string(maxCapacity) + " is below 0; keeping none");
        maxCapacity = 0;
    }
    std::vector<RawEmbedding> merged = speaker1Raw;
    merged.insert(merged.end(), speaker2Raw.begin(), speaker2Raw.end());
    // Up to capacity the entries keep their order, speaker 1's before speaker 2's; only an
    // overfull list is sorted. Two lists of 30 at capacity 50 lose the 10 oldest entries.
    if (static_cast<std::int64_t>(merged.size()) > maxCapacity) {
        // A stable sort keeps entries with equal times in their joined order, so speaker 1's win a
        // tie at the cut.
        std::stable_sort(merged.begin(), merged.end(), [](const RawEmbedding &left, const RawEmbedding &right) {
            return left.timestamp() > right.timestamp();
        });
        merged.erase(merged.begin() + maxCapacity, merged.end());
    }
    // Must run before merged is moved into the result. It averages only the surviving entries,
    // while the duration is the full sum of both speakers; with capacity 0 there is no main
    // embedding.
    auto mainEmbedding = averageEmbeddings(merged);
    return {std::move(merged), speaker1Duration + speaker2Duration, std::move(mainEmbedding)};
}

} // namespace sonvale::SpeakerUtilities

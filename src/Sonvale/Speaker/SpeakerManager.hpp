#pragma once

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Speaker/Speaker.hpp"
#include "Sonvale/Speaker/SpeakerInitializationMode.hpp"
#include "Sonvale/Speaker/SpeakerTimestamp.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sonvale {

// The in-memory speaker database of the chunked diarizer: speakers by id, and the thresholds that decide
// when a segment belongs to a known speaker, when it refines that speaker and when it founds a new one.
// New speakers are numbered "1", "2", …; the next number always lies above every stored id that reads as
// a decimal integer, so a new speaker never replaces a stored one.
//
// A plain value without locks: one owner changes it, one operation at a time.
class SpeakerManager {
public:
    // The only embedding length that assignment and loading accept.
    static constexpr std::size_t embeddingSize = 256;

    using SpeakerDatabase = std::unordered_map<std::string, Speaker>;
    using SpeakerPredicate = std::function<bool(const Speaker &)>;

    struct SpeakerMatch {
        std::optional<std::string> id;
        float distance;
    };
    struct SpeakerDistance {
        std::string id;
        float distance;
        bool operator==(const SpeakerDistance &) const = default;
    };
    struct MergeablePair {
        std::string speakerToMerge;
        std::string destination;
        bool operator==(const MergeablePair &) const = default;
    };
    struct GlobalSpeakerStats {
        std::int64_t totalSpeakers;
        float totalDuration;
        // Average update count over ten, at most 1.
        float averageConfidence;
        std::int64_t speakersWithHistory;
    };

    SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                   float minEmbeddingUpdateDuration);

    // A segment is assigned to its closest speaker when the cosine distance is below this.
    float speakerThreshold;
    // Below this distance an assigned segment also refines the speaker's embedding.
    float embeddingThreshold;
    // The shortest speech, in seconds, that may found a new speaker.
    float minSpeechDuration;
    // Carried for callers; no operation here reads it.
    float minEmbeddingUpdateDuration;

    // The closest speaker below the threshold, updated with the segment; else a new speaker when the speech
    // is long enough (named newName when given, else "Speaker <number>"); else none. Embeddings of another
    // length than 256 or with non-finite values are refused. The confidence is carried for callers; the
    // decision rests on the distance alone.
    std::optional<Speaker> assignSpeaker(const std::vector<float> &embedding, float speechDuration,
                                         float confidence = 1.0F, std::optional<float> speakerThreshold = std::nullopt,
                                         std::optional<std::string> newName = std::nullopt);
    // The closest speaker at or below the threshold, else (none, +infinity).
    SpeakerMatch findSpeaker(const std::vector<float> &embedding,
                             std::optional<float> speakerThreshold = std::nullopt) const;
    // Every speaker at or below the threshold, nearest first.
    std::vector<SpeakerDistance> findMatchingSpeakers(const std::vector<float> &embedding,
                                                      std::optional<float> speakerThreshold = std::nullopt) const;
    std::vector<std::string> findSpeakers(const SpeakerPredicate &predicate) const;
    // Proposals only; nothing is merged. A permanent speaker is always the destination.
    std::vector<MergeablePair> findMergeablePairs(std::optional<float> speakerThreshold,
                                                  bool excludeIfBothPermanent) const;

    void initializeKnownSpeakers(const std::vector<Speaker> &speakers, SpeakerInitializationMode mode,
                                 bool preserveIfPermanent);
    void upsertSpeaker(const Speaker &speaker);
    void upsertSpeaker(const std::string &id, const std::optional<std::string> &name,
                       const std::vector<float> &currentEmbedding, float duration,
                       const std::vector<RawEmbedding> &rawEmbeddings, std::int64_t updateCount,
                       std::optional<SpeakerTimestamp> createdAt, std::optional<SpeakerTimestamp> updatedAt,
                       bool isPermanent);
    void reset(bool keepIfPermanent);
    void makeSpeakerPermanent(const std::string &id);
    void revokePermanence(const std::string &id);
    void resetPermanentFlags();
    void mergeSpeaker(const std::string &sourceId, const std::string &destinationId,
                      const std::optional<std::string> &mergedName, bool stopIfPermanent);
    void removeSpeaker(const std::string &id, bool keepIfPermanent);
    // Removes the speakers whose last update lies strictly before the cutoff.
    void removeSpeakersInactive(SpeakerTimestamp since, bool keepIfPermanent);
    // Removes the speakers not updated within the last given seconds.
    void removeSpeakersInactive(double seconds, bool keepIfPermanent);
    void removeSpeakers(const SpeakerPredicate &predicate, bool keepIfPermanent);
    void removeSpeakers(const SpeakerPredicate &predicate) { removeSpeakers(predicate, true); }
    // Moves one raw embedding; main embeddings, durations and counters stay as they are.
    bool reassignSegment(const platform::Uuid &segmentId, const std::string &fromId, const std::string &toId);

    bool hasSpeaker(const std::string &id) const { return speakerDatabase_.count(id) != 0; }
    std::size_t speakerCount() const noexcept { return speakerDatabase_.size(); }
    // In ascending code-point order, so "10" comes before "2".
    std::vector<std::string> speakerIds() const;
    std::vector<std::string> permanentSpeakerIds() const;
    SpeakerDatabase getAllSpeakers() const { return speakerDatabase_; }
    std::vector<Speaker> getSpeakerList() const;
    std::optional<Speaker> getSpeaker(const std::string &id) const;
    std::vector<std::string> getCurrentSpeakerNames() const { return speakerIds(); }
    GlobalSpeakerStats getGlobalSpeakerStats() const;

    // For the chunked diarizer, which reads the speakers in place.
    const SpeakerDatabase &speakerDatabase() const noexcept { return speakerDatabase_; }

private:
    SpeakerMatch findClosestSpeaker(const std::vector<float> &embedding) const;
    void updateExistingSpeaker(const std::string &id, const std::vector<float> &embedding, float duration,
                               float distance);
    std::optional<Speaker> createSpeaker(const std::vector<float> &embedding, float duration, float closestDistance,
                                         std::optional<std::string> name);
    // Whether the incoming speaker was stored or merged.
    bool acceptKnownSpeaker(const Speaker &incoming, SpeakerInitializationMode mode, bool preserveIfPermanent);
    void recomputeNextSpeakerId();
    void raiseNextSpeakerIdAbove(const std::string &id, std::int64_t number);
    void removeSpeakersIf(const SpeakerPredicate &predicate, bool keepIfPermanent, const char *reason);

    AppLogger logger_;
    SpeakerDatabase speakerDatabase_;
    std::int64_t nextSpeakerId_ = 1;
};

} // namespace sonvale

/*
 * Keeps the known speakers in a hash map by id and decides, for each voice embedding, whether it
 * belongs to one of them or founds a new one. An assignment checks and normalizes the embedding,
 * scans the map for the nearest speaker, and then either updates that entry or creates a numbered
 * one. Loading, editing, merging and removal work on the same map, and the counter for new ids has
 * to keep step with them: bulk loading and resetting set it afresh from what is stored, inserting
 * a single speaker can raise it, and removing or merging leaves it alone. Lookups hand out copies,
 * so changing a returned speaker does not change the stored one.
 */
#include "Sonvale/Speaker/SpeakerManager.hpp"

#include "Sonvale/Shared/VDSPOperations.hpp"
#include "Sonvale/Speaker/SpeakerIdNumber.hpp"
#include "Sonvale/Speaker/SpeakerUtilities.hpp"
#include "platform/core/NumberFormat.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace sonvale {
namespace {

// Stands for "no speaker found", and is the starting value that a real distance has to beat in the
// closest-speaker scan.
constexpr float infinity = std::numeric_limits<float>::infinity();
// Adding one to this value would be signed overflow, which is undefined, so the code compares with
// it before stepping an id number.
constexpr std::int64_t largestNumber = std::numeric_limits<std::int64_t>::max();
// Weight the mean of the kept embeddings holds against a new segment.
constexpr float embeddingUpdateAlpha = 0.9F;

SpeakerTimestamp wallClockNow() {
    return std::chrono::system_clock::now();
}

std::string format(float value) {
    return platform::formatNumber(value);
}

// An empty vector passes, so assignSpeaker checks the length first.
bool allFinite(const std::vector<float> &values) {
    return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

// The hash map yields ids in no fixed order; sorting gives callers a repeatable list. The
// parameter is taken by value, so the sort works on its own copy.
std::vector<std::string> sortedByCodePoint(std::vector<std::string> ids) {
    // std::string compares as unsigned bytes, which orders UTF-8 text by code point.
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold(speakerThreshold), embeddingThreshold(embeddingThreshold), minSpeechDuration(minSpeechDuration),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration), logger_("SpeakerManager") {}

// MARK: - Assignment and search

std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float> &embedding, float speechDuration,
                                                     float /*confidence*/, std::optional<float> threshold,
                                                     std::optional<std::string> newName) {
    if (embedding.size() != embeddingSize) {
        logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
        return std::nullopt;
    }
    // A non-finite embedding is at an undefined distance from everyone: it would found a speaker that
    // never matches again, and whose embedding no stored file can hold.
    if (!allFinite(embedding)) {
        logger_.error("Invalid embedding: contains NaN or Inf");
        return std::nullopt;
    }
    // The closest-speaker scan, the update and a newly created speaker all use this normalized
    // form. The search methods findSpeaker and findMatchingSpeakers pass on the embedding as they
    // receive it.
    const std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
    const SpeakerMatch closest = findClosestSpeaker(normalized);
    // The comparison is strict: with a threshold of 0.7, a distance of exactly 0.7 is no match
    // here, although findSpeaker would accept it. A threshold passed by the caller replaces
    // speakerThreshold for this call; embeddingThreshold still decides how the match is updated.
    if (closest.id && closest.distance < threshold.value_or(speakerThreshold)) {
        updateExistingSpeaker(*closest.id, normalized, speechDuration, closest.distance);
        // Looked up again after the update, so the caller gets a copy that already includes this
        // segment.
        return getSpeaker(*closest.id);
    }
    // Reached when the database is empty or the nearest speaker is too far away. A segment shorter
    // than the minimum leaves the database and the id counter unchanged.
    if (speechDuration >= minSpeechDuration)
        return createSpeaker(normalized, speechDuration, closest.distance, std::move(newName));
    logger_.debug("Audio segment too short (" + format(speechDuration) + "s) to create new speaker");
    return std::nullopt;
}

// Compares the embedding with every stored speaker, so the cost grows with their number. An empty
// database gives no id and an infinite distance. Of several speakers at the same smallest
// distance, the first one visited wins, and the hash map does not fix which that is.
SpeakerManager::SpeakerMatch SpeakerManager::findClosestSpeaker(const std::vector<float> &embedding) const {
    SpeakerMatch best{std::nullopt, infinity};
    for (const auto &[id, speaker] : speakerDatabase_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        // A NaN distance fails this test, so such a speaker is passed over instead of blocking the
        // rest of the scan.
        if (distance < best.distance)
            best = {id, distance};
    }
    return best;
}

// Applies a matched segment in one of two strengths. With an embeddingThreshold of 0.45, a
// distance of 0.3 goes through updateMainEmbedding and can shift the speaker's embedding, while a
// distance of 0.5 just adds speaking time and refreshes the update date. A doubtful match
// therefore cannot pull the stored voice away from its speaker.
void SpeakerManager::updateExistingSpeaker(const std::string &id, const std::vector<float> &embedding, float duration,
                                           float distance) {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.error("Speaker " + id + " not found in database");
        return;
    }
    Speaker &speaker = found->second;
    if (distance < embeddingThreshold) {
        // Embeddings no longer than 0.1 are turned away by the speaker itself, leaving it untouched.
        speaker.updateMainEmbedding(duration, embedding, platform::Uuid::random(), embeddingUpdateAlpha);
        // The duration was handed to updateMainEmbedding, so falling through to the addition below
        // would apply it a second time.
        return;
    }
    // The embedding, the raw embeddings and the update count stay as they were on this path.
    speaker.duration += duration;
    speaker.updatedAt = wallClockNow();
}

std::optional<Speaker> SpeakerManager::createSpeaker(const std::vector<float> &embedding, float duration,
                                                     float closestDistance, std::optional<std::string> name) {
    // The counter is left where it was when a loaded id held the largest number, so it may point at a
    // stored id; step over those rather than replace a speaker.
    std::int64_t number = nextSpeakerId_;
    // With the counter at 5 and the ids "5" and "6" stored, the loop stops at 7 and the counter
    // then becomes 8. The test for the largest number comes before the increment, so the number
    // cannot overflow.
    while (hasSpeaker(std::to_string(number))) {
        if (number == largestNumber) {
            logger_.error("No speaker number is left for a new speaker");
            return std::nullopt;
        }
        ++number;
    }
    const std::string id = std::to_string(number);
    // After the largest number has been given out the counter stays on it. The next call finds
    // that id taken and returns none, unless the speaker has been removed by then.
    nextSpeakerId_ = number == largestNumber ? number : number + 1;

    const SpeakerTimestamp created = wallClockNow();
    Speaker speaker(id, name ? std::move(*name) : "Speaker " + id, embedding, duration, created, created, false);
    // The founding segment is also kept as the first raw embedding, under a fresh segment id, so
    // that a new speaker starts with a history.
    speaker.addRawEmbedding(RawEmbedding(platform::Uuid::random(), embedding, created));
    // The loop above has made sure that the id is free, so this inserts and replaces nothing.
    auto [stored, inserted] = speakerDatabase_.insert_or_assign(id, std::move(speaker));
    // For the first speaker in an empty database the logged distance is infinity.
    logger_.info("Created new speaker " + id + " (distance to closest: " + format(closestDistance) + ")");
    return stored->second;
}

SpeakerManager::SpeakerMatch SpeakerManager::findSpeaker(const std::vector<float> &embedding,
                                                         std::optional<float> threshold) const {
    const SpeakerMatch closest = findClosestSpeaker(embedding);
    // The limit itself counts as a match, unlike in assignSpeaker. A nearest speaker beyond the
    // limit is dropped together with its distance, so the caller cannot tell that case from an
    // empty database.
    if (closest.id && closest.distance <= threshold.value_or(speakerThreshold))
        return closest;
    return {std::nullopt, infinity};
}

std::vector<SpeakerManager::SpeakerDistance>
SpeakerManager::findMatchingSpeakers(const std::vector<float> &embedding, std::optional<float> threshold) const {
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<SpeakerDistance> matches;
    for (const auto &[id, speaker] : speakerDatabase_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        if (distance <= limit)
            matches.push_back({id, distance});
    }
    // Speakers at equal distance keep the order in which the map was walked, which is not fixed
    // between databases.
    std::stable_sort(matches.begin(), matches.end(), [](const SpeakerDistance &left, const SpeakerDistance &right) {
        return left.distance < right.distance;
    });
    return matches;
}

// The ids come in the map's own order; speakerIds and permanentSpeakerIds sort the result for that
// reason.
std::vector<std::string> SpeakerManager::findSpeakers(const SpeakerPredicate &predicate) const {
    std::vector<std::string> ids;
    for (const auto &[id, speaker] : speakerDatabase_)
        if (predicate(speaker))
            ids.push_back(id);
    return ids;
}

// Checks each pair of speakers once and proposes which should be merged into which. If neither is
// permanent, or both are and such pairs are not excluded, the direction follows the map's order.
// One speaker can appear in several pairs, so a caller that merges them one by one must expect
// later pairs to name an id that is already gone; mergeSpeaker does nothing for those.
std::vector<SpeakerManager::MergeablePair> SpeakerManager::findMergeablePairs(std::optional<float> threshold,
                                                                              bool excludeIfBothPermanent) const {
    const float limit = threshold.value_or(speakerThreshold);
    // Pointers avoid copying the embeddings and give the pair loop positions to count with. They
    // stay valid because nothing in this method changes the map.
    std::vector<const Speaker *> speakers;
    for (const auto &entry : speakerDatabase_)
        speakers.push_back(&entry.second);
    std::vector<MergeablePair> pairs;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        // Starting at i + 1 keeps a speaker from being paired with itself and a pair from turning
        // up twice: four speakers give six comparisons.
        for (std::size_t j = i + 1; j < speakers.size(); ++j) {
            const Speaker &a = *speakers[i];
            const Speaker &b = *speakers[j];
            if (excludeIfBothPermanent && a.isPermanent && b.isPermanent) {
                logger_.info("findMergeablePairs: Skipping " + a.id() + " and " + b.id() + " as both are permanent");
                continue;
            }
            if (SpeakerUtilities::cosineDistance(a.currentEmbedding, b.currentEmbedding) < limit) {
                // A permanent speaker is never proposed as the one that disappears.
                if (b.isPermanent)
                    pairs.push_back({a.id(), b.id()});
                else
                    pairs.push_back({b.id(), a.id()});
            }
        }
    }
    return pairs;
}

// MARK: - Loading and editing

void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker> &speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
    // The reset comes before any speaker is stored. Afterwards an incoming id can be taken just by
    // a kept permanent speaker or by an earlier entry of the same list.
    if (mode == SpeakerInitializationMode::reset)
        reset(preserveIfPermanent);
    for (const Speaker &incoming : speakers) {
        if (incoming.currentEmbedding.size() != embeddingSize) {
            logger_.warning("Skipping speaker " + incoming.id() +
                            " - invalid embedding size: " + std::to_string(incoming.currentEmbedding.size()));
            // One unusable speaker is left out and the rest of the list still loads.
            continue;
        }
        if (acceptKnownSpeaker(incoming, mode, preserveIfPermanent))
            logger_.info("Initialized known speaker: " + incoming.id() + " with " +
                         std::to_string(incoming.rawEmbeddings.size()) + " raw embeddings");
    }
    // Done once after the loop, from all stored ids, because accepting a speaker does not touch
    // the counter. It can also go down: with "1" and "3" stored, a counter of 9 becomes 4.
    recomputeNextSpeakerId();
    logger_.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
                 " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

// Stores one incoming speaker, or settles the clash if its id is taken. The mode matters just for
// a clash; an unknown id is stored in every mode. The caller has checked the embedding length and
// recomputes the id counter afterwards.
bool SpeakerManager::acceptKnownSpeaker(const Speaker &incoming, SpeakerInitializationMode mode,
                                        bool preserveIfPermanent) {
    const auto found = speakerDatabase_.find(incoming.id());
    if (found == speakerDatabase_.end()) {
        speakerDatabase_.emplace(incoming.id(), incoming);
        return true;
    }
    Speaker &existing = found->second;
    // Both are needed: without preserveIfPermanent, a permanent speaker can be merged into or
    // overwritten like the others.
    const bool protectedExisting = existing.isPermanent && preserveIfPermanent;
    switch (mode) {
    case SpeakerInitializationMode::skip:
        logger_.warning("Speaker " + incoming.id() + " is already initialized. Skipping new speaker.");
        return false;
    case SpeakerInitializationMode::merge:
        if (protectedExisting) {
            logger_.warning("Failed to merge Speaker " + incoming.id() + " into Speaker " + existing.id() +
                            " because the existing speaker is permanent. Skipping");
            return false;
        }
        logger_.warning("Speaker " + incoming.id() + " is already initialized. Merging with old speaker.");
        existing.mergeWith(incoming, incoming.name);
        return true;
    case SpeakerInitializationMode::overwrite:
    // Reset behaves like overwrite here. If the list holds an id twice, the later entry replaces
    // the earlier one, unless the earlier one is permanent and permanent speakers are preserved.
    case SpeakerInitializationMode::reset:
        if (protectedExisting) {
            logger_.warning("Failed to overwrite Speaker " + incoming.id() + " because it is permanent. Skipping");
            return false;
        }
        logger_.warning("Speaker " + incoming.id() + " is already initialized. Overwriting old speaker.");
        // Replaces the whole record, including the permanent flag, so a permanent speaker can
        // become an ordinary one here.
        existing = incoming;
        return true;
    }
    // Each named mode returns inside the switch; this covers a value outside the enumeration.
    return false;
}

// Follows the rules of the longer form: if the id is already stored, the stored creation date
// stays, and a false permanent flag does not clear a true one.
void SpeakerManager::upsertSpeaker(const Speaker &speaker) {
    upsertSpeaker(speaker.id(), speaker.name, speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings,
                  speaker.updateCount, speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

void SpeakerManager::upsertSpeaker(const std::string &id, const std::optional<std::string> &name,
                                   const std::vector<float> &currentEmbedding, float duration,
                                   const std::vector<RawEmbedding> &rawEmbeddings, std::int64_t updateCount,
                                   std::optional<SpeakerTimestamp> createdAt, std::optional<SpeakerTimestamp> updatedAt,
                                   bool isPermanent) {
    // Read once, so a new speaker given neither date gets the same creation and update time.
    const SpeakerTimestamp clock = wallClockNow();
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        Speaker speaker(id, name, currentEmbedding, duration, createdAt.value_or(clock), updatedAt.value_or(clock),
                        isPermanent);
        speaker.rawEmbeddings = rawEmbeddings;
        speaker.updateCount = updateCount;
        speakerDatabase_.emplace(id, std::move(speaker));
        // Needed on insertion alone, since an existing id was taken into account when it was
        // stored. Ids that do not read as a number leave the counter alone.
        if (auto number = speakerIdNumber(id))
            raiseNextSpeakerIdAbove(id, *number);
        logger_.info("Inserted new speaker: " + id);
        return;
    }
    // The creation date passed in is not used for an existing speaker. A missing update date means
    // now, not the date already stored.
    Speaker &speaker = found->second;
    speaker.currentEmbedding = currentEmbedding;
    speaker.duration = duration;
    speaker.rawEmbeddings = rawEmbeddings;
    speaker.updateCount = updateCount;
    speaker.updatedAt = updatedAt.value_or(clock);
    if (name)
        speaker.name = *name;
    // Permanence is only ever granted here; revoking it is a deliberate call of its own.
    if (isPermanent)
        speaker.isPermanent = true;
    logger_.info("Updated existing speaker: " + id);
}

void SpeakerManager::reset(bool keepIfPermanent) {
    if (keepIfPermanent) {
        std::erase_if(speakerDatabase_, [](const auto &entry) { return !entry.second.isPermanent; });
        // Numbers of the erased speakers become free again: if "2" is the highest id kept, the
        // next new speaker is "3", however far the counter had run.
        recomputeNextSpeakerId();
    } else {
        speakerDatabase_.clear();
        nextSpeakerId_ = 1;
    }
    logger_.info("Speaker database reset");
}

// Sets the counter to one above the largest numeric id, whether that raises or lowers it. Ids that
// are not numbers are ignored.
void SpeakerManager::recomputeNextSpeakerId() {
    // The id text is kept beside its number for the warning below.
    std::optional<std::pair<std::string, std::int64_t>> largest;
    for (const auto &entry : speakerDatabase_) {
        const auto number = speakerIdNumber(entry.first);
        if (number && (!largest || *number > largest->second))
            largest = std::pair(entry.first, *number);
    }
    // Numbering starts at 1 even if all numeric ids are negative: a largest id of -3 would
    // otherwise give -2. A largest id of 0 reaches 1 through the addition at the end.
    if (!largest || largest->second < 0) {
        nextSpeakerId_ = 1;
        return;
    }
    // There is no number above this one, so the counter keeps its value, and createSpeaker steps
    // over any stored id it meets from there.
    if (largest->second == largestNumber) {
        logger_.warning("Speaker id " + largest->first + " leaves no next number; next ID stays " +
                        std::to_string(nextSpeakerId_));
        return;
    }
    nextSpeakerId_ = largest->second + 1;
}

// Moves the counter upward or not at all, unlike recomputeNextSpeakerId. With the counter at 5,
// inserting "3" leaves it at 5 and inserting "9" makes it 10, so one insertion cannot bring
// numbers already given out back into use.
void SpeakerManager::raiseNextSpeakerIdAbove(const std::string &id, std::int64_t number) {
    if (number == largestNumber) {
        logger_.warning("Speaker id " + id + " leaves no next number; next ID stays " + std::to_string(nextSpeakerId_));
        return;
    }
    nextSpeakerId_ = std::max(nextSpeakerId_, number + 1);
}

void SpeakerManager::makeSpeakerPermanent(const std::string &id) {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
        return;
    }
    logger_.info("Marking speaker " + id + " as permanent.");
    found->second.isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string &id) {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
        return;
    }
    logger_.info("Revoking permanence from speaker " + id + ".");
    found->second.isPermanent = false;
}

// Afterwards the options that keep permanent speakers protect nobody until a speaker is marked
// again. Update dates are not touched.
void SpeakerManager::resetPermanentFlags() {
    for (auto &entry : speakerDatabase_)
        entry.second.isPermanent = false;
}

// Folds the source into the destination and deletes the source. An unknown id or a protected
// source ends the call without a change, a log entry or a result, so a caller that needs to know
// must look the ids up itself.
void SpeakerManager::mergeSpeaker(const std::string &sourceId, const std::string &destinationId,
                                  const std::optional<std::string> &mergedName, bool stopIfPermanent) {
    // Merging a speaker with itself would end by erasing it.
    if (sourceId == destinationId)
        return;
    const auto source = speakerDatabase_.find(sourceId);
    const auto destination = speakerDatabase_.find(destinationId);
    if (source == speakerDatabase_.end() || destination == speakerDatabase_.end())
        return;
    // Just the source's flag counts, because the destination survives the merge.
    if (stopIfPermanent && source->second.isPermanent)
        return;
    // The merge reads the source entry, so it has to come before the erase.
    destination->second.mergeWith(source->second, mergedName);
    speakerDatabase_.erase(source);
}

// MARK: - Removal

void SpeakerManager::removeSpeaker(const std::string &id, bool keepIfPermanent) {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
        return;
    }
    if (keepIfPermanent && found->second.isPermanent) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    speakerDatabase_.erase(found);
    logger_.info("Removing speaker: " + id);
}

void SpeakerManager::removeSpeakersInactive(SpeakerTimestamp since, bool keepIfPermanent) {
    // A speaker last updated exactly at the cutoff stays.
    removeSpeakersIf([since](const Speaker &speaker) { return speaker.updatedAt < since; }, keepIfPermanent,
                     " due to inactivity");
}

void SpeakerManager::removeSpeakersInactive(double seconds, bool keepIfPermanent) {
    // Compared as seconds rather than as a cutoff date, which a huge interval would overflow.
    const SpeakerTimestamp clock = wallClockNow();
    removeSpeakersIf(
        [clock, seconds](const Speaker &speaker) {
            // With a limit of 60, a speaker updated 61 seconds ago goes and one updated exactly 60
            // seconds ago stays. An update date in the future gives a negative age, which no limit
            // of zero or more removes.
            return std::chrono::duration<double>(clock - speaker.updatedAt).count() > seconds;
        },
        keepIfPermanent, " due to inactivity");
}

void SpeakerManager::removeSpeakers(const SpeakerPredicate &predicate, bool keepIfPermanent) {
    removeSpeakersIf(predicate, keepIfPermanent, " based on predicate");
}

// Shared loop behind the bulk removals. The predicate is also called for permanent speakers;
// keepIfPermanent then overrules its answer. The id counter is not changed.
void SpeakerManager::removeSpeakersIf(const SpeakerPredicate &predicate, bool keepIfPermanent, const char *reason) {
    for (auto entry = speakerDatabase_.begin(); entry != speakerDatabase_.end();) {
        const Speaker &speaker = entry->second;
        if (predicate(speaker) && !(keepIfPermanent && speaker.isPermanent)) {
            // Logged before the erase, which destroys the id that the message uses.
            logger_.info("Removing speaker " + entry->first + reason);
            // Erasing invalidates this iterator, so the loop goes on from the one that erase
            // returns and advances by itself just when the entry stays.
            entry = speakerDatabase_.erase(entry);
        } else {
            ++entry;
        }
    }
}

bool SpeakerManager::reassignSegment(const platform::Uuid &segmentId, const std::string &fromId,
                                     const std::string &toId) {
    const auto from = speakerDatabase_.find(fromId);
    const auto to = speakerDatabase_.find(toId);
    if (from == speakerDatabase_.end() || to == speakerDatabase_.end()) {
        logger_.warning("One or both speakers not found: from=" + fromId + ", to=" + toId);
        return false;
    }
    auto &source = from->second.rawEmbeddings;
    const auto entry = std::find_if(source.begin(), source.end(),
                                    [&](const RawEmbedding &raw) { return raw.segmentId() == segmentId; });
    // This check also covers a move within one speaker: the call succeeds there just if the
    // speaker really holds the segment.
    if (entry == source.end()) {
        logger_.warning("Segment " + segmentId.string() + " not found in speaker " + fromId);
        return false;
    }
    // Moving a segment to the speaker that holds it already leaves it where it is (and never copies it).
    if (from != to) {
        // Copied before it is erased. The two lists belong to different speakers here, so growing
        // one cannot invalidate the iterator into the other.
        to->second.rawEmbeddings.push_back(*entry);
        source.erase(entry);
    }
    logger_.info("Reassigned segment " + segmentId.string() + " from " + fromId + " to " + toId);
    return true;
}

// MARK: - Queries

std::vector<std::string> SpeakerManager::speakerIds() const {
    return sortedByCodePoint(findSpeakers([](const Speaker &) { return true; }));
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    return sortedByCodePoint(findSpeakers([](const Speaker &speaker) { return speaker.isPermanent; }));
}

std::vector<Speaker> SpeakerManager::getSpeakerList() const {
    std::vector<Speaker> speakers;
    speakers.reserve(speakerDatabase_.size());
    for (const auto &entry : speakerDatabase_)
        speakers.push_back(entry.second);
    return speakers;
}

// Returns a copy, or none for an unknown id. Lasting changes go through upsertSpeaker or the other
// editing methods.
std::optional<Speaker> SpeakerManager::getSpeaker(const std::string &id) const {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end())
        return std::nullopt;
    return found->second;
}

SpeakerManager::GlobalSpeakerStats SpeakerManager::getGlobalSpeakerStats() const {
    // Returning early avoids dividing by a count of zero below.
    if (speakerDatabase_.empty())
        return {0, 0, 0, 0};
    const auto count = static_cast<std::int64_t>(speakerDatabase_.size());
    float totalDuration = 0;
    // Loaded counters can be anything; a double sum cannot overflow.
    double totalUpdates = 0;
    std::int64_t withHistory = 0;
    for (const auto &entry : speakerDatabase_) {
        totalDuration += entry.second.duration;
        totalUpdates += static_cast<double>(entry.second.updateCount);
        withHistory += entry.second.rawEmbeddings.empty() ? 0 : 1;
    }
    // Update counts of 12, 6 and 3 give 21 / 3 / 10 = 0.7. Counts of 30 and 10 give 2, which is
    // logged as it is and returned as 1.
    const float confidence = static_cast<float>(totalUpdates) / static_cast<float>(count) / 10;
    logger_.info("Global stats - Speakers: " + std::to_string(count) +
                 ", Duration: " + platform::formatFixed(totalDuration, 1) + "s, Avg confidence: " +
                 platform::formatFixed(confidence, 3) + ", With history: " + std::to_string(withHistory));
    return {count, totalDuration, std::min(confidence, 1.0F), withHistory};
}

} // namespace sonvale

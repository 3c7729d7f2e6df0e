/*
 * Chooses what survives when an overfull speaker cache is cut to cacheLength rows, and builds the
 * cut arrays. selectFrames scores every pair of frame and speaker, rules some out, raises others,
 * adds placeholder rows for silence and takes the best pairs across all speakers; gather then
 * copies the chosen frames. Since pairs compete, not frames, one frame can be taken for several
 * speakers. The steps change one shared score array in a fixed order, where minus infinity marks a
 * pair as ruled out and plus infinity a silence row.
 */
#include "Sonvale/Diarizer/Sortformer/SpeakerCacheScoring.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>

namespace sonvale {

namespace {

constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();
constexpr float kPlusInfinity = std::numeric_limits<float>::infinity();

struct Entry {
    float score;
    // A frame number in boostTopKScores, but a combined speaker and frame position in topKIndices.
    int index;
};

// Keeps the `capacity` best entries of a stream in order, best first; an entry goes behind every kept
// entry whose score is equal or higher, so among equal scores the one offered first stays ahead.
class SortedTopList {
public:
    // One extra place, because offer() inserts before it drops the worst entry.
    explicit SortedTopList(std::size_t capacity) : capacity_(capacity) { entries_.reserve(capacity + 1); }

    void offer(float score, int index) {
        if (capacity_ == 0)
            return;
        // A full list turns away a score that only ties its last entry, which keeps the earlier
        // one.
        if (entries_.size() == capacity_ && !(score > entries_.back().score))
            return;
        // With capacity 2 and kept scores 5 and 3, offering 4 gives 5, 4, 3 and then drops the 3.
        auto position =
            std::find_if(entries_.begin(), entries_.end(), [score](const Entry &kept) { return kept.score < score; });
        entries_.insert(position, Entry{score, index});
        if (entries_.size() > capacity_)
            entries_.pop_back();
    }

    const std::vector<Entry> &entries() const noexcept { return entries_; }

private:
    std::size_t capacity_;
    std::vector<Entry> entries_;
};

// Frame-major position; with speaker 0 it is also the number of values in `frame` whole frames,
// which selectFrames uses for resizing.
std::size_t at(int frame, int speakers, int speaker) {
    return static_cast<std::size_t>(frame) * static_cast<std::size_t>(speakers) + static_cast<std::size_t>(speaker);
}

} // namespace

SpeakerCacheScoring::Quotas SpeakerCacheScoring::quotas() const {
    Quotas quotas;
    // Each speaker's even share of the cache less its silence rows. A cacheLength of 100 with 4
    // speakers and 3 silence rows gives 25 - 3 = 22; a rate of 0.75 then yields 16.5, cut to 16.
    quotas.perSpeaker = settings_.cacheLength / settings_.numSpeakers - settings_.silenceFramesPerSpeaker;
    const auto share = [&](float rate) { return static_cast<int>(rate * static_cast<float>(quotas.perSpeaker)); };
    quotas.strongBoost = share(settings_.strongBoostRate);
    quotas.weakBoost = share(settings_.weakBoostRate);
    quotas.minPositive = share(settings_.minPosScoresRate);
    return quotas;
}

SpeakerCacheScoring::Selection SpeakerCacheScoring::selectFrames(std::span<const float> preds, int frameCount) const {
    const Quotas quota = quotas();
    const int speakers = settings_.numSpeakers;
    std::vector<float> scores = logPredScores(preds, frameCount);
    // Ruling out comes before the boosts, so that a boost cannot lift a weak score above zero and
    // have it counted as positive.
    disableLowScores(preds, scores, frameCount, quota.minPositive);
    boostLatest(scores, frameCount);
    if (frameCount > 0 && speakers > 0) {
        if (quota.strongBoost > 0)
            boostTopKScores(scores, frameCount, std::min(quota.strongBoost, frameCount), 2.0f);
        // Ranks the scores already raised by the strong boost. When the weak quota is at least as
        // large, the strongly boosted frames are raised again, by 3 * ln2 in total.
        if (quota.weakBoost > 0)
            boostTopKScores(scores, frameCount, std::min(quota.weakBoost, frameCount), 1.0f);
    }
    // Adds silenceFramesPerSpeaker rows per speaker that outrank every finite score. They are
    // appended last so that ranking and boosting see real frames only.
    scores.resize(at(frameCount + settings_.silenceFramesPerSpeaker, speakers, 0), kPlusInfinity);
    return topKIndices(scores, frameCount + settings_.silenceFramesPerSpeaker, settings_.cacheLength);
}

SpeakerCacheScoring::Compressed SpeakerCacheScoring::gather(const Selection &selection, std::span<const float> embs,
                                                            std::span<const float> preds,
                                                            std::span<const float> silence, int width) const {
    const auto length = static_cast<std::size_t>(settings_.cacheLength);
    const auto dims = static_cast<std::size_t>(width);
    const auto speakers = static_cast<std::size_t>(settings_.numSpeakers);
    // Rows start at zero, and a disabled row keeps zero probabilities for all speakers. Writing to
    // new arrays leaves the inputs intact while frames are copied out of order or more than once.
    Compressed compressed{std::vector<float>(length * dims, 0.0f), std::vector<float>(length * speakers, 0.0f)};
    for (std::size_t j = 0; j < length; ++j) {
        float *embedding = compressed.cache.data() + j * dims;
        // The index of a disabled row is just a filler 0 and must not be read as frame 0.
        if (selection.isDisabled[j]) {
            std::copy_n(silence.begin(), dims, embedding);
            continue;
        }
        const auto frame = static_cast<std::size_t>(selection.indices[j]);
        std::copy_n(embs.begin() + static_cast<std::ptrdiff_t>(frame * dims), dims, embedding);
        std::copy_n(preds.begin() + static_cast<std::ptrdiff_t>(frame * speakers), speakers,
                    compressed.cachePreds.begin() + static_cast<std::ptrdiff_t>(j * speakers));
    }
    return compressed;
}

std::vector<float> SpeakerCacheScoring::logPredScores(std::span<const float> preds, int frameCount) const {
    const float floor = settings_.predScoreThreshold;
    const int speakers = settings_.numSpeakers;
    std::vector<float> scores(preds.size());
    std::vector<float> absent(preds.size());
    for (std::size_t i = 0; i < preds.size(); ++i) {
        // A positive floor keeps both logarithms finite at probabilities of 0 and 1.
        const float present = std::log(std::max(preds[i], floor));
        absent[i] = std::log(std::max(1.0f - preds[i], floor));
        scores[i] = present - absent[i] + ln2;
    }
    // Limits the second pass to whole frames that are present in `preds`.
    const int frames = static_cast<int>(
        std::min<std::int64_t>(frameCount, speakers > 0 ? static_cast<std::int64_t>(preds.size()) / speakers : 0));
    for (int frame = 0; frame < frames; ++frame) {
        float sum = 0.0f;
        for (int speaker = 0; speaker < speakers; ++speaker)
            sum += absent[at(frame, speakers, speaker)];
        // Adding the sum cancels the speaker's own absent term, leaving log(p) plus the other
        // speakers' log(1 - p) plus ln2, which favours a speaker active alone. With a floor of
        // 0.25 and two speakers, 0.9 against 0.1 scores about 0.48, but 0.9 against 0.9 about
        // -0.80.
        for (int speaker = 0; speaker < speakers; ++speaker)
            scores[at(frame, speakers, speaker)] += sum;
    }
    return scores;
}

void SpeakerCacheScoring::disableLowScores(std::span<const float> preds, std::vector<float> &scores, int frameCount,
                                           int minPosScores) const {
    const int speakers = settings_.numSpeakers;
    for (int speaker = 0; speaker < speakers; ++speaker) {
        // Counted over all frames first, because the second loop's decision depends on the
        // speaker's total.
        int positive = 0;
        for (int frame = 0; frame < frameCount; ++frame) {
            const std::size_t i = at(frame, speakers, speaker);
            if (preds[i] > speechThreshold && scores[i] > 0.0f)
                ++positive;
        }
        for (int frame = 0; frame < frameCount; ++frame) {
            const std::size_t i = at(frame, speakers, speaker);
            // Pairs without speech are always ruled out. Speech with a score of zero or less goes
            // only if the speaker has enough positive frames; otherwise it stays, so that a
            // speaker heard mainly in overlap can still keep frames.
            if (preds[i] <= speechThreshold)
                scores[i] = kMinusInfinity;
            else if (scores[i] <= 0.0f && positive >= minPosScores)
                scores[i] = kMinusInfinity;
        }
    }
}

void SpeakerCacheScoring::boostLatest(std::vector<float> &scores, int frameCount) const {
    const float bonus = settings_.scoresBoostLatest;
    if (settings_.recencyBonusOnlyWhenPositive && !(bonus > 0.0f))
        return;
    // A compressed cache has cacheLength frames, so those from that index on were appended since.
    // A finite bonus leaves minus infinity unchanged.
    for (int frame = settings_.cacheLength; frame < frameCount; ++frame)
        for (int speaker = 0; speaker < settings_.numSpeakers; ++speaker) {
            float &score = scores[at(frame, settings_.numSpeakers, speaker)];
            if (!settings_.recencyBonusOnlyWhenPositive || score != kMinusInfinity)
                score += bonus;
        }
}

void SpeakerCacheScoring::boostTopKScores(std::vector<float> &scores, int frameCount, int k, float scaleFactor) const {
    if (k <= 0 || frameCount <= 0)
        return;
    const int speakers = settings_.numSpeakers;
    const float amount = scaleFactor * ln2;
    const auto kept = static_cast<std::size_t>(std::min(k, frameCount));
    for (int speaker = 0; speaker < speakers; ++speaker) {
        SortedTopList best(kept);
        for (int frame = 0; frame < frameCount; ++frame) {
            const float score = scores[at(frame, speakers, speaker)];
            // Ruled-out pairs are left out, so a speaker with fewer than k candidates gets fewer
            // boosts.
            if (score != kMinusInfinity)
                best.offer(score, frame);
        }
        for (const Entry &entry : best.entries())
            scores[at(entry.index, speakers, speaker)] += amount;
    }
}

SpeakerCacheScoring::Selection SpeakerCacheScoring::topKIndices(std::span<const float> scores, int frameCount,
                                                                int k) const {
    Selection selection;
    if (k <= 0)
        return selection;
    const int speakers = settings_.numSpeakers;
    // Widened before multiplying so that the product cannot overflow int; the list never needs
    // more than k places.
    const std::int64_t entries = static_cast<std::int64_t>(frameCount) * speakers;
    SortedTopList best(static_cast<std::size_t>(std::clamp<std::int64_t>(entries, 0, k)));
    // Going speaker by speaker settles ties in favour of the lower speaker, then the earlier
    // frame.
    for (int speaker = 0; speaker < speakers; ++speaker)
        for (int frame = 0; frame < frameCount; ++frame)
            best.offer(scores[at(frame, speakers, speaker)], speaker * frameCount + frame);

    // Disabled positions are kept apart from real flat indices (rather than by an index value that
    // a large cache could also reach) and sort behind all of them.
    struct Position {
        bool disabled;
        int flat;
    };
    // Starts with all k positions disabled, so those without a usable score remain as silence
    // padding.
    std::vector<Position> positions(static_cast<std::size_t>(k), Position{true, 0});
    for (std::size_t i = 0; i < best.entries().size(); ++i) {
        const Entry &entry = best.entries()[i];
        if (entry.score != kMinusInfinity)
            positions[i] = Position{false, entry.index};
    }
    // Restores order by speaker and then by time, replacing the order by score.
    std::stable_sort(positions.begin(), positions.end(), [](const Position &a, const Position &b) {
        return a.disabled != b.disabled ? b.disabled : a.flat < b.flat;
    });
    // frameCount includes the silence rows here, so the frames from this index on are
    // placeholders.
    const int realFrames = frameCount - settings_.silenceFramesPerSpeaker;
    selection.indices.reserve(positions.size());
    selection.isDisabled.reserve(positions.size());
    for (const Position &position : positions) {
        // With frameCount 10 and 2 silence rows, flat 23 is frame 3 of speaker 2, while flat 18 is
        // frame 8 of speaker 1 and becomes silence. Such rows thus close each speaker's block.
        const int frame = position.disabled ? 0 : position.flat % frameCount;
        const bool disabled = position.disabled || frame >= realFrames;
        selection.indices.push_back(disabled ? 0 : frame);
        selection.isDisabled.push_back(disabled);
    }
    return selection;
}

} // namespace sonvale

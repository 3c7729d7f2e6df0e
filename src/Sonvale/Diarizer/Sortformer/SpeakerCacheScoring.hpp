#pragma once

#include <span>
#include <vector>

namespace sonvale {

// How a speaker cache that grew past its capacity is cut back: every cache frame is scored per speaker
// from its probabilities, weak frames are disabled, the newest frames and each speaker's best frames
// are boosted, and the best entries overall are kept, laid out speaker by speaker, with a few silence
// positions per speaker. Shared by the speaker-cache diarizers, which differ only in the settings.
//
// Layouts are frame-major (all speakers of one frame, then the next frame). Scores are single
// precision; −∞ marks a disabled entry and +∞ an appended silence entry.
class SpeakerCacheScoring {
public:
    struct Settings {
        int numSpeakers = 4;
        // Frames a compressed cache holds.
        int cacheLength = 188;
        int silenceFramesPerSpeaker = 3;
        float predScoreThreshold = 0.25f;
        float scoresBoostLatest = 0.05f;
        float strongBoostRate = 0.75f;
        float weakBoostRate = 1.5f;
        float minPosScoresRate = 0.5f;
        // Whether the recency bonus is left out when it is not positive (and skips disabled entries).
        bool recencyBonusOnlyWhenPositive = false;
    };

    // Per-speaker counts derived from the settings at every compression.
    struct Quotas {
        int perSpeaker = 0;
        int strongBoost = 0;
        int weakBoost = 0;
        int minPositive = 0;
    };

    // Cache positions in order: the frame each one takes, or a silence position when disabled (its
    // index then reads 0).
    struct Selection {
        std::vector<int> indices;
        std::vector<bool> isDisabled;
    };

    // A compressed cache: `cacheLength` frames of embeddings and of probabilities, frame-major.
    struct Compressed {
        std::vector<float> cache;
        std::vector<float> cachePreds;
    };

    static constexpr float ln2 = 0.6931472f;
    // Probability above which a cache entry counts as speech.
    static constexpr float speechThreshold = 0.5f;

    explicit SpeakerCacheScoring(Settings settings) : settings_(settings) {}

    const Settings &settings() const noexcept { return settings_; }
    Quotas quotas() const;

    // The positions of a compressed cache for `frameCount` cache frames with these probabilities.
    Selection selectFrames(std::span<const float> preds, int frameCount) const;

    // The cache `selection` describes: position j takes the embedding (`width` values) and the
    // probabilities of frame indices[j] of `embs` and `preds`, or `silence` and zero probabilities when
    // it is disabled.
    Compressed gather(const Selection &selection, std::span<const float> embs, std::span<const float> preds,
                      std::span<const float> silence, int width) const;

    // ln(max(p, θ)) − ln(max(1 − p, θ)) + ln 2 for every value, plus, over the first frameCount frames,
    // the frame's sum of ln(max(1 − p, θ)).
    std::vector<float> logPredScores(std::span<const float> preds, int frameCount) const;
    // Non-speech entries become −∞; so do non-positive scores of speakers with at least minPosScores
    // positive entries.
    void disableLowScores(std::span<const float> preds, std::vector<float> &scores, int frameCount,
                          int minPosScores) const;
    // Adds the recency bonus to every entry of frames `cacheLength` to frameCount − 1.
    void boostLatest(std::vector<float> &scores, int frameCount) const;
    // Adds scaleFactor × ln 2 to each speaker's k best finite entries (the earlier frame wins a tie).
    void boostTopKScores(std::vector<float> &scores, int frameCount, int k, float scaleFactor) const;
    // The k best entries by score over all speakers, ties to the smaller speaker-major flat index, sorted
    // by that index and turned into frame numbers; −∞ entries, missing entries and appended silence
    // frames (the last silenceFramesPerSpeaker of frameCount) are disabled.
    Selection topKIndices(std::span<const float> scores, int frameCount, int k) const;

private:
    Settings settings_;
};

} // namespace sonvale

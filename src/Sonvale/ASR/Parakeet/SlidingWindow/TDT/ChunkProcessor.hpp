#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkToken.hpp"
#include "Sonvale/Shared/AppLogger.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sonvale {

class AudioSampleSource;
enum class AsrModelVersion;

// A recording longer than one model window, cut into overlapping chunks. This value carries the
// recording and decides the chunk geometry (length, stride, starts moved to quiet frame boundaries,
// warm-up prefixes, where the last speech ends); it also joins the chunks' decoded tokens at their
// seams and cleans up the joined list. All positions are samples at 16 kHz; one encoder frame is 1280
// samples (80 ms). Every read of audio goes through the sample source into a zero-filled buffer, and a
// read error ends the operation unchanged.
class ChunkProcessor {
public:
    struct ChunkStartDecision {
        // Where the chunk's own audio begins.
        std::int64_t start = 0;
        // Whether the chunk is decoded with a warm-up prefix before `start`.
        bool useWarmupPrefix = false;

        bool operator==(const ChunkStartDecision &) const = default;
    };

    struct ChunkLayout {
        std::int64_t chunkSamples = 0;
        std::int64_t strideSamples = 0;
        // Mel context placed before a chunk, 0 when none.
        std::int64_t melContextSamples = 0;
        // Warm-up prefix allowed before a chunk start, 0 when none.
        std::int64_t warmupPrefixSamples = 0;

        bool operator==(const ChunkLayout &) const = default;
    };

    using Vocabulary = std::unordered_map<int, std::string>;
    using TokenIdSet = std::unordered_set<int>;
    using CanonicalIdMap = std::unordered_map<int, int>;

    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t frameSamples = 1280;
    static constexpr std::int64_t modelWindowSamples = 240000;

    // Throws `ASRError::processingFailed` naming the field when the source is missing, a count is
    // negative or too large to compute with, or `overlapSeconds` is not a finite, non-negative number
    // whose sample count fits the arithmetic.
    ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, std::int64_t totalSamples, AppLogger logger,
                   double overlapSeconds, std::int64_t melContextSamples, std::int64_t noMelWarmupPrefixFrames);

    const AudioSampleSource &sampleSource() const noexcept { return *sampleSource_; }
    std::int64_t totalSamples() const noexcept { return totalSamples_; }
    const AppLogger &logger() const noexcept { return logger_; }
    double overlapSeconds() const noexcept { return overlapSeconds_; }
    std::int64_t melContextSamples() const noexcept { return melContextSamples_; }
    std::int64_t noMelWarmupPrefixFrames() const noexcept { return noMelWarmupPrefixFrames_; }

    // --- Chunk geometry ---

    // The chunk length (the model window less the mel context in force and 160 samples, in whole
    // frames), its stride, the mel context in force and the warm-up prefix allowed (v3 family without
    // mel context only).
    ChunkLayout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
    // The chunk length less the overlap (at most half a chunk), both cut down to whole frames; at least
    // one frame.
    std::int64_t strideSamples(std::int64_t forChunkSamples) const;
    // Starts 0, s, 2s, … below the total, none with a warm-up prefix; at least the start 0. Throws
    // `ASRError::processingFailed` for a stride below 1.
    std::vector<ChunkStartDecision> regularChunkStarts(std::int64_t strideSamples) const;
    // The regular starts, each moved to the quietest frame boundary near it when that boundary is
    // clearly quieter than its neighbours, keeping at least six frames of overlap with the previous
    // chunk. Starts never decrease and there are as many as regular starts. Throws
    // `ASRError::processingFailed` for a chunk length or stride below 1.
    std::vector<ChunkStartDecision> silenceAlignedChunkStarts(std::int64_t chunkSamples, std::int64_t strideSamples,
                                                              bool canUseWarmupPrefix) const;
    // True when speech (a loud 20 ms block) follows the boundary within 200 ms, or the recording ends
    // before 200 ms of quiet.
    bool shouldUseWarmupPrefix(std::int64_t at) const;
    // Mean energy of the samples within `halfWindowSamples` of the centre, 0 for an empty window.
    float boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const;
    // The end of the last loud frame-long window, scanning back from the end; the total when the whole
    // recording is quiet.
    std::int64_t speechEndSamples() const;

    // --- Token merging ---

    // Joins the tokens merged so far with the next chunk's tokens, keeping each token the two chunks
    // share once (with the left chunk's values) and never splitting a word at the seam.
    std::vector<ChunkToken> mergeChunks(const std::vector<ChunkToken> &left, const std::vector<ChunkToken> &right,
                                        const std::optional<TokenIdSet> &spliceSafeTokenIds,
                                        const std::optional<CanonicalIdMap> &caseVariantIds) const;
    // Drops a word that repeats the word before it with different letter case within the overlap,
    // keeping the lower-case form.
    std::vector<ChunkToken> collapseSeamWordDuplicates(const std::vector<ChunkToken> &tokens,
                                                       const Vocabulary &vocabulary) const;

    // Ids whose piece starts a word or is punctuation, so that a list may be cut just before them;
    // none for an empty vocabulary.
    static std::optional<TokenIdSet> spliceSafeTokenIds(const Vocabulary &vocabulary);
    static bool isSpliceSafePiece(std::string_view piece);
    // Every id of a group of pieces equal after lower-casing, mapped to the group's lower-case member
    // (or its smallest id); none for an empty vocabulary or when no group exists.
    static std::optional<CanonicalIdMap> caseVariantCanonicalIds(const Vocabulary &vocabulary);
    // Raises each frame that is below an earlier one to the highest frame seen so far.
    static std::vector<ChunkToken> enforceMonotonicTimestamps(std::vector<ChunkToken> tokens);

private:
    std::vector<float> readWindow(std::int64_t start, std::int64_t count) const;
    float meanEnergy(std::int64_t begin, std::int64_t end) const;
    float frameBoundaryEnergy(std::int64_t frame) const;

    std::shared_ptr<const AudioSampleSource> sampleSource_;
    std::int64_t totalSamples_;
    AppLogger logger_;
    double overlapSeconds_;
    std::int64_t melContextSamples_;
    std::int64_t noMelWarmupPrefixFrames_;
};

} // namespace sonvale

#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkToken.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Language.hpp"
#include "platform/core/CancellationToken.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sonvale {

class AudioSampleSource;
class AsrManager;
struct ASRResult;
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

    // --- Transcription ---

    using ProgressHandler = std::function<void(double)>;
    using Clock = std::chrono::system_clock;

    // Recognizers that decode chunks: the caller's first, then recognizers sharing its models.
    struct WorkerPool {
        std::vector<AsrManager *> workers;
        std::vector<std::unique_ptr<AsrManager>> owned;
    };

    // Transcribes the whole recording: chunks read in start order and decoded on up to
    // `parallelChunkConcurrency` workers, joined at their seams, holes at the seams decoded again. With
    // dual-decode arbitration asked for a v3-family model without mel context, the chunk layout is
    // chosen by a probe instead (processWithDualDecodeArbitration). The first failing chunk stops the
    // others and its error is thrown; so is a cancellation.
    ASRResult process(AsrManager &manager, Clock::time_point startTime, const ProgressHandler &progressHandler,
                      const std::optional<Language> &language,
                      const platform::CancellationToken &cancellation = {}) const;
    // [manager] and count − 1 recognizers sharing its models; none for a count below 1 or, above 1,
    // when the manager has no models.
    std::optional<WorkerPool> makeWorkerPool(AsrManager &manager, int count) const;

    // A quarter-loudest-frame level of the recording scaled by 0.3, within [0.0005, 0.008]; 0.008 for
    // a silent recording.
    float adaptiveSpeechRmsThreshold() const;
    // Seconds of frame-long windows between the two samples whose RMS is above the threshold.
    double speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const;

    struct SeamRepairOptions {
        int decoderLayers = 2;
        std::int64_t maxModelSamples = modelWindowSamples;
        double minGapSeconds = 1.5;
        float speechRmsThreshold = 0.008f;
        std::optional<TokenIdSet> spliceSafeTokenIds;
        Vocabulary vocabulary;
        std::optional<Language> language;
        platform::CancellationToken cancellation;
    };
    // Decodes again the audio of long, audibly spoken holes between neighbouring tokens and inserts the
    // new words found strictly inside them (at most 32 holes, three passes). A cancellation is noticed
    // before each window and inside its decode.
    std::vector<ChunkToken> repairSeamGaps(const std::vector<ChunkToken> &tokens, AsrManager &manager,
                                           const SeamRepairOptions &options) const;

    // The probe statistics of three chunk layouts over the first chunks after chunk 0: A (quiet starts,
    // no warm-up), B (quiet starts with warm-up prefixes) and C (regular starts).
    struct DualDecodeProbe {
        std::vector<std::vector<ChunkToken>> a, b, c;
    };
    struct DualDecodeDecision {
        char layout = 'A';
        std::string probeLine;
    };
    // The layout the probe favours and the line that logs why.
    DualDecodeDecision arbitrate(const DualDecodeProbe &probe) const;
    // Every chunk decoded one after another on the first worker under the layout the probe chose; no
    // seam gap repair.
    ASRResult processWithDualDecodeArbitration(AsrManager &manager, const std::vector<AsrManager *> &workers,
                                               int decoderLayers, std::int64_t maxModelSamples,
                                               Clock::time_point startTime, const ProgressHandler &progressHandler,
                                               const std::optional<Language> &language,
                                               const platform::CancellationToken &cancellation = {}) const;
    // One chunk from a fresh decoder state, widened to the left when it reaches the end of the speech;
    // empty when it lies in the trailing silence. A cancellation is noticed before and inside the decode.
    std::vector<ChunkToken> decodeOneChunk(std::int64_t chunkStart, std::int64_t chunkSamples,
                                           std::int64_t warmupSamples, std::int64_t speechEndSamples,
                                           AsrManager &manager, int decoderLayers, std::int64_t maxModelSamples,
                                           const std::optional<Language> &language,
                                           const platform::CancellationToken &cancellation = {}) const;

private:
    // Where decoding stops when the trailing silence is left out: the speech end plus the longest duration
    // the manager's decoder gives a token, at most the total. The last word's tokens then end inside the
    // decoded audio instead of being cut at its edge.
    std::int64_t decodedAudioEnd(const AsrManager &manager) const;
    ASRResult makeResult(AsrManager &manager, const std::vector<ChunkToken> &tokens, Clock::time_point startTime,
                         std::optional<Clock::time_point> readyAt = std::nullopt) const;
    std::vector<ChunkToken> joinChunks(AsrManager &manager, const std::vector<std::vector<ChunkToken>> &chunks,
                                       AsrManager &repairWorker, int decoderLayers,
                                       const std::optional<Language> &language,
                                       const platform::CancellationToken &cancellation) const;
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

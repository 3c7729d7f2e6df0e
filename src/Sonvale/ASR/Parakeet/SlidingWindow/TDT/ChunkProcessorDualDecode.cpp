// The long-audio path that probes three chunk layouts on the first chunks and keeps the best one.
#include "Sonvale/ASR/Parakeet/ASRResult.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessorDecoding.hpp"
#include "platform/core/NumberFormat.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sonvale {

namespace {

// Exactly 187 frames, the length chunkLayout gives without mel context. The warm-up below is 7
// frames.
constexpr std::int64_t dualDecodeChunkSamples = 239360;
constexpr std::int64_t layoutBWarmupSamples = 8960;

struct ProbeStatistics {
    int count = 0;
    float confidenceSum = 0.0f;

    float mean() const {
        // Minus infinity marks a layout without tokens. It does not decide the choice, because an
        // empty A leaves the ratios at 1 and an empty B or C has a ratio of 0; it only shows up in
        // the log line.
        return count > 0 ? confidenceSum / static_cast<float>(count) : -std::numeric_limits<float>::infinity();
    }
};

ProbeStatistics statisticsOf(const std::vector<std::vector<ChunkToken>> &chunks) {
    ProbeStatistics statistics;
    for (const auto &chunk : chunks)
        for (const ChunkToken &token : chunk) {
            // Tokens are pooled over the chunks, so a chunk with many tokens weighs more in the
            // mean than one with few.
            ++statistics.count;
            statistics.confidenceSum += token.confidence;
        }
    return statistics;
}

// Compares chunk i of A with chunk i of C only. An A token counts at most once, so the share of A
// stays at 1 or below, but one C token may confirm several A tokens.
int agreeingTokens(const ChunkProcessor::DualDecodeProbe &probe, int tolerance) {
    int agreeing = 0;
    for (std::size_t i = 0; i < probe.a.size() && i < probe.c.size(); ++i)
        for (const ChunkToken &a : probe.a[i])
            agreeing += std::any_of(probe.c[i].begin(), probe.c[i].end(), [&](const ChunkToken &u) {
                return u.token == a.token && std::abs(a.timestamp - u.timestamp) <= tolerance;
            });
    return agreeing;
}

// Stable, so tokens on the same frame keep the order in which they were decoded or merged.
void stableSortByFrame(std::vector<ChunkToken> &tokens) {
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const ChunkToken &a, const ChunkToken &b) { return a.timestamp < b.timestamp; });
}

} // namespace

ChunkProcessor::DualDecodeDecision ChunkProcessor::arbitrate(const DualDecodeProbe &probe) const {
    const ProbeStatistics a = statisticsOf(probe.a), b = statisticsOf(probe.b), c = statisticsOf(probe.c);
    const float meanA = a.mean(), meanB = b.mean(), meanC = c.mean();
    float ratioB = 1.0f, ratioC = 1.0f, agreement = 1.0f;
    if (a.count > 0) {
        ratioB = static_cast<float>(b.count) / static_cast<float>(a.count);
        ratioC = static_cast<float>(c.count) / static_cast<float>(a.count);
        // Half the overlap, in frames of 0.08 s: an overlap of 2 s is 25 frames, which gives a
        // tolerance of 12.
        const int tolerance = static_cast<int>(static_cast<std::int64_t>(overlapSeconds_ / 0.08) / 2);
        agreement = static_cast<float>(agreeingTokens(probe, tolerance)) / static_cast<float>(a.count);
    }

    char layout = 'A';
    // C must find at least 15% more tokens than A, confirm three quarters of A's tokens and stay
    // within 0.03 of its mean confidence. With 100 tokens in A at 0.90, 120 in C at 0.91 and 80
    // agreeing, the values are 1.2 and 0.8, and C wins. This test comes first, so C is also taken
    // where B would qualify. The branch for a B/A ratio below 0.6 keeps A, so that high confidence
    // on few tokens cannot win for B.
    if (a.count > 0 && ratioC >= 1.15f && agreement >= 0.75f && meanC <= meanA + 0.03f && meanC >= meanA - 0.03f)
        layout = 'C';
    else if (ratioB < 0.6f)
        layout = 'A';
    else if (ratioB <= 0.9f && meanA + 0.001f < meanB)
        layout = 'B';

    using platform::formatNumber;
    std::string line = "[dual-decode probe] A=(n=" + std::to_string(a.count) + ", conf=" + formatNumber(meanA) +
                       ") B=(n=" + std::to_string(b.count) + ", conf=" + formatNumber(meanB) +
                       ") C=(n=" + std::to_string(c.count) + ", conf=" + formatNumber(meanC) +
                       ") B/A=" + formatNumber(ratioB) + " C/A=" + formatNumber(ratioC) +
                       " C-agree=" + formatNumber(agreement) + " -> " + layout;
    return {layout, std::move(line)};
}

std::vector<ChunkToken> ChunkProcessor::decodeOneChunk(std::int64_t chunkStart, std::int64_t chunkSamples,
                                                       std::int64_t warmupSamples, std::int64_t speechEndSamples,
                                                       AsrManager &manager, int decoderLayers,
                                                       std::int64_t maxModelSamples,
                                                       const std::optional<Language> &language,
                                                       const platform::CancellationToken &cancellation) const {
    cancellation.throwIfCancelled();
    const std::int64_t s = chunkStart;
    const std::int64_t speechEnd = std::min(totalSamples_, speechEndSamples);
    std::int64_t warmup = warmupSamples;
    // A chunk that reaches the end of the recording has little speech of its own, so the unused
    // part of its length is filled with earlier audio. With a start of 320000, speech up to 400000
    // and a chunk of 239360, 159360 samples are free, which is 124 whole frames or 158720 samples.
    // The first chunk has nothing to its left and is left out.
    if (s + std::max(chunkSamples - warmup, frameSamples) >= totalSamples_ && s >= 1 && speechEnd - s >= 1) {
        const std::int64_t spare = ((chunkSamples - (speechEnd - s)) / frameSamples) * frameSamples;
        // Limiting the prefix to the whole frames before the start keeps readStart from going
        // below 0. A warm-up passed in by the caller is not limited here, so it must not exceed
        // chunkStart.
        if (spare >= 1)
            warmup = std::max(warmup, std::min(spare, (s / frameSamples) * frameSamples));
    }
    // The prefix counts against the chunk length, so a longer prefix shortens the chunk's own
    // audio, down to one frame. In the example above 80640 samples remain and the end is 400640.
    const std::int64_t nominalEnd = s + std::max(chunkSamples - warmup, frameSamples);
    // The nominal end lies after the start in any case, so this catches starts at or beyond the
    // end of the recording.
    if (s >= std::min(nominalEnd, totalSamples_))
        return {};
    // A chunk that runs to the end of the recording stops at the speech end instead. If the speech
    // ended before this chunk began, the next test returns no tokens.
    const std::int64_t end = nominalEnd < totalSamples_ ? nominalEnd : speechEnd;
    if (s >= end)
        return {};

    const std::int64_t readStart = s - warmup;
    const std::int64_t count = end - readStart;
    std::vector<float> input = readWindow(readStart, count);
    // A new state for each call makes a chunk independent of those decoded before it, which is why
    // probe results can be reused for whichever layout is chosen.
    TdtDecoderState state = TdtDecoderState::make(decoderLayers);
    // Short input is padded with silence up to the model length, while originalLength and the
    // frame count below still describe the real audio. The frame count is rounded up, so a partial
    // last frame counts as a whole one.
    if (count < maxModelSamples)
        input.resize(static_cast<std::size_t>(maxModelSamples), 0.0f);

    AsrManager::PassOptions options;
    options.originalLength = count;
    options.actualAudioFrames = static_cast<int>((count + frameSamples - 1) / frameSamples);
    // A chunk that reaches the end of the decoded audio is a last one, also when its widened nominal end falls
    // short of the recording's: no later chunk decodes its end.
    options.isLastChunk = end >= speechEnd;
    // Frame numbers start at the first sample read, prefix included. In the example above the
    // offset is 161280 / 1280 = 126, while the chunk's own start is passed separately as frame
    // 250.
    options.globalFrameOffset = static_cast<int>((warmup > 0 ? readStart : s) / frameSamples);
    options.language = language;
    if (warmup > 0) {
        options.emitTokensAfterGlobalFrame = static_cast<int>(s / frameSamples);
        options.initialTimeIndexOverride = 0;
    }
    return chunkTokensOf(manager.executeMLInferenceWithTimings(input, state, options, cancellation));
}

ASRResult ChunkProcessor::processWithDualDecodeArbitration(AsrManager &manager,
                                                           const std::vector<AsrManager *> &workers, int decoderLayers,
                                                           std::int64_t maxModelSamples, Clock::time_point startTime,
                                                           const ProgressHandler &progressHandler,
                                                           const std::optional<Language> &language,
                                                           const platform::CancellationToken &cancellation) const {
    const AppLogger probeLogger("ChunkProcessor");
    const std::int64_t c = dualDecodeChunkSamples;
    const std::int64_t stride = strideSamples(c);
    const std::int64_t speechEnd = decodedAudioEnd(manager);
    const std::vector<ChunkStartDecision> layoutA = silenceAlignedChunkStarts(c, stride, false);
    const std::vector<ChunkStartDecision> layoutB = silenceAlignedChunkStarts(c, stride, true);
    const std::vector<ChunkStartDecision> layoutC = regularChunkStarts(stride);
    // The three layouts step through the same nominal starts with the same stride, so they have
    // equal sizes and one index is valid in each of them.
    const std::size_t n = layoutA.size();
    AsrManager &worker = workers.empty() ? manager : *workers.front();

    const auto decode = [&](std::int64_t start, std::int64_t warmup) {
        return decodeOneChunk(start, c, warmup, speechEnd, worker, decoderLayers, maxModelSamples, language,
                              cancellation);
    };
    const auto report = [&](std::size_t done) {
        if (progressHandler)
            progressHandler(std::min(static_cast<double>(done) / static_cast<double>(n), 1.0));
    };
    // The prefix is cut to the audio that exists before the start, which meets the precondition of
    // decodeOneChunk.
    const auto warmupOf = [](const ChunkStartDecision &decision) {
        return decision.useWarmupPrefix ? std::min(decision.start, layoutBWarmupSamples) : std::int64_t{0};
    };

    std::vector<std::vector<ChunkToken>> outputs;
    // Chunk 0 starts at sample 0 without a prefix in every layout, so it is decoded once and kept
    // whatever the probe decides.
    outputs.push_back(decode(layoutA[0].start, 0));
    report(1);

    // Chunk 0 takes no part in the probe: 10 chunks give 3 probe chunks, 3 give 2, and a single
    // chunk gives none.
    const std::size_t probeCount = n > 3 ? 3 : n - 1;
    DualDecodeProbe probe;
    if (probeCount > 0)
        cancellation.throwIfCancelled();
    for (std::size_t i = 1; i <= probeCount; ++i) {
        probe.a.push_back(decode(layoutA[i].start, 0));
        const std::int64_t warmupB = warmupOf(layoutB[i]);
        // Equal start and prefix would mean the same decode again, so A's tokens are copied
        // instead. Without such matches, three probe chunks cost nine decodes.
        probe.b.push_back(warmupB == 0 && layoutB[i].start == layoutA[i].start ? probe.a.back()
                                                                               : decode(layoutB[i].start, warmupB));
        probe.c.push_back(layoutC[i].start == layoutA[i].start ? probe.a.back() : decode(layoutC[i].start, 0));
        if (i < probeCount)
            cancellation.throwIfCancelled();
    }

    const DualDecodeDecision decision = arbitrate(probe);
    probeLogger.debug(decision.probeLine);
    const std::vector<ChunkStartDecision> &chosen = decision.layout == 'B'   ? layoutB
                                                    : decision.layout == 'C' ? layoutC
                                                                             : layoutA;
    // Not const, because the chosen chunks are moved out of the probe. This has to come after
    // arbitrate, which still reads the tokens.
    auto &chosenProbe = decision.layout == 'B' ? probe.b : decision.layout == 'C' ? probe.c : probe.a;
    for (auto &chunk : chosenProbe)
        outputs.push_back(std::move(chunk));
    // Progress stands still during the probe and then jumps over the probed chunks, since it
    // counts finished chunks and not decodes.
    if (probeCount >= 1)
        report(probeCount + 1);

    for (std::size_t j = probeCount + 1; j < n; ++j) {
        cancellation.throwIfCancelled();
        outputs.push_back(decode(chosen[j].start, decision.layout == 'B' ? warmupOf(chosen[j]) : 0));
        report(j + 1);
    }

    std::vector<ChunkToken> tokens;
    // A single chunk has no seam, so it is only sorted. Otherwise the chunks are merged from left
    // to right, each into the result so far.
    if (outputs.size() == 1) {
        tokens = outputs.front();
        stableSortByFrame(tokens);
    } else {
        const Vocabulary vocabulary = manager.vocabulary();
        const std::optional<TokenIdSet> spliceSafe = spliceSafeTokenIds(vocabulary);
        const std::optional<CanonicalIdMap> caseVariants = caseVariantCanonicalIds(vocabulary);
        tokens = outputs.front();
        for (std::size_t i = 1; i < outputs.size(); ++i)
            tokens = mergeChunks(tokens, outputs[i], spliceSafe, caseVariants);
        if (tokens.size() > 1)
            stableSortByFrame(tokens);
        // Runs after the sort because it compares neighbouring words, which must already be in
        // time order.
        tokens = collapseSeamWordDuplicates(tokens, vocabulary);
    }
    return makeResult(manager, tokens, startTime, Clock::now());
}

} // namespace sonvale

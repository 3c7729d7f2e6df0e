/*
 * Builds, copies and checks the settings of the offline diarizer and derives window and step
 * lengths in samples. Constructors and withSpeakers only store values; ranges are tested when
 * validate() is called, which throws at the first setting out of range. The long flat constructor
 * sorts its arguments into groups and delegates to the grouped one. Sample counts are computed
 * from the current fields on each call, so they follow later changes.
 */
#include "Sonvale/Diarizer/Offline/OfflineDiarizerConfig.hpp"

#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "platform/core/NumberFormat.hpp"

#include <cmath>
#include <limits>

namespace sonvale {
namespace {

// Truncates toward zero, saturating at the integer range: a product out of range is a caller error,
// but converting it must not be undefined behaviour.
std::int64_t truncatedSamples(double product) {
    constexpr double limit = 9223372036854775807.0; // rounds to 2^63
    // NaN is handled first because it fails both range tests below and would reach the cast.
    if (std::isnan(product))
        return 0;
    // The test includes equality because the limit is 2^63, one more than the largest 64-bit
    // integer. On the negative side, -2^63 is itself the minimum, so returning it there is exact.
    if (product >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (product <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(product);
}

// Shortens the throws below; it only builds the error, and the caller throws it.
OfflineDiarizationError invalid(std::string message) {
    return OfflineDiarizationError::invalidConfiguration(std::move(message));
}

void validateClustering(const OfflineDiarizerConfig::Clustering &clustering) {
    // The checks in these validators state the accepted range and negate it, because NaN fails
    // every comparison and is thereby refused. Writing threshold <= 0 || threshold > 2 would let
    // NaN through. Here 0 is refused and 2 accepted.
    if (!(clustering.threshold > 0 && clustering.threshold <= 2))
        throw invalid("clustering.threshold must be within (0, 2], got " +
                      platform::formatNumber(clustering.threshold));
    if (!(clustering.warmStartFa > 0 && clustering.warmStartFb > 0))
        throw invalid(
            "clustering warm-start Fa/Fb must be positive (Fa=" + platform::formatNumber(clustering.warmStartFa) +
            ", Fb=" + platform::formatNumber(clustering.warmStartFb) + ")");
}

void validateWindowing(const OfflineDiarizerConfig::Segmentation &segmentation) {
    if (!(segmentation.windowDurationSeconds > 0))
        throw invalid("segmentation.windowDurationSeconds must be positive, got " +
                      platform::formatNumber(segmentation.windowDurationSeconds));
    if (!(segmentation.sampleRate >= 1))
        throw invalid("sampleRate must be positive");
    // A ratio of 1 places windows end to end and smaller ones make them overlap. Zero is refused
    // because windows would not advance, and above 1 audio between windows would be skipped.
    if (!(segmentation.stepRatio > 0 && segmentation.stepRatio <= 1))
        throw invalid("segmentation.stepRatio must be within (0, 1], got " +
                      platform::formatNumber(segmentation.stepRatio));
}

// Accepts 1 to 32 inclusive. Both failures use the invalidBatchSize kind, so callers can tell them
// from the other configuration errors.
void validateBatchSize(std::int64_t batchSize) {
    if (!(batchSize >= 1))
        throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be > 0");
    if (!(batchSize <= 32))
        throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
}

void validateVBx(const OfflineDiarizerConfig::VBx &vbx) {
    // At least one iteration is required, and the tolerance must be above zero, so 0 cannot be
    // used to switch the convergence test off.
    if (!(vbx.maxIterations >= 1))
        throw invalid("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
    if (!(vbx.convergenceTolerance > 0))
        throw invalid("convergenceTolerance must be positive");
}

// Zero is accepted for each of these durations; negative values and NaN are refused.
void validateDurations(const OfflineDiarizerConfig &config) {
    if (!(config.embedding.minSegmentDurationSeconds >= 0))
        throw invalid("embedding.minSegmentDuration must be >= 0");
    if (!(config.postProcessing.minGapDurationSeconds >= 0))
        throw invalid("minGapDuration must be >= 0");
    if (!(config.zeroVoteReembed.minDurationSeconds >= 0))
        throw invalid("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                      platform::formatNumber(config.zeroVoteReembed.minDurationSeconds));
    if (!(config.segmentation.minDurationOn >= 0))
        throw invalid("segmentation.minDurationOn must be >= 0");
    if (!(config.segmentation.minDurationOff >= 0))
        throw invalid("segmentation.minDurationOff must be >= 0");
}

void validateSpeechThresholds(const OfflineDiarizerConfig::Segmentation &segmentation) {
    float onset = segmentation.speechOnsetThreshold;
    float offset = segmentation.speechOffsetThreshold;
    // Onset is checked first because it is the upper bound for offset. With onset 0.5, an offset
    // of 0.4 or 0.5 passes and 0.6 is refused.
    if (!(onset >= 0 && onset <= 1))
        throw invalid("speechOnsetThreshold must be within [0, 1], got " + platform::formatNumber(onset));
    if (!(offset >= 0 && offset <= onset))
        throw invalid("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
                      platform::formatNumber(offset));
}

} // namespace

// Parameters share the members' names; inside the parentheses the name means the parameter. Only
// exportConfig is moved, as it carries the path string.
OfflineDiarizerConfig::OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering,
                                             VBx vbx, PostProcessing postProcessing, ZeroVoteReembed zeroVoteReembed,
                                             Export exportConfig, bool exposeChunkEmbeddings)
    : segmentation(segmentation), embedding(embedding), clustering(clustering), vbx(vbx),
      postProcessing(postProcessing), zeroVoteReembed(zeroVoteReembed), exportConfig(std::move(exportConfig)),
      exposeChunkEmbeddings(exposeChunkEmbeddings) {}

// The groups are filled by position, so the order here must match the field order of each struct;
// swapping two fields of one type would still compile. Settings without a parameter get fixed
// values: no speaker counts, zero-vote re-embedding disabled and chunk embeddings not exposed.
OfflineDiarizerConfig::OfflineDiarizerConfig(double clusteringThreshold, double Fa, double Fb, double windowDuration,
                                             std::int64_t sampleRate, double segmentationStepRatio,
                                             std::int64_t embeddingBatchSize, bool embeddingExcludeOverlap,
                                             EmbeddingSkipStrategy embeddingSkipStrategy, double minSegmentDuration,
                                             double minGapDuration, bool exclusiveSegments, float speechOnsetThreshold,
                                             float speechOffsetThreshold, double segmentationMinDurationOn,
                                             double segmentationMinDurationOff, std::int64_t maxVBxIterations,
                                             double convergenceTolerance,
                                             std::optional<std::string> embeddingExportPath)
    : OfflineDiarizerConfig(
          Segmentation{windowDuration, sampleRate, segmentationMinDurationOn, segmentationMinDurationOff,
                       segmentationStepRatio, speechOnsetThreshold, speechOffsetThreshold},
          Embedding{embeddingBatchSize, embeddingExcludeOverlap, minSegmentDuration, embeddingSkipStrategy},
          Clustering{clusteringThreshold, Fa, Fb, std::nullopt, std::nullopt, std::nullopt, true},
          VBx{maxVBxIterations, convergenceTolerance}, PostProcessing{minGapDuration, exclusiveSegments},
          ZeroVoteReembed::disabled(), Export{std::move(embeddingExportPath)}, false) {}

OfflineDiarizerConfig OfflineDiarizerConfig::defaultConfig() {
    return {Segmentation::community(),   Embedding::community(),      Clustering::community(), VBx::community(),
            PostProcessing::community(), ZeroVoteReembed::disabled(), Export::none(),          false};
}

std::int64_t OfflineDiarizerConfig::samplesPerWindow() const noexcept {
    // A window of 10 s at 16000 samples per second gives 160000. A fraction of a sample is
    // dropped.
    return truncatedSamples(segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate));
}

std::int64_t OfflineDiarizerConfig::samplesPerStep() const noexcept {
    // Based on the already truncated window: ratio 0.25 of 160000 samples gives 40000. A tiny
    // window can truncate to 0, as 0.1 of 5 samples does, and is raised to 1 so that stepping
    // always advances.
    std::int64_t step = truncatedSamples(segmentation.stepRatio * static_cast<double>(samplesPerWindow()));
    return step < 1 ? 1 : step;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<std::int64_t> min,
                                                          std::optional<std::int64_t> max) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.minSpeakers = min;
    copy.clustering.maxSpeakers = max;
    // Clears an earlier exact count so that it cannot compete with the range. Both bounds are
    // replaced as well, so passing an empty one removes the previous bound.
    copy.clustering.numSpeakers = std::nullopt;
    return copy;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::int64_t exactly) const {
    OfflineDiarizerConfig copy = *this;
    // The reverse of the range form: both bounds are dropped so that only the exact count remains.
    // The original object is left unchanged.
    copy.clustering.minSpeakers = std::nullopt;
    copy.clustering.maxSpeakers = std::nullopt;
    copy.clustering.numSpeakers = exactly;
    return copy;
}

void OfflineDiarizerConfig::validate() const {
    // The order decides which error is reported when several settings are wrong, since the first
    // failing check throws and the rest are not run.
    validateClustering(clustering);
    validateWindowing(segmentation);
    validateBatchSize(embedding.batchSize);
    validateVBx(vbx);
    validateDurations(*this);
    validateSpeechThresholds(segmentation);
}

} // namespace sonvale

/*
 * Covers the offline diarizer's configuration and the error type it reports. The tests read the
 * presets, write the nested settings through the flat constructor and setters, and check the
 * values derived from them. Validation is tested by applying one change to a valid default and
 * comparing the resulting error with the expected kind and message. The order of the rules
 * matters, because validate() reports only the first one broken. The last test checks how error
 * descriptions are put together.
 */
#include "Sonvale/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

using sonvale::EmbeddingSkipStrategy;
using sonvale::OfflineDiarizationError;
using sonvale::OfflineDiarizerConfig;
using Kind = OfflineDiarizationError::Kind;

namespace {
namespace offline_diarizer_config_test {

// NaN makes any ordered comparison false, so a rule written as "reject if value <= 0" would let it
// through. The NaN rows in the rule table guard against this.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();

// The error validate() throws, or none when the configuration passes.
std::optional<OfflineDiarizationError> validationError(const OfflineDiarizerConfig &config) {
    // Catches only the project's own error type. Another exception would escape and make the test
    // fail instead of passing for a validation result.
    try {
        config.validate();
    } catch (const OfflineDiarizationError &error) {
        return error;
    }
    return std::nullopt;
}

// Starts from the default, which passes validation, so an error can only come from the change.
// Does not validate by itself, which lets tests build configurations that would be refused.
OfflineDiarizerConfig changed(const std::function<void(OfflineDiarizerConfig &)> &change) {
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
    change(config);
    return config;
}

TEST(OfflineDiarizerConfig, DefaultCombinesTheStagePresets) {
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
    EXPECT_DOUBLE_EQ(config.segmentation.windowDurationSeconds, 10.0);
    EXPECT_EQ(config.segmentation.sampleRate, 16000);
    EXPECT_DOUBLE_EQ(config.segmentation.stepRatio, 0.2);
    EXPECT_FLOAT_EQ(config.segmentation.speechOnsetThreshold, 0.5F);
    EXPECT_EQ(config.embedding.batchSize, 32);
    EXPECT_TRUE(config.embedding.excludeOverlap);
    EXPECT_DOUBLE_EQ(config.embedding.minSegmentDurationSeconds, 1.0);
    EXPECT_EQ(config.embedding.skipStrategy.kind, EmbeddingSkipStrategy::Kind::none);
    EXPECT_DOUBLE_EQ(config.clustering.threshold, 0.6);
    EXPECT_DOUBLE_EQ(config.clustering.warmStartFa, 0.07);
    EXPECT_DOUBLE_EQ(config.clustering.warmStartFb, 0.8);
    EXPECT_FALSE(config.clustering.numSpeakers.has_value());
    EXPECT_TRUE(config.clustering.constrainedAssignment);
    EXPECT_EQ(config.vbx.maxIterations, 20);
    EXPECT_DOUBLE_EQ(config.vbx.convergenceTolerance, 1e-4);
    EXPECT_DOUBLE_EQ(config.postProcessing.minGapDurationSeconds, 0.1);
    EXPECT_TRUE(config.postProcessing.exclusiveSegments);
    EXPECT_FALSE(config.zeroVoteReembed.enabled);
    EXPECT_DOUBLE_EQ(config.zeroVoteReembed.minDurationSeconds, 0.4);
    EXPECT_FALSE(config.exportConfig.embeddingsPath.has_value());
    EXPECT_FALSE(config.exposeChunkEmbeddings);
    // 10 s at 16000 samples per second give 160000 samples, and a step ratio of 0.2 moves the
    // window by 32000.
    EXPECT_EQ(config.samplesPerWindow(), 160000);
    EXPECT_EQ(config.samplesPerStep(), 32000);
    // The rule table below depends on this: if the default broke a rule, its error could hide the
    // one under test.
    EXPECT_FALSE(validationError(config).has_value());
}

TEST(OfflineDiarizerConfig, FlatInitializerFillsTheNestedFieldsAndTheFixedOnes) {
    // The arguments are matched by position alone. Neighbouring numbers of the same kind differ,
    // such as 0.2 and 0.9 for Fa and Fb, or 0.7 and 0.4 for onset and offset, so swapped
    // parameters would be noticed.
    OfflineDiarizerConfig config(1.5, 0.2, 0.9, 5.0, 8000, 0.5, 16, false, EmbeddingSkipStrategy::maskSimilarity(0.9F),
                                 0.75, 0.3, false, 0.7F, 0.4F, 0.05, 0.06, 12, 1e-3, "/tmp/embeddings.json");
    EXPECT_DOUBLE_EQ(config.clustering.threshold, 1.5);
    EXPECT_DOUBLE_EQ(config.clustering.warmStartFa, 0.2);
    EXPECT_DOUBLE_EQ(config.clustering.warmStartFb, 0.9);
    EXPECT_DOUBLE_EQ(config.segmentation.windowDurationSeconds, 5.0);
    EXPECT_EQ(config.segmentation.sampleRate, 8000);
    EXPECT_DOUBLE_EQ(config.segmentation.stepRatio, 0.5);
    EXPECT_EQ(config.embedding.batchSize, 16);
    EXPECT_FALSE(config.embedding.excludeOverlap);
    EXPECT_EQ(config.embedding.skipStrategy.kind, EmbeddingSkipStrategy::Kind::maskSimilarity);
    EXPECT_FLOAT_EQ(config.embedding.skipStrategy.threshold, 0.9F);
    EXPECT_DOUBLE_EQ(config.embedding.minSegmentDurationSeconds, 0.75);
    EXPECT_DOUBLE_EQ(config.postProcessing.minGapDurationSeconds, 0.3);
    EXPECT_FALSE(config.postProcessing.exclusiveSegments);
    EXPECT_FLOAT_EQ(config.segmentation.speechOnsetThreshold, 0.7F);
    EXPECT_FLOAT_EQ(config.segmentation.speechOffsetThreshold, 0.4F);
    EXPECT_DOUBLE_EQ(config.segmentation.minDurationOn, 0.05);
    EXPECT_DOUBLE_EQ(config.segmentation.minDurationOff, 0.06);
    EXPECT_EQ(config.vbx.maxIterations, 12);
    EXPECT_DOUBLE_EQ(config.vbx.convergenceTolerance, 1e-3);
    EXPECT_EQ(config.exportConfig.embeddingsPath, "/tmp/embeddings.json");
    // The flat constructor has no parameter for the settings from here on. They must come out with
    // fixed values: no speaker constraints, constrained assignment on, re-embedding off with a 0.4
    // s minimum, and chunk embeddings not exposed.
    EXPECT_FALSE(config.clustering.minSpeakers || config.clustering.maxSpeakers || config.clustering.numSpeakers);
    EXPECT_TRUE(config.clustering.constrainedAssignment);
    EXPECT_FALSE(config.zeroVoteReembed.enabled);
    EXPECT_DOUBLE_EQ(config.zeroVoteReembed.minDurationSeconds, 0.4);
    EXPECT_FALSE(config.exposeChunkEmbeddings);
}

TEST(OfflineDiarizerConfig, FlatPropertiesWriteTheNestedFields) {
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
    // Where the default test pins a value, the one set here differs from it, so a setter that
    // changed nothing would be noticed. Nothing validates the combination.
    config.setClusteringThreshold(0.9);
    config.setFa(0.1);
    config.setFb(0.2);
    config.setWindowDuration(8);
    config.setSampleRate(22050);
    config.setSegmentationStepRatio(0.25);
    config.setSegmentationMinDurationOn(0.01);
    config.setSegmentationMinDurationOff(0.02);
    config.setSpeechOnsetThreshold(0.6F);
    config.setSpeechOffsetThreshold(0.3F);
    config.setEmbeddingBatchSize(4);
    config.setEmbeddingExcludeOverlap(false);
    config.setEmbeddingSkipStrategy(EmbeddingSkipStrategy::maskSimilarity(0.5F));
    config.setMinSegmentDuration(0.5);
    config.setMaxVBxIterations(3);
    config.setConvergenceTolerance(0.5);
    config.setMinGapDuration(0.7);
    config.setExclusiveSegments(false);
    config.setEmbeddingExportPath("out.json");
    EXPECT_DOUBLE_EQ(config.clustering.threshold, 0.9);
    // Read through both the getter and the nested field, to show that they share one value and not
    // two copies that could drift apart.
    EXPECT_DOUBLE_EQ(config.Fa(), 0.1);
    EXPECT_DOUBLE_EQ(config.clustering.warmStartFa, 0.1);
    EXPECT_DOUBLE_EQ(config.clustering.warmStartFb, 0.2);
    EXPECT_DOUBLE_EQ(config.segmentation.windowDurationSeconds, 8);
    EXPECT_EQ(config.segmentation.sampleRate, 22050);
    EXPECT_DOUBLE_EQ(config.segmentation.stepRatio, 0.25);
    EXPECT_DOUBLE_EQ(config.segmentation.minDurationOn, 0.01);
    EXPECT_DOUBLE_EQ(config.segmentation.minDurationOff, 0.02);
    EXPECT_FLOAT_EQ(config.segmentation.speechOnsetThreshold, 0.6F);
    EXPECT_FLOAT_EQ(config.segmentation.speechOffsetThreshold, 0.3F);
    EXPECT_EQ(config.embedding.batchSize, 4);
    EXPECT_FALSE(config.embedding.excludeOverlap);
    EXPECT_FLOAT_EQ(config.embedding.skipStrategy.threshold, 0.5F);
    EXPECT_DOUBLE_EQ(config.embedding.minSegmentDurationSeconds, 0.5);
    EXPECT_EQ(config.vbx.maxIterations, 3);
    EXPECT_DOUBLE_EQ(config.vbx.convergenceTolerance, 0.5);
    EXPECT_DOUBLE_EQ(config.postProcessing.minGapDurationSeconds, 0.7);
    EXPECT_FALSE(config.postProcessing.exclusiveSegments);
    EXPECT_EQ(config.exportConfig.embeddingsPath, "out.json");
}

TEST(OfflineDiarizerConfig, SamplesPerStepIsTruncatedButNeverBelowOne) {
    struct Case {
        double window;
        std::int64_t rate;
        double ratio;
        std::int64_t perWindow, perStep;
    };
    // Fractions are cut off: 2.5 s at 3 samples per second is 7.5 and becomes 7, and its step of
    // 0.9 becomes 6. A window of 1 sample with ratio 0.1 would give a step of 0, which is raised
    // to 1; otherwise the window would never advance.
    for (auto c : {Case{10.0, 16000, 0.2, 160000, 32000},
                   {1.0, 16000, 1.0, 16000, 16000},
                   {0.0015, 1000, 0.5, 1, 1},
                   {0.001, 1000, 0.1, 1, 1},
                   {2.5, 3, 0.9, 7, 6}}) {
        OfflineDiarizerConfig config = changed([&](auto &x) {
            x.segmentation.windowDurationSeconds = c.window;
            x.segmentation.sampleRate = c.rate;
            x.segmentation.stepRatio = c.ratio;
        });
        EXPECT_EQ(config.samplesPerWindow(), c.perWindow) << c.window << " " << c.rate;
        EXPECT_EQ(config.samplesPerStep(), c.perStep) << c.window << " " << c.ratio;
    }
}

TEST(OfflineDiarizerConfig, WithSpeakersCopiesWithOneKindOfConstraint) {
    // Two arguments set bounds, one argument sets an exact count. Each call returns a new
    // configuration and clears the other kind of constraint, so bounds and an exact count are
    // never both set after it.
    OfflineDiarizerConfig bounded = OfflineDiarizerConfig::defaultConfig().withSpeakers(1, 4);
    OfflineDiarizerConfig exact = bounded.withSpeakers(3);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    EXPECT_FALSE(exact.clustering.minSpeakers || exact.clustering.maxSpeakers);
    // Checked after the second call, to show that withSpeakers(3) left its source untouched.
    EXPECT_EQ(bounded.clustering.minSpeakers, 1);
    EXPECT_EQ(bounded.clustering.maxSpeakers, 4);
    EXPECT_FALSE(bounded.clustering.numSpeakers.has_value());

    // The explicit nullopt selects the two-argument form with an open maximum. Without it, 2 would
    // be taken as the exact count.
    OfflineDiarizerConfig loose = exact.withSpeakers(2, std::nullopt);
    EXPECT_EQ(loose.clustering.minSpeakers, 2);
    EXPECT_FALSE(loose.clustering.maxSpeakers || loose.clustering.numSpeakers);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
}

// One row of the validation table: a change to the default and the result it should have. The kind
// is compared only when a message is given, so in passing rows it is a filler.
struct Rule {
    const char *name;
    std::function<void(OfflineDiarizerConfig &)> change;
    Kind kind;
    std::string message; // empty: the configuration passes
};

TEST(OfflineDiarizerConfig, ValidateNamesTheBrokenRule) {
    const Kind bad = Kind::invalidConfiguration;
    // Messages are matched in full, including number formatting: 0 prints as 0.0, -1e-5 as -1e-05,
    // and the float 1.1F as 1.1 without extra digits. Rows on a limit show which ends are allowed:
    // a threshold of 2 and a step ratio of 1 pass, while 0 fails for both. NaN is refused in each
    // numeric rule where a row tries it. The Fa/Fb rule prints both values, so the untouched one
    // appears with its default.
    const Rule rules[] = {
        {"threshold at the upper bound", [](auto &c) { c.clustering.threshold = 2.0; }, bad, ""},
        {"threshold above 2", [](auto &c) { c.clustering.threshold = 2.5; }, bad,
         "clustering.threshold must be within (0, 2], got 2.5"},
        {"threshold 0", [](auto &c) { c.clustering.threshold = 0; }, bad,
         "clustering.threshold must be within (0, 2], got 0.0"},
        {"threshold NaN", [](auto &c) { c.clustering.threshold = nan; }, bad,
         "clustering.threshold must be within (0, 2], got nan"},
        {"Fb 0", [](auto &c) { c.clustering.warmStartFb = 0; }, bad,
         "clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=0.0)"},
        {"Fa NaN", [](auto &c) { c.clustering.warmStartFa = nan; }, bad,
         "clustering warm-start Fa/Fb must be positive (Fa=nan, Fb=0.8)"},
        {"negative window", [](auto &c) { c.segmentation.windowDurationSeconds = -1.5; }, bad,
         "segmentation.windowDurationSeconds must be positive, got -1.5"},
        {"sample rate 0", [](auto &c) { c.segmentation.sampleRate = 0; }, bad, "sampleRate must be positive"},
        {"step ratio 1", [](auto &c) { c.segmentation.stepRatio = 1.0; }, bad, ""},
        {"step ratio 0", [](auto &c) { c.segmentation.stepRatio = 0; }, bad,
         "segmentation.stepRatio must be within (0, 1], got 0.0"},
        {"step ratio NaN", [](auto &c) { c.segmentation.stepRatio = nan; }, bad,
         "segmentation.stepRatio must be within (0, 1], got nan"},
        {"batch 0", [](auto &c) { c.embedding.batchSize = 0; }, Kind::invalidBatchSize,
         "embeddingBatchSize must be > 0"},
        {"batch 33", [](auto &c) { c.embedding.batchSize = 33; }, Kind::invalidBatchSize,
         "embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {"no VBx iterations", [](auto &c) { c.vbx.maxIterations = -2; }, bad, "maxVBxIterations must be > 0, got -2"},
        {"tolerance NaN", [](auto &c) { c.vbx.convergenceTolerance = nan; }, bad,
         "convergenceTolerance must be positive"},
        {"negative min segment", [](auto &c) { c.embedding.minSegmentDurationSeconds = -0.1; }, bad,
         "embedding.minSegmentDuration must be >= 0"},
        {"negative gap", [](auto &c) { c.postProcessing.minGapDurationSeconds = nan; }, bad,
         "minGapDuration must be >= 0"},
        {"negative re-embed run", [](auto &c) { c.zeroVoteReembed.minDurationSeconds = -1e-5; }, bad,
         "zeroVoteReembed.minDurationSeconds must be >= 0, got -1e-05"},
        {"negative min on", [](auto &c) { c.segmentation.minDurationOn = -1; }, bad,
         "segmentation.minDurationOn must be >= 0"},
        {"negative min off", [](auto &c) { c.segmentation.minDurationOff = -1; }, bad,
         "segmentation.minDurationOff must be >= 0"},
        {"onset above 1", [](auto &c) { c.segmentation.speechOnsetThreshold = 1.1F; }, bad,
         "speechOnsetThreshold must be within [0, 1], got 1.1"},
        {"onset NaN", [](auto &c) { c.segmentation.speechOnsetThreshold = nanF; }, bad,
         "speechOnsetThreshold must be within [0, 1], got nan"},
        {"offset equal to onset", [](auto &c) { c.segmentation.speechOffsetThreshold = 0.5F; }, bad, ""},
        {"offset above onset", [](auto &c) { c.segmentation.speechOffsetThreshold = 0.6F; }, bad,
         "speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
        {"negative offset", [](auto &c) { c.segmentation.speechOffsetThreshold = -0.25F; }, bad,
         "speechOffsetThreshold must be within [0, speechOnsetThreshold], got -0.25"},
        {"unchecked settings",
         [](auto &c) {
             // validate() has no rule for these four settings, so even a negative speaker count, a
             // NaN similarity threshold and an empty path pass. The row would fail if a rule for
             // one of them were added.
             c.clustering.numSpeakers = -3;
             c.clustering.constrainedAssignment = false;
             c.embedding.skipStrategy = EmbeddingSkipStrategy::maskSimilarity(nanF);
             c.exportConfig.embeddingsPath = "";
         },
         bad, ""},
        // The first rule in the order wins.
        {"threshold and batch size",
         [](auto &c) {
             // Both settings break a rule. The threshold is checked first, so the error has the
             // configuration kind and not the batch size kind.
             c.clustering.threshold = 3;
             c.embedding.batchSize = 0;
         },
         bad, "clustering.threshold must be within (0, 2], got 3.0"},
        {"batch size and tolerance",
         [](auto &c) {
             // The tolerance is set first here, yet the batch size is reported: the order of the
             // checks decides, not the order of the changes.
             c.vbx.convergenceTolerance = 0;
             c.embedding.batchSize = 64;
         },
         Kind::invalidBatchSize, "embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {"offset and min on",
         [](auto &c) {
             // The offset of 0.9 exceeds the default onset of 0.5, but the minimum duration is
             // checked earlier and wins. The speech thresholds therefore come after the duration
             // rules.
             c.segmentation.speechOffsetThreshold = 0.9F;
             c.segmentation.minDurationOn = -1;
         },
         bad, "segmentation.minDurationOn must be >= 0"},
    };
    for (const auto &rule : rules) {
        auto error = validationError(changed(rule.change));
        if (rule.message.empty()) {
            // The streamed text is evaluated only when the expectation fails, and then error holds
            // a value. That is why dereferencing it here does not touch an empty optional in the
            // passing case.
            EXPECT_FALSE(error.has_value()) << rule.name << ": " << error->what();
            continue;
        }
        // Fatal, because the next lines dereference the error. A failure here ends the whole
        // table, so later rows go unchecked.
        ASSERT_TRUE(error.has_value()) << rule.name;
        EXPECT_EQ(error->kind(), rule.kind) << rule.name;
        // message() carries the bare rule text; the prefix for the kind appears only in what().
        EXPECT_EQ(error->message(), rule.message) << rule.name;
    }
}

TEST(OfflineDiarizationError, DescriptionsPrefixTheMessage) {
    struct Case {
        OfflineDiarizationError error;
        const char *description;
    };
    // Each row pairs a factory function with its full description. The prefix depends on the kind,
    // so "y" from processingFailed becomes "Processing failed: y". noSpeechDetected takes no text
    // and has a fixed sentence instead.
    const Case cases[] = {
        {OfflineDiarizationError::modelNotLoaded("segmentation"), "Model not loaded: segmentation"},
        {OfflineDiarizationError::invalidConfiguration("x"), "Invalid configuration: x"},
        {OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits"),
         "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {OfflineDiarizationError::processingFailed("y"), "Processing failed: y"},
        {OfflineDiarizationError::exportFailed("z"), "Failed to export data: z"},
        {OfflineDiarizationError::noSpeechDetected(), "No speech detected in audio"},
    };
    for (const auto &c : cases) {
        // Compares the characters; comparing the two C strings with EXPECT_EQ would compare their
        // addresses.
        EXPECT_STREQ(c.error.what(), c.description);
        EXPECT_EQ(c.error.domain(), OfflineDiarizationError::errorDomain);
        // The code is the numeric value of the kind, so reordering the enumerators would change
        // the codes that callers see.
        EXPECT_EQ(c.error.code(), static_cast<int>(c.error.kind()));
    }
}

} // namespace offline_diarizer_config_test
} // namespace

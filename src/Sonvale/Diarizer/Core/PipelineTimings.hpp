#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace sonvale {

// Wall-clock seconds spent in each stage of one diarization run. The two totals are fixed when the
// value is built; a decoded value keeps the totals it was stored with.
class PipelineTimings {
public:
    PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                    double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds);

    double modelCompilationSeconds() const noexcept { return modelCompilationSeconds_; }
    double audioLoadingSeconds() const noexcept { return audioLoadingSeconds_; }
    double segmentationSeconds() const noexcept { return segmentationSeconds_; }
    double embeddingExtractionSeconds() const noexcept { return embeddingExtractionSeconds_; }
    double speakerClusteringSeconds() const noexcept { return speakerClusteringSeconds_; }
    double postProcessingSeconds() const noexcept { return postProcessingSeconds_; }
    // Segmentation + embedding extraction + speaker clustering.
    double totalInferenceSeconds() const noexcept { return totalInferenceSeconds_; }
    // All six stages.
    double totalProcessingSeconds() const noexcept { return totalProcessingSeconds_; }

    // Each stage's share of the total in percent, keyed by stage name ("Model Compilation", ...);
    // empty unless the total is positive.
    std::map<std::string, double> stagePercentages() const;
    // The stage with the most seconds; ties go to the earlier stage.
    std::string bottleneckStage() const;

private:
    friend struct nlohmann::adl_serializer<PipelineTimings>;
    struct StoredTotals {
        double inference;
        double processing;
    };
    PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                    double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds,
                    StoredTotals totals);

    double modelCompilationSeconds_;
    double audioLoadingSeconds_;
    double segmentationSeconds_;
    double embeddingExtractionSeconds_;
    double speakerClusteringSeconds_;
    double postProcessingSeconds_;
    double totalInferenceSeconds_;
    double totalProcessingSeconds_;
};

} // namespace sonvale

// Keyed JSON form: one number per field under the field's name, in declaration order when written
// to an ordered_json. Decoding needs every key with a number and fails with the JSON library's error.
template <> struct nlohmann::adl_serializer<sonvale::PipelineTimings> {
    static void to_json(nlohmann::json &json, const sonvale::PipelineTimings &timings);
    static void to_json(nlohmann::ordered_json &json, const sonvale::PipelineTimings &timings);
    static sonvale::PipelineTimings from_json(const nlohmann::json &json);
    static sonvale::PipelineTimings from_json(const nlohmann::ordered_json &json);
};

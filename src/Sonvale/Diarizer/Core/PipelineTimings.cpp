/*
 * Holds the arithmetic and JSON form of one run's stage timings. The public constructor derives
 * both totals and delegates to the private one, while decoding calls the private one directly with
 * the totals it read. One table of stage names and values feeds both stagePercentages() and
 * bottleneckStage(), so their names agree. Plain and ordered JSON share the same templates for
 * writing and reading, which keeps the two forms alike.
 */
#include "Sonvale/Diarizer/Core/PipelineTimings.hpp"

#include "Sonvale/Shared/KeyedJson.hpp"

#include <array>
#include <utility>

namespace sonvale {
namespace {

// The stages in the order of the fields; the order decides ties in bottleneckStage().
std::array<std::pair<const char *, double>, 6> stages(const PipelineTimings &timings) {
    // These texts are the keys of stagePercentages() and the results of bottleneckStage(), so
    // rewording one changes what callers have to look up.
    return {{{"Model Compilation", timings.modelCompilationSeconds()},
             {"Audio Loading", timings.audioLoadingSeconds()},
             {"Segmentation", timings.segmentationSeconds()},
             {"Embedding Extraction", timings.embeddingExtractionSeconds()},
             {"Speaker Clustering", timings.speakerClusteringSeconds()},
             {"Post Processing", timings.postProcessingSeconds()}}};
}

template <typename Json> void encode(Json &json, const PipelineTimings &timings) {
    // Drops whatever the target held before; keyed access on an existing array or string would
    // throw.
    json = Json::object();
    json["modelCompilationSeconds"] = timings.modelCompilationSeconds();
    json["audioLoadingSeconds"] = timings.audioLoadingSeconds();
    json["segmentationSeconds"] = timings.segmentationSeconds();
    json["embeddingExtractionSeconds"] = timings.embeddingExtractionSeconds();
    json["speakerClusteringSeconds"] = timings.speakerClusteringSeconds();
    json["postProcessingSeconds"] = timings.postProcessingSeconds();
    // The totals are written as held, not summed again, because decoding reads them back instead
    // of deriving them.
    json["totalInferenceSeconds"] = timings.totalInferenceSeconds();
    json["totalProcessingSeconds"] = timings.totalProcessingSeconds();
}

} // namespace

// Stages of 2, 1, 3, 4, 1 and 1 seconds give 3 + 4 + 1 = 8 for inference and 12 for processing;
// compilation, audio loading and post-processing count only towards the latter.
PipelineTimings::PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                                 double embeddingExtractionSeconds, double speakerClusteringSeconds,
                                 double postProcessingSeconds)
    : PipelineTimings(modelCompilationSeconds, audioLoadingSeconds, segmentationSeconds, embeddingExtractionSeconds,
                      speakerClusteringSeconds, postProcessingSeconds,
                      StoredTotals{segmentationSeconds + embeddingExtractionSeconds + speakerClusteringSeconds,
                                   modelCompilationSeconds + audioLoadingSeconds + segmentationSeconds +
                                       embeddingExtractionSeconds + speakerClusteringSeconds + postProcessingSeconds}) {
}

// Takes the totals on trust: nothing here requires them to equal the sums of the stages.
PipelineTimings::PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                                 double embeddingExtractionSeconds, double speakerClusteringSeconds,
                                 double postProcessingSeconds, StoredTotals totals)
    : modelCompilationSeconds_(modelCompilationSeconds), audioLoadingSeconds_(audioLoadingSeconds),
      segmentationSeconds_(segmentationSeconds), embeddingExtractionSeconds_(embeddingExtractionSeconds),
      speakerClusteringSeconds_(speakerClusteringSeconds), postProcessingSeconds_(postProcessingSeconds),
      totalInferenceSeconds_(totals.inference), totalProcessingSeconds_(totals.processing) {}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> percentages;
    // Written as a negation so that a NaN total also gives an empty map; "<= 0" would let it
    // through to the division.
    if (!(totalProcessingSeconds_ > 0))
        return percentages;
    // With 3 seconds of segmentation in a total of 12 the share is 25. The shares add up to about
    // 100 only if the total matches the stages, which a decoded value need not satisfy.
    for (const auto &[name, seconds] : stages(*this))
        percentages[name] = seconds / totalProcessingSeconds_ * 100;
    return percentages;
}

std::string PipelineTimings::bottleneckStage() const {
    auto all = stages(*this);
    auto bottleneck = all.front();
    // The strict comparison keeps the earlier stage on a tie, so a run with all stages at zero
    // reports "Model Compilation".
    for (const auto &stage : all)
        if (stage.second > bottleneck.second)
            bottleneck = stage;
    return bottleneck.first;
}

} // namespace sonvale

namespace {

// Every field in declaration order, the stored totals included.
template <typename Json> std::array<double, 8> decodedFields(const Json &json) {
    using sonvale::keyed_json::number;
    // Both from_json() overloads pick these values by position, so the order here must stay in
    // step with their indices: 0 to 5 are the stages, 6 and 7 the totals.
    return {number(json, "modelCompilationSeconds"),  number(json, "audioLoadingSeconds"),
            number(json, "segmentationSeconds"),      number(json, "embeddingExtractionSeconds"),
            number(json, "speakerClusteringSeconds"), number(json, "postProcessingSeconds"),
            number(json, "totalInferenceSeconds"),    number(json, "totalProcessingSeconds")};
}

} // namespace

void nlohmann::adl_serializer<sonvale::PipelineTimings>::to_json(nlohmann::json &json,
                                                                 const sonvale::PipelineTimings &timings) {
    sonvale::encode(json, timings);
}

void nlohmann::adl_serializer<sonvale::PipelineTimings>::to_json(nlohmann::ordered_json &json,
                                                                 const sonvale::PipelineTimings &timings) {
    sonvale::encode(json, timings);
}

sonvale::PipelineTimings nlohmann::adl_serializer<sonvale::PipelineTimings>::from_json(const nlohmann::json &json) {
    auto f = decodedFields(json);
    // Passing StoredTotals selects the private constructor, open to this serializer through the
    // friend declaration; the six-argument one would replace the stored totals with fresh sums.
    return {f[0], f[1], f[2], f[3], f[4], f[5], sonvale::PipelineTimings::StoredTotals{f[6], f[7]}};
}

sonvale::PipelineTimings
nlohmann::adl_serializer<sonvale::PipelineTimings>::from_json(const nlohmann::ordered_json &json) {
    auto f = decodedFields(json);
    return {f[0], f[1], f[2], f[3], f[4], f[5], sonvale::PipelineTimings::StoredTotals{f[6], f[7]}};
}

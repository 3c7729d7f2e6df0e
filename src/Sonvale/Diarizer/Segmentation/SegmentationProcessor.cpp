/*
 * Turns a chunk of audio into per-frame on/off activity for three local speakers. getSegments
 * copies the samples into a fixed-size input array, runs the model, checks and slices its flat
 * scores into rows, and hands them to powersetConversion, which replaces each row by the speakers
 * of its best class. The conversion is static and uses no processor state, so it also works on
 * scores from elsewhere. A missing output or an unexpected shape ends in a processingFailed error.
 */
#include "Sonvale/Diarizer/Segmentation/SegmentationProcessor.hpp"

#include "Sonvale/Shared/DiarizerError.hpp"
#include "Sonvale/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace sonvale {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Which local speakers talk in each powerset class: none, each alone, then each pair.
constexpr std::array<std::array<bool, 3>, SegmentationProcessor::classCount> powersetSpeakers{{
    {false, false, false},
    {true, false, false},
    {false, true, false},
    {false, false, true},
    {true, true, false},
    {true, false, true},
    {false, true, true},
}};

// max_element returns the first of equal maxima, which gives the lowest index on a tie. An empty
// row has no maximum to point at, so it falls back to class 0, the one without speakers.
std::size_t bestClass(const std::vector<float> &scores) {
    if (scores.empty())
        return 0;
    return static_cast<std::size_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
}

// `powersetClass` must be below 7, as it indexes the table unchecked; powersetConversion tests it
// first. Class 4, for example, gives {1, 1, 0}.
std::vector<float> speakerActivity(std::size_t powersetClass) {
    std::vector<float> activity(SegmentationProcessor::speakerCount, 0.0F);
    for (std::size_t speaker = 0; speaker < activity.size(); ++speaker)
        activity[speaker] = powersetSpeakers[powersetClass][speaker] ? 1.0F : 0.0F;
    return activity;
}

// The model's [1, frames, 7] class scores as one batch element of frame rows.
SegmentationFrames scoreRows(const MLMultiArray &output) {
    const auto &shape = output.shape();
    // The slicing below relies on one batch and seven scores per frame, so any other layout is
    // refused before the values are read.
    if (shape.size() != 3 || shape[0] != 1 || shape[2] != SegmentationProcessor::classCount)
        throw DiarizerError::processingFailed("Segmentation output has shape " + output.description() +
                                              "; expected [1, frames, 7]");
    const std::vector<float> values = output.toFloats();
    const auto classes = static_cast<std::size_t>(shape[2]);
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(shape[1]));
    for (std::size_t frame = 0; frame < rows.size(); ++frame) {
        // Frame 2 takes values 14 to 20: it starts at 2 * 7 and stops before 21.
        const auto first = values.begin() + static_cast<std::ptrdiff_t>(frame * classes);
        rows[frame].assign(first, first + static_cast<std::ptrdiff_t>(classes));
    }
    return {std::move(rows)};
}

} // namespace

SegmentationProcessor::SegmentationProcessor() : logger_("Segmentation") {}

ChunkSegmentation SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                     const platform::ml::Model &segmentationModel,
                                                     std::int64_t chunkSize) const {
    MLMultiArray audio = memoryOptimizer_.createAlignedArray({1, 1, chunkSize}, MLMultiArrayDataType::float32);
    // The chunk size is raised to at least zero before the cast, since a negative value would wrap
    // to a huge size_t. Taking the smaller length also keeps first() within the span: 100,000
    // samples with a chunk size of 160,000 copy 100,000.
    const std::size_t copied = std::min(audioChunk.size(), static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 0)));
    memoryOptimizer_.optimizedCopy(audioChunk.first(copied), audio, 0, true);

    ZeroCopyDiarizerFeatureProvider input({{"audio", audio}});
    std::unique_ptr<platform::ml::MLFeatureProvider> output = segmentationModel.prediction(input);
    std::optional<MLMultiArray> scores = output->multiArray("segments");
    if (!scores)
        throw DiarizerError::processingFailed("Missing segments output from segmentation model");
    // Braced initializers are evaluated left to right, so the scores are converted before
    // ownership of the model output moves into the result.
    return {powersetConversion(scoreRows(*scores)), std::move(output)};
}

SegmentationFrames SegmentationProcessor::powersetConversion(const SegmentationFrames &scores) {
    SegmentationFrames hard;
    hard.reserve(scores.size());
    for (const auto &batch : scores) {
        std::vector<std::vector<float>> frames;
        frames.reserve(batch.size());
        for (const auto &frameScores : batch) {
            const std::size_t best = bestClass(frameScores);
            // The test is on the winning index, not on the row length: nine scores with the
            // maximum at index 8 throw, while a maximum at index 2 still maps to a table row.
            if (best >= powersetSpeakers.size())
                throw DiarizerError::processingFailed("Segmentation frame has " + std::to_string(frameScores.size()) +
                                                      " class scores; expected 7");
            frames.push_back(speakerActivity(best));
        }
        hard.push_back(std::move(frames));
    }
    return hard;
}

} // namespace sonvale

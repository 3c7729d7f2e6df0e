/*
 * Runs the embedding model once per speaker mask over one shared waveform. Short audio is repeated
 * to the model's fixed length, and the part of each mask that covers real audio is repeated to
 * match, so that mask and sound stay aligned. The waveform array is filled once, while the mask
 * array is overwritten before each run. Masks with too little activity skip the model and give
 * zeros, which keeps the results in mask order.
 */
#include "Sonvale/Diarizer/Extraction/EmbeddingExtractor.hpp"

#include "Sonvale/Shared/DiarizerError.hpp"
#include "Sonvale/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <numeric>
#include <string>

namespace sonvale {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr std::int64_t waveformRows = 3;

// Repeats the first `filled` values until the first `length` values are set, doubling the copied block
// each round, so position p ends up holding values[p % filled].
void repeatToFill(std::vector<float> &values, std::size_t filled, std::size_t length) {
    // With nothing to repeat, each block below would be 0 long and the loop would never end.
    if (filled == 0)
        return;
    values.resize(std::max(values.size(), length));
    while (filled < length) {
        // With 3 values and a length of 10 the blocks are 3 and then 4, so the filled part grows
        // 3, 6, 10. A block is never longer than the filled part, so source and target do not
        // overlap.
        const std::size_t block = std::min(length - filled, filled);
        std::copy_n(values.begin(), block, values.begin() + static_cast<std::ptrdiff_t>(filled));
        filled += block;
    }
}

// Needs at least one mask, because front() of an empty list is undefined; getEmbeddings returns
// before calling it in that case.
void requireEqualLengths(const std::vector<std::vector<float>> &masks) {
    const std::size_t frames = masks.front().size();
    for (std::size_t index = 1; index < masks.size(); ++index) {
        if (masks[index].size() != frames)
            throw DiarizerError::processingFailed("Speaker mask " + std::to_string(index) + " has " +
                                                  std::to_string(masks[index].size()) + " frames; mask 0 has " +
                                                  std::to_string(frames));
    }
}

} // namespace

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<const platform::ml::Model> embeddingModel)
    : wespeakerModel_(std::move(embeddingModel)), logger_("EmbeddingExtractor") {
    logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio,
                                                                  const std::vector<std::vector<float>> &masks,
                                                                  float minActivityThreshold) const {
    if (masks.empty())
        return {};
    // A shorter mask would be read past its end when the mask row is filled.
    requireEqualLengths(masks);
    const auto frames = static_cast<std::int64_t>(masks.front().size());
    MLMultiArray waveform = memoryOptimizer_.createAlignedArray({waveformRows, chunkSamples}, MLMultiArrayDataType::float32);
    // One mask array serves all the runs, so the masks have to be processed one after another.
    MLMultiArray maskArray = memoryOptimizer_.createAlignedArray({waveformRows, frames}, MLMultiArrayDataType::float32);
    fillWaveformBuffer(audio, waveform);

    // The mask frames the real audio covers, to the nearest frame with halves going up.
    const auto sampleCount = static_cast<std::int64_t>(audio.size());
    // Adding half a chunk before the integer division does the rounding. With 589 frames and 80000
    // samples the exact share is 294.5, and (589 × 80000 + 80000) / 160000 gives 295.
    const std::int64_t validFrames = (frames * sampleCount + chunkSamples / 2) / chunkSamples;
    // Audio longer than a chunk would give more frames than the mask has; the cap keeps embedMask
    // from copying past the mask's end.
    const auto copyFrames = static_cast<std::size_t>(std::min(frames, validFrames));

    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(masks.size());
    for (const auto &mask : masks) {
        const float activity = std::accumulate(mask.begin(), mask.end(), 0.0F);
        // The comparison is strict: a mask whose sum equals the threshold is run, and with a
        // threshold of 0 even an all-zero mask goes to the model.
        const bool tooQuiet = (mask.empty() && minActivityThreshold > 0.0F) || activity < minActivityThreshold;
        if (tooQuiet)
            embeddings.emplace_back(embeddingSize, 0.0F);
        else
            embeddings.push_back(embedMask(mask, copyFrames, waveform, maskArray));
    }
    return embeddings;
}

void EmbeddingExtractor::fillWaveformBuffer(std::span<const float> audio, MLMultiArray &buffer) const {
    const auto capacity = static_cast<std::size_t>(buffer.count());
    std::vector<float> row(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), capacity)));
    // Repetition stops at one chunk length: 60000 samples grow to 120000 and then to 160000. Empty
    // audio is left out, as there is nothing to repeat.
    if (!row.empty() && row.size() < static_cast<std::size_t>(chunkSamples))
        repeatToFill(row, row.size(), static_cast<std::size_t>(chunkSamples));
    memoryOptimizer_.optimizedCopy(row, buffer, 0);
}

std::vector<float> EmbeddingExtractor::embedMask(const std::vector<float> &mask, std::size_t copyFrames,
                                                 const MLMultiArray &waveform, MLMultiArray &maskArray) const {
    // The range stays inside the mask because copyFrames is capped at the common frame count and
    // the masks were checked to be equally long.
    std::vector<float> row(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(copyFrames));
    // Uses the same repetition as the waveform: if the audio covers 295 of 589 frames, frame 295
    // takes the value of frame 0 again, just as the sound starts over.
    repeatToFill(row, copyFrames, mask.size());
    memoryOptimizer_.optimizedCopy(row, maskArray, 0, true);

    ZeroCopyDiarizerFeatureProvider input({{"waveform", waveform}, {"mask", maskArray}});
    std::unique_ptr<platform::ml::MLFeatureProvider> output = wespeakerModel_->prediction(input);
    std::optional<MLMultiArray> embedding = output->multiArray("embedding");
    // A missing output gives the same zeros as a quiet mask, so the caller cannot tell the two
    // apart. An output that is present but too small throws instead.
    if (!embedding)
        return std::vector<float>(embeddingSize, 0.0F);
    // The mask was written at offset 0 of the mask array, so the first embedding of the output is
    // the one to read.
    return extractEmbeddingOptimized(*embedding, 0);
}

std::vector<float> EmbeddingExtractor::extractEmbeddingOptimized(const MLMultiArray &output,
                                                                 std::int64_t speakerIndex) const {
    const std::int64_t offset = speakerIndex * embeddingSize;
    // Checked before either way of reading: index 0 needs 256 values, index 1 would need 512.
    if (output.count() < offset + embeddingSize)
        throw DiarizerError::processingFailed("Embedding output " + output.description() + " holds fewer than " +
                                              std::to_string(offset + embeddingSize) + " values");
    // The view is only tried for tightly packed floats. A DiarizerError from it falls through to
    // the loop below, which also converts other element types; any other exception leaves the
    // method.
    if (output.dataType() == MLMultiArrayDataType::float32 && output.isContiguous()) {
        try {
            return memoryOptimizer_.createZeroCopyView(output, {embeddingSize}, offset).toFloats();
        } catch (const DiarizerError &) {
            // Read the same values element by element below.
        }
    }
    std::vector<float> embedding(embeddingSize);
    for (std::int64_t index = 0; index < embeddingSize; ++index)
        embedding[static_cast<std::size_t>(index)] = static_cast<float>(output.value(offset + index));
    return embedding;
}

} // namespace sonvale

#pragma once

#include "Sonvale/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "Sonvale/Diarizer/Offline/SegmentationChunk.hpp"
#include "Sonvale/Diarizer/Offline/TimedEmbedding.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/core/Channel.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sonvale {

class ANEMemoryOptimizer;
class AudioSampleSource;
class PLDATransform;
struct SegmentationOutput;
namespace platform::ml {
class Model;
}

// Turns audio into speaker embeddings with the FBank model (one window of samples to filterbank
// features) and the embedding model (features plus one weight per segmentation frame to one vector), and
// runs the streaming loop that embeds every active local speaker of every segmentation window.
class OfflineEmbeddingExtractor {
public:
    using MLMultiArray = platform::ml::MLMultiArray;
    using Constraint = std::optional<platform::ml::MLMultiArrayConstraint>;
    using Shape = std::vector<std::int64_t>;

    // Reads the models' feature descriptions. A missing model or one without a required feature is logged
    // and refused with modelNotLoaded; an unusable window length with invalidConfiguration. The PLDA
    // transform may be absent when only `embedSpan` is used.
    OfflineEmbeddingExtractor(std::shared_ptr<const platform::ml::Model> fbankModel,
                              std::shared_ptr<const platform::ml::Model> embeddingModel,
                              std::shared_ptr<const PLDATransform> pldaTransform, OfflineDiarizerConfig config);

    // The embedding (not PLDA-projected) of [startSeconds, endSeconds) with every frame weighted 1; a
    // short span is repeated to fill the window, a long one cut to it.
    std::vector<float> embedSpan(const AudioSampleSource &audioSource, double startSeconds, double endSeconds) const;

    // One embedding per accepted (window, local speaker), in stream order. Ends with the stream's failure,
    // or with a cancellation error at the next window once `cancellation` is requested.
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource &audioSource,
                                                  platform::Channel<SegmentationChunk> &segmentationStream,
                                                  const platform::CancellationToken &cancellation = {}) const;
    // The same over samples in memory and a finished segmentation.
    std::vector<TimedEmbedding> extractEmbeddings(const std::vector<float> &audio,
                                                  const SegmentationOutput &segmentation,
                                                  const platform::CancellationToken &cancellation = {}) const;

    MLMultiArray prepareFbankInput(const float *chunkPointer, std::int64_t length) const;
    MLMultiArray runFbankModel(const MLMultiArray &audioArray) const;
    // FBank outputs in input order, each re-centred on the signal of its window.
    std::vector<MLMultiArray> runFbankBatch(const std::vector<MLMultiArray> &audioArrays) const;
    MLMultiArray prepareWeightsInput(const std::vector<float> &weights) const;
    std::vector<float> runEmbeddingModel(const MLMultiArray &fbankFeatures, const MLMultiArray &weightsArray) const;

    // Subtracts from each feature row its mean over the frames that hold signal, so a window whose audio
    // ends early is not biased by its zero tail. Only Float32 arrays with 4 dimensions are touched.
    static void recenterOnSignal(MLMultiArray &fbankFeatures, const MLMultiArray &audio);

    static std::int64_t resolveElementCount(const Constraint &constraint, std::int64_t fallback);
    static std::int64_t dimensionHint(const Constraint &constraint);
    static Shape sanitizedShape(const Shape &shape, const Shape &fallback);
    static Shape sanitizedShape(const Constraint &constraint, const Shape &fallback);

    // The input repeated from its start and cut at `length` values; zeros for an empty input.
    static std::vector<float> tiledWindow(const std::vector<float> &values, std::int64_t length);
    static float maskCosineSimilarity(const std::vector<float> &first, const std::vector<float> &second);

    const Shape &fbankInputShape() const noexcept { return fbankInputShape_; }
    const Shape &weightInputShape() const noexcept { return weightInputShape_; }
    std::int64_t audioSampleCount() const noexcept { return audioSampleCount_; }
    std::int64_t weightFrameCount() const noexcept { return weightFrameCount_; }
    std::int64_t modelBatchLimit() const noexcept { return modelBatchLimit_; }

private:
    class ExtractionRun;

    [[noreturn]] void refuseModel(const char *message) const;

    std::shared_ptr<const platform::ml::Model> fbankModel_;
    std::shared_ptr<const platform::ml::Model> embeddingModel_;
    std::shared_ptr<const PLDATransform> pldaTransform_;
    OfflineDiarizerConfig config_;
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::int64_t windowSamples_ = 0;
    Shape fbankInputShape_;
    Shape weightInputShape_;
    std::int64_t audioSampleCount_ = 1;
    std::int64_t weightFrameCount_ = 1;
    std::int64_t modelBatchLimit_ = 1;
};

} // namespace sonvale

/*
 * Runs speaker embeddings through a model in batches and compares the vectors that come out. The
 * list overload of transform checks lengths, makes a warmup prediction, then passes spans of the
 * list to transformBatch, which packs them into one input array and slices the flat output back
 * into rows. The single-embedding overload takes the same path. Cancellation is checked after the
 * warmup and between batches, so a running prediction is not interrupted from here. The scoring
 * needs neither the model nor the buffers.
 */
#include "Sonvale/Diarizer/Offline/PLDATransform.hpp"

#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Sonvale/Shared/ANEMemoryOptimizer.hpp"
#include "Sonvale/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace sonvale {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr const char *kInputName = "embeddings";
constexpr const char *kOutputName = "rho";
constexpr const char *kWarmupKey = "offline_plda_warmup_embedding_256";

// Warmup and real batches both build their input here, so they feed the model under the same
// feature name.
ZeroCopyDiarizerFeatureProvider embeddingsInput(const MLMultiArray &array) {
    return ZeroCopyDiarizerFeatureProvider(ZeroCopyFeatureProvider::Features{{kInputName, MLFeatureValue(array)}});
}

} // namespace

PLDATransform::PLDATransform(std::shared_ptr<const platform::ml::Model> pldaRhoModel, std::vector<double> psi)
    : pldaRhoModel_(std::move(pldaRhoModel)), psi_(std::move(psi)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()), logger_("OfflinePLDA") {}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>> &embeddings,
                                                          const platform::CancellationToken &cancellation) const {
    if (embeddings.empty())
        return {};
    // All lengths are checked before the first prediction, so one bad embedding costs no model
    // run, and every row copied later fills its 256 slots exactly.
    for (const auto &embedding : embeddings) {
        if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension_)
            throw OfflineDiarizationError::invalidConfiguration("Expected 256-dim embeddings, got " +
                                                                std::to_string(embedding.size()));
    }
    performWarmup();
    cancellation.throwIfCancelled();

    std::vector<std::vector<double>> rho;
    rho.reserve(embeddings.size());
    const std::span<const std::vector<float>> all(embeddings);
    // 70 embeddings become spans of 32, 32 and 6; the spans only view the caller's vectors, which
    // stay alive for the whole call.
    for (std::size_t begin = 0; begin < all.size(); begin += static_cast<std::size_t>(maxBatchSize_)) {
        // The first batch needs no check because one has just been made after the warmup.
        if (begin > 0)
            cancellation.throwIfCancelled();
        const std::size_t count = std::min(all.size() - begin, static_cast<std::size_t>(maxBatchSize_));
        for (auto &vector : transformBatch(all.subspan(begin, count)))
            rho.push_back(std::move(vector));
    }
    return rho;
}

std::vector<double> PLDATransform::transform(const std::vector<float> &embedding,
                                             const platform::CancellationToken &cancellation) const {
    if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension_)
        throw OfflineDiarizationError::invalidConfiguration("Expected 256-dim embedding, got " +
                                                            std::to_string(embedding.size()));
    // Goes through the list overload as a batch of one, so a single embedding also pays for a
    // warmup prediction.
    auto rho = transform(std::vector<std::vector<float>>{embedding}, cancellation);
    return rho.empty() ? std::vector<double>{} : std::move(rho.front());
}

double PLDATransform::score(const std::vector<double> &first, const std::vector<double> &second) const {
    if (static_cast<std::int64_t>(first.size()) != rhoDimension_ || first.size() != second.size())
        return 0.0;
    double dot = 0.0;
    double firstSquares = 0.0;
    double secondSquares = 0.0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        dot += first[i] * second[i];
        firstSquares += first[i] * first[i];
        secondSquares += second[i] * second[i];
    }
    // Taking the roots before multiplying keeps large norms in range: two sums of 1e200 would
    // overflow as a product, while their roots multiply to 1e200.
    const double denominator = std::sqrt(firstSquares) * std::sqrt(secondSquares);
    return denominator <= 0.0 ? 0.0 : dot / denominator;
}

// Runs one prediction on a single-row input and discards the result. It happens on every non-empty
// transform call. A standard exception is only logged, since the real batches run afterwards and
// let their own errors through.
void PLDATransform::performWarmup() const {
    try {
        auto input =
            memoryOptimizer_->getPooledBuffer(kWarmupKey, {1, embeddingDimension_}, MLMultiArrayDataType::float32);
        memoryOptimizer_->optimizedCopy({}, input, 0, true);
        pldaRhoModel_->prediction(embeddingsInput(input));
    } catch (const std::exception &error) {
        logger_.debug(std::string("PLDA warmup skipped due to error: ") + error.what());
    }
}

std::vector<std::vector<double>> PLDATransform::transformBatch(std::span<const std::vector<float>> batch) const {
    const auto n = static_cast<std::int64_t>(batch.size());
    if (n == 0)
        return {};
    // transform already caps its spans at this size; the check holds the limit for any other
    // caller within the class.
    if (n > maxBatchSize_)
        throw OfflineDiarizationError::invalidBatchSize("PldaRho batch size must be <= 32, got " + std::to_string(n));

    // The array is sized to the actual row count, so a short last batch is not padded.
    auto input = memoryOptimizer_->createAlignedArray({n, embeddingDimension_}, MLMultiArrayDataType::float32);
    // Rows lie back to back: row 2 starts at element 512.
    for (std::int64_t row = 0; row < n; ++row)
        memoryOptimizer_->optimizedCopy(batch[static_cast<std::size_t>(row)], input, row * embeddingDimension_);

    const auto output = pldaRhoModel_->prediction(embeddingsInput(input));
    const auto rhoArray = output->multiArray(kOutputName);
    if (!rhoArray)
        throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
    // A model outside its contract must not make us read past its output, and any element type is read
    // through its value rather than reinterpreted as Float32.
    const std::int64_t expected = n * rhoDimension_;
    // Only a shortfall is refused, for example fewer than 768 values for 6 embeddings; values
    // beyond the expected count are ignored.
    if (rhoArray->count() < expected)
        throw OfflineDiarizationError::processingFailed(
            "PldaRho rho output holds " + std::to_string(rhoArray->count()) + " values, expected " +
            std::to_string(expected) + " for " + std::to_string(n) + " embeddings");
    const std::vector<float> values = rhoArray->toFloats();
    std::vector<std::vector<double>> rho(static_cast<std::size_t>(n));
    for (std::int64_t row = 0; row < n; ++row) {
        // Row 2 takes values 256 to 383, and assign widens each float to double. The count check
        // above keeps the last row inside the output.
        const auto first = values.begin() + row * rhoDimension_;
        rho[static_cast<std::size_t>(row)].assign(first, first + rhoDimension_);
    }
    return rho;
}

} // namespace sonvale

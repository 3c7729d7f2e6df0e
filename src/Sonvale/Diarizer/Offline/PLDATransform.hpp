#pragma once

#include "Sonvale/Shared/AppLogger.hpp"
#include "platform/core/CancellationToken.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sonvale {

class ANEMemoryOptimizer;
namespace platform::ml {
class Model;
}

// Projects 256-value speaker embeddings into the 128-value PLDA space ("rho") in which VBx clusters,
// and carries the PLDA parameter vector psi that VBx uses as its across-speaker covariance phi.
class PLDATransform {
public:
    // Model contract: input "embeddings" Float32 [n, 256] with 1 ≤ n ≤ 32, output "rho" n × 128 values.
    PLDATransform(std::shared_ptr<const platform::ml::Model> pldaRhoModel, std::vector<double> psi);

    // psi unchanged, one value per rho dimension: what `VBxClustering` takes as phi.
    const std::vector<double> &phiParameters() const noexcept { return psi_; }

    // One rho vector per embedding, in input order. Every embedding must have 256 values.
    std::vector<std::vector<double>> transform(const std::vector<std::vector<float>> &embeddings,
                                               const platform::CancellationToken &cancellation = {}) const;
    std::vector<double> transform(const std::vector<float> &embedding,
                                  const platform::CancellationToken &cancellation = {}) const;

    // Cosine similarity of two rho vectors; 0 for vectors of another length or of zero norm.
    double score(const std::vector<double> &first, const std::vector<double> &second) const;

    std::int64_t embeddingDimension() const noexcept { return embeddingDimension_; }
    std::int64_t rhoDimension() const noexcept { return rhoDimension_; }
    std::int64_t maxBatchSize() const noexcept { return maxBatchSize_; }

private:
    void performWarmup() const;
    std::vector<std::vector<double>> transformBatch(std::span<const std::vector<float>> batch) const;

    std::shared_ptr<const platform::ml::Model> pldaRhoModel_;
    std::vector<double> psi_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    AppLogger logger_;
    std::int64_t embeddingDimension_ = 256;
    std::int64_t rhoDimension_ = 128;
    std::int64_t maxBatchSize_ = 32;
};

} // namespace sonvale

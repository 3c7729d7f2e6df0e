#pragma once

#include "Sonvale/Diarizer/Extraction/CampPlusModels.hpp"

#include <filesystem>
#include <mutex>
#include <span>
#include <vector>

namespace sonvale {

// Turns a stretch of 16 kHz mono speech into a unit-length CAM++ speaker embedding, so that two
// stretches compare by cosine similarity. Runs one operation at a time.
class CampPlusEmbedder {
public:
    static constexpr std::size_t embeddingDim = 192;

    explicit CampPlusEmbedder(CampPlusModels models);
    virtual ~CampPlusEmbedder() = default;

    // Fetches the models when missing, loads them and makes an embedder.
    static std::unique_ptr<CampPlusEmbedder> load(const DownloadProgressHandler &progressHandler = {});

    // Samples in −1…1; an all-zero network output stays all zeros.
    virtual std::vector<float> embed(std::span<const float> audio);
    // The file converted to 16 kHz mono first.
    virtual std::vector<float> embed(const std::filesystem::path &audioFile);

    // The dot product over the common prefix: the cosine similarity of two embeddings from embed().
    static float cosine(std::span<const float> a, std::span<const float> b);

private:
    CampPlusModels models_;
    std::mutex operationLock_;
};

} // namespace sonvale

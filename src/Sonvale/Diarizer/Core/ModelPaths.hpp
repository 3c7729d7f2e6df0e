#pragma once

#include <filesystem>

namespace sonvale {

// Where a caller keeps the chunked diarizer's two compiled models.
class ModelPaths {
public:
    ModelPaths(std::filesystem::path segmentationPath, std::filesystem::path embeddingPath)
        : segmentationPath_(std::move(segmentationPath)), embeddingPath_(std::move(embeddingPath)) {}

    const std::filesystem::path &segmentationPath() const noexcept { return segmentationPath_; }
    const std::filesystem::path &embeddingPath() const noexcept { return embeddingPath_; }

private:
    std::filesystem::path segmentationPath_;
    std::filesystem::path embeddingPath_;
};

} // namespace sonvale

#pragma once

#include "Sonvale/Diarizer/Core/ChunkEmbedding.hpp"
#include "Sonvale/Diarizer/Core/PipelineTimings.hpp"
#include "Sonvale/Diarizer/Core/TimedSpeakerSegment.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sonvale {

// What a batch diarizer hands back: the speaker turns in the diarizer's order and, where the
// diarizer provides them, a speaker label → embedding database, per-window embeddings and timings.
class DiarizationResult {
public:
    using SpeakerDatabase = std::map<std::string, std::vector<float>>;

    DiarizationResult(std::vector<TimedSpeakerSegment> segments, std::optional<SpeakerDatabase> speakerDatabase,
                      std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings,
                      std::optional<PipelineTimings> timings)
        : segments_(std::move(segments)), speakerDatabase_(std::move(speakerDatabase)),
          chunkEmbeddings_(std::move(chunkEmbeddings)), timings_(std::move(timings)) {}

    const std::vector<TimedSpeakerSegment> &segments() const noexcept { return segments_; }
    const std::optional<SpeakerDatabase> &speakerDatabase() const noexcept { return speakerDatabase_; }
    const std::optional<std::vector<ChunkEmbedding>> &chunkEmbeddings() const noexcept { return chunkEmbeddings_; }
    const std::optional<PipelineTimings> &timings() const noexcept { return timings_; }

private:
    std::vector<TimedSpeakerSegment> segments_;
    std::optional<SpeakerDatabase> speakerDatabase_;
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings_;
    std::optional<PipelineTimings> timings_;
};

} // namespace sonvale

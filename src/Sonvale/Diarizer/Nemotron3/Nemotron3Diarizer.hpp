#pragma once

#include "Sonvale/Diarizer/Nemotron3/Nemotron3ChunkResult.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Segment.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3StreamingFrontend.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"
#include "Sonvale/Shared/AppLogger.hpp"

#include <optional>
#include <span>
#include <vector>

namespace sonvale {

struct Nemotron3Chunk;

// Turns 16 kHz mono audio into one row of 8 speaker probabilities every 10 ms, for a whole recording or
// for a stream fed in pieces, and probabilities into speaker turns. Both ways cut the log-mel features
// into the same chunks and run each with the speaker cache and FIFO of the streaming state. The diarizer
// takes no lock: its operations must not overlap.
class Nemotron3Diarizer {
public:
    struct PipelineProfile {
        double melSeconds = 0.0;
        double chunkSliceSeconds = 0.0;
        double inferenceSeconds = 0.0;
        double inputPrepSeconds = 0.0;
        double predictSeconds = 0.0;
        double readbackSeconds = 0.0;
        double stateUpdateSeconds = 0.0;
        double outputAppendSeconds = 0.0;
        double totalSeconds = 0.0;
        int chunkCount = 0;
        int skippedChunks = 0;
    };

    struct Probabilities {
        // Frame-major, frameCount × numSpeakers.
        std::vector<float> probabilities;
        int frameCount = 0;
    };

    Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models);

    const Nemotron3Config &config() const noexcept { return config_; }
    const Nemotron3StreamingState &state() const noexcept { return state_; }
    const Nemotron3StreamingFrontend &frontend() const noexcept { return frontend_; }
    int streamedFrameCount() const noexcept { return streamedFrameCount_; }
    const PipelineProfile &lastProfile() const noexcept { return lastProfile_; }

    // A fresh state and an empty stream; the last profile stays.
    void reset();

    // The whole recording, starting over. `speechMask` holds one flag per 10 ms mel frame; a chunk whose
    // core has no speech in it is not run and yields zeros.
    Probabilities processComplete(std::span<const float> audio, const std::optional<std::vector<bool>> &speechMask);

    // Appends samples to the stream. After finishStream() the samples are dropped (with one warning) until
    // reset().
    void appendAudio(std::span<const float> samples);
    // Runs every chunk whose core and right context are available, in order.
    std::vector<Nemotron3ChunkResult> processBufferedAudio();
    // Runs the remaining chunks, a short last one included; a second call returns nothing.
    std::vector<Nemotron3ChunkResult> finishStream();

    // Runs one caller-supplied chunk against the current state (the stream is not touched).
    Nemotron3ChunkResult step(std::span<const float> chunkFeatures, int chunkMelLength, int leftOffsetMel,
                              int rightOffsetMel);

    // Speaker turns: runs of frames strictly above `threshold`, at least minDurationSeconds long, ordered
    // by start (equal starts in slot order).
    static std::vector<Nemotron3Segment> segments(std::span<const float> probabilities, int frameCount, int numSpeakers,
                                                  float threshold, float frameSeconds, float minDurationSeconds);

private:
    struct ChunkRun {
        Nemotron3ChunkResult result;
        Nemotron3Models::Output timings;
        double updateSeconds = 0.0;
    };

    ChunkRun runChunk(std::span<const float> features, int length, int leftOffset, int rightOffset);
    std::vector<Nemotron3ChunkResult> runChunks(bool final);
    static int leftContextFrames(int leftOffsetMel);
    static int rightContextFrames(int rightOffsetMel);

    Nemotron3Config config_;
    Nemotron3Models models_;
    Nemotron3StateUpdater updater_;
    Nemotron3StreamingState state_;
    AppLogger logger_;
    Nemotron3StreamingFrontend frontend_;
    bool streamFinished_ = false;
    bool warnedAfterFinish_ = false;
    int streamedFrameCount_ = 0;
    PipelineProfile lastProfile_;
};

} // namespace sonvale

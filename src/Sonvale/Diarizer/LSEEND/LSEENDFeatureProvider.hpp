#pragma once

#include "Sonvale/Diarizer/LSEEND/LSEENDMetadata.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDState.hpp"
#include "Sonvale/Diarizer/LSEEND/StreamingChunkQueue.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace sonvale {

class AudioConverter;
class AudioMelSpectrogram;
class LSEENDInput;

// The LS-EEND model's streaming front end: audio in pieces of any size becomes model inputs chunk after
// chunk, exactly as a whole-recording analysis would cut them. Samples are resampled to the model's
// rate and queued; every whole block of audio becomes base-10 log-mel frames with centred windows,
// normalized by the running mean of all frames since the last reset; mel chunks are cut with their
// context, and the first output frames of a session, which the model's convolution delay fills with
// nothing, are masked out and counted as warm-up. The whole session (queues, normalization and the
// model's recurrent state) can be snapshot and rolled back.
//
// One lock guards every field for the whole of each operation; file reading runs before it is taken.
class LSEENDFeatureProvider {
public:
    // Everything a trial may change. It holds the model state, so it moves and is never copied.
    struct Snapshot {
        LSEENDState state;
        StreamingChunkQueue melQueue;
        StreamingChunkQueue audioQueue;
        std::vector<float> cmnMean;
        std::int64_t cmnCount = 0;
        std::int64_t decoderMaskEnd = 0;
    };

    // A fresh session, or the one a snapshot holds. Throws the allocator's and the mel front end's errors.
    explicit LSEENDFeatureProvider(const LSEENDMetadata &metadata, std::optional<Snapshot> restoringFrom = {});
    ~LSEENDFeatureProvider();
    LSEENDFeatureProvider(const LSEENDFeatureProvider &) = delete;
    LSEENDFeatureProvider &operator=(const LSEENDFeatureProvider &) = delete;

    // Whole mel chunks queued.
    std::int64_t readyChunks() const;
    // Queues samples at `sampleRate` (the model's rate when none is given), resampling when it differs;
    // with eager preprocessing the whole audio blocks become mel frames at once. Resampling errors are
    // thrown and queue nothing.
    void enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate = std::nullopt,
                      bool eagerPreprocessing = false);
    // Reads and resamples a whole file, queues and processes it; returns the samples queued.
    std::int64_t enqueueAudioFile(const std::filesystem::path &file);
    // Appends the silence that carries the last real audio through the mel context and the model's delay,
    // rounded up so that the audio ends on a whole block; with `flush` the blocks become mel frames.
    void drainRightContextWithSilence(bool flush);
    // The input filled with the next chunk (the provider's own object, refilled by the next call), or null
    // when no whole chunk is ready. Throws LSEENDError::invalidInputSize for a chunk that does not fit.
    LSEENDInput *emitNextChunk();

    Snapshot takeSnapshot() const;
    // Restores queues, normalization and mask position; the model state too unless `keepingState`.
    void rollback(Snapshot snapshot, bool keepingState);
    // A fresh session with the same input object, its state arrays zeroed in place.
    void reset();

    // Samples one model chunk advances by, and the silence a drain appends before rounding.
    std::int64_t samplesPerChunk() const;
    std::int64_t flushSampleCount() const { return flushSampleCount_; }
    const LSEENDMetadata &metadata() const noexcept { return metadata_; }
    // The input object emitNextChunk() fills (for inspection between chunks).
    const LSEENDInput &input() const noexcept { return *input_; }

private:
    void processAudioQueueLocked();
    void normalizeLocked(std::vector<float> &frames);

    const LSEENDMetadata metadata_;
    const std::int64_t flushSampleCount_;
    std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
    std::unique_ptr<AudioConverter> converter_;
    std::unique_ptr<LSEENDInput> input_;
    StreamingChunkQueue melQueue_;
    StreamingChunkQueue audioQueue_;
    std::vector<float> cmnMean_;
    std::int64_t cmnCount_ = 0;
    std::int64_t decoderMaskEnd_ = 0;
    std::vector<float> decoderMask_;
    mutable std::mutex lock_;
};

} // namespace sonvale

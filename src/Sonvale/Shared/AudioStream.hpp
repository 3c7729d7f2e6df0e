#pragma once

#include "Sonvale/Shared/AudioConverter.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <type_traits>
#include <vector>

namespace sonvale {

namespace platform {
class SerialQueue;
}

enum class AudioStreamChunkingStrategy {
    // Successive chunks start one skip apart.
    useFixedSkip,
    // Every chunk ends at the newest sample; a slow consumer sees fewer, newer chunks.
    useMostRecent,
};

enum class AudioStreamStartupStrategy {
    // The stream starts with chunk − skip samples of silence, so the first chunk is ready after one skip.
    startSilent,
    // Early chunks start at the stream start and grow by one skip until they reach the chunk size.
    rampUpChunkSize,
    // No chunk until a full one has been written.
    waitForFullChunk,
};

// Cuts live audio, delivered in blocks of any size, into fixed-length, possibly overlapping chunks of
// mono float samples at `sampleRate`, each stamped with its start time on the stream's clock. Blocks may
// carry a time: gaps are then filled with silence and overlapping blocks overwrite the newest samples.
//
// Thread-safe: several threads may write and take chunks at once. The state sits behind a reader-writer
// lock; callbacks always run outside it, so a callback may call back into the stream.
class AudioStream {
public:
    struct Chunk {
        std::vector<float> chunk;
        double chunkStartTime = 0.0;
    };
    // Receives each chunk on the writing thread; an exception ends the write that delivered the chunk.
    using ChunkCallback = std::function<void(const std::vector<float> &chunk, double chunkStartTime)>;
    // Receives each chunk on the stream's own worker thread, in order, without holding up the writer.
    using AsyncChunkCallback = std::function<void(std::vector<float> chunk, double chunkStartTime)>;

    // `chunkSkip` defaults to `chunkDuration` (no overlap), the capacity to chunk duration + chunk skip.
    // Throws AudioStreamError: invalidChunkDuration when a chunk rounds to no sample, invalidChunkSkip when
    // the skip rounds to no sample or exceeds the chunk, bufferTooSmall when the capacity holds no chunk.
    explicit AudioStream(double chunkDuration, std::optional<double> chunkSkip = std::nullopt,
                         double streamStartTime = 0.0,
                         AudioStreamChunkingStrategy chunkingStrategy = AudioStreamChunkingStrategy::useFixedSkip,
                         AudioStreamStartupStrategy startupStrategy = AudioStreamStartupStrategy::startSilent,
                         double sampleRate = 16000.0, std::optional<double> bufferCapacitySeconds = std::nullopt);
    ~AudioStream();
    AudioStream(const AudioStream &) = delete;
    AudioStream &operator=(const AudioStream &) = delete;

    double sampleRate() const noexcept { return sampleRate_; }
    double chunkDuration() const noexcept { return chunkDuration_; }
    double chunkSkip() const noexcept { return chunkSkip_; }
    double chunkOverlap() const noexcept { return chunkDuration_ - chunkSkip_; }
    std::int64_t chunkSize() const noexcept { return chunkSize_; }
    std::int64_t skipSize() const noexcept { return skipSize_; }
    std::int64_t overlapSize() const noexcept { return chunkSize_ - skipSize_; }
    std::int64_t capacity() const noexcept { return static_cast<std::int64_t>(buffer_.size()); }
    AudioStreamChunkingStrategy chunkingStrategy() const noexcept { return chunkingStrategy_; }

    // Replaces any bound callback.
    void bind(ChunkCallback callback);
    void bindAsync(AsyncChunkCallback callback);
    // The chunk is copied into `Collection` (any container constructible from an iterator range).
    template <typename Collection> void bind(std::function<void(Collection, double)> callback) {
        bind([callback = std::move(callback)](const std::vector<float> &chunk, double start) {
            callback(Collection(chunk.begin(), chunk.end()), start);
        });
    }
    void unbind();

    // Appends one block and hands every chunk that became complete to the bound callback (without one,
    // chunks wait to be pulled). `time` places the block so that it ends at stream position
    // round(time × sampleRate). An empty block changes nothing. Throws the callback's exception, or
    // AudioStreamError::invalidTimestamp for a time that is no usable sample position.
    void write(std::span<const float> samples, std::optional<double> time = std::nullopt);
    // A buffer in the stream's format has its first channel appended; any other is converted first
    // (AudioConverterError before anything is appended).
    void write(const AudioConverter::AudioPCMBuffer &buffer, std::optional<double> time = std::nullopt);

    bool hasNewChunk() const;
    std::optional<Chunk> readChunkIfAvailable();
    // The next chunk copied into the body's collection type; none when no chunk is ready.
    template <typename Collection, typename Body>
    auto withChunkIfAvailable(Body &&body) -> std::optional<std::invoke_result_t<Body, Collection, double>> {
        auto next = readChunkIfAvailable();
        if (!next)
            return std::nullopt;
        return body(Collection(next->chunk.begin(), next->chunk.end()), next->chunkStartTime);
    }

private:
    using Receiver = std::function<void(std::vector<float>, double)>;

    std::shared_ptr<const Receiver> currentReceiver() const;
    void placeBlock(std::int64_t count, std::int64_t targetEnd);
    void append(std::span<const float> samples);
    void appendZeros(std::int64_t count, std::int64_t beforeAdding);
    std::int64_t prepareToAppend(std::int64_t count, std::int64_t limit, std::int64_t shiftTo);
    void forgetOldest(std::int64_t count);
    std::int64_t appendCap() const noexcept;
    std::optional<Chunk> takeNextChunk();

    double sampleRate_;
    double chunkDuration_;
    double chunkSkip_;
    std::int64_t chunkSize_ = 0;
    std::int64_t skipSize_ = 0;
    AudioStreamChunkingStrategy chunkingStrategy_;
    AudioConverter converter_;

    // Guards everything below: reads of the callback and of the fill level share it, binding, appending
    // with its time alignment and taking a chunk hold it alone.
    mutable std::shared_mutex mutex_;
    std::vector<float> buffer_; // allocated once at full capacity
    std::int64_t writeIndex_ = 0;
    std::int64_t temporaryChunkSize_ = 0;
    double bufferStartTime_ = 0.0;
    std::shared_ptr<const Receiver> callback_;
    // Runs asynchronous callbacks; declared last so it finishes them before the rest of the stream goes.
    std::unique_ptr<platform::SerialQueue> callbackQueue_;
};

} // namespace sonvale

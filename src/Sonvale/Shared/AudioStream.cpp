/*
 * Collects samples in one fixed buffer and cuts chunks from its oldest or newest end. A write
 * aligns its block to the given time, appends it, then hands out chunks until none is ready or no
 * callback is bound. bufferStartTime_ is the time of sample 0 and writeIndex_ the fill level, so
 * dropping old samples must move both together. The helpers that place, append and forget samples
 * take no lock and rely on the caller holding mutex_ exclusively, whereas takeNextChunk locks for
 * itself.
 */
#include "Sonvale/Shared/AudioStream.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AudioStreamError.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/core/Error.hpp"
#include "platform/core/SerialQueue.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace sonvale {

namespace {

// Sample positions stay well inside 64 bits so that sums of a few of them cannot overflow.
constexpr double kLargestSamplePosition = 4.0e18;

// a × b rounded to the nearest whole number, halves away from zero; none when that is no usable number.
std::optional<std::int64_t> roundedProduct(double a, double b) {
    const double product = a * b;
    // llround gives no defined result beyond the 64-bit range, so NaN, infinities and huge
    // products are turned away first.
    if (!std::isfinite(product) || std::fabs(product) > kLargestSamplePosition)
        return std::nullopt;
    return std::llround(product);
}

// Seconds as whole samples within [minimum, maximum], else `error`.
std::int64_t samplesIn(double seconds, double sampleRate, std::int64_t minimum, std::int64_t maximum,
                       AudioStreamErrorCode error) {
    const auto samples = roundedProduct(seconds, sampleRate);
    if (!samples || *samples < minimum || *samples > maximum)
        throw AudioStreamError(error);
    return *samples;
}

// As a maximum this rejects nothing by itself, since roundedProduct already refuses larger values.
constexpr std::int64_t kNoLimit = static_cast<std::int64_t>(kLargestSamplePosition);

} // namespace

// The initialisers depend on the declaration order of the members: chunkSkip_ and chunkSize_ must
// be set before skipSize_, which may not exceed the chunk. At 16000 Hz, a 1 s chunk with a 0.25 s
// skip gives 16000 and 4000 samples.
AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate), chunkDuration_(chunkDuration), chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkSize_(samplesIn(chunkDuration, sampleRate, 1, kNoLimit, AudioStreamErrorCode::invalidChunkDuration)),
      skipSize_(samplesIn(chunkSkip_, sampleRate, 1, chunkSize_, AudioStreamErrorCode::invalidChunkSkip)),
      chunkingStrategy_(chunkingStrategy), converter_(sampleRate) {
    // Defaults to one chunk plus one skip, for example 16000 + 4000 = 20000 samples. Less than one
    // chunk is refused because no chunk could ever fill.
    const std::int64_t capacity = samplesIn(bufferCapacitySeconds.value_or(chunkDuration + chunkSkip_), sampleRate,
                                            chunkSize_, kNoLimit, AudioStreamErrorCode::bufferTooSmall);
    buffer_.assign(static_cast<std::size_t>(capacity), 0.0f);
    switch (startupStrategy) {
    case AudioStreamStartupStrategy::startSilent:
        // The leading zeros count as samples, so the first chunk is ready one skip after the start.
        writeIndex_ = chunkSize_ - skipSize_;
        temporaryChunkSize_ = chunkSize_;
        // Moved back by the overlap so that the first written sample falls on streamStartTime: a 1
        // s chunk with a 0.25 s skip starts the buffer 0.75 s earlier.
        bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
        break;
    case AudioStreamStartupStrategy::rampUpChunkSize:
        temporaryChunkSize_ = skipSize_;
        bufferStartTime_ = streamStartTime;
        break;
    case AudioStreamStartupStrategy::waitForFullChunk:
        temporaryChunkSize_ = chunkSize_;
        bufferStartTime_ = streamStartTime;
        break;
    }
}

AudioStream::~AudioStream() = default;

void AudioStream::bind(ChunkCallback callback) {
    auto receiver = std::make_shared<const Receiver>(
        [callback = std::move(callback)](std::vector<float> chunk, double start) { callback(chunk, start); });
    std::unique_lock lock(mutex_);
    callback_ = std::move(receiver);
}

void AudioStream::bindAsync(AsyncChunkCallback callback) {
    std::unique_lock lock(mutex_);
    // The queue is created once and survives rebinding, so the plain pointer in the receiver stays
    // valid and chunks queued for an earlier callback still run.
    if (!callbackQueue_)
        callbackQueue_ = std::make_unique<platform::SerialQueue>();
    platform::SerialQueue *queue = callbackQueue_.get();
    callback_ = std::make_shared<const Receiver>(
        [queue, callback = std::move(callback)](std::vector<float> chunk, double start) {
            queue->async([callback, chunk = std::move(chunk), start]() mutable {
                // Nobody waits for an asynchronous callback, so its failure can only be logged.
                try {
                    callback(std::move(chunk), start);
                } catch (...) {
                    AppLogger("AudioStream")
                        .warning("Chunk callback failed: " + platform::describe(std::current_exception()));
                }
            });
        });
}

// Chunks already queued still reach the old asynchronous callback, and a write that has fetched
// the receiver may deliver one more.
void AudioStream::unbind() {
    std::unique_lock lock(mutex_);
    callback_.reset();
}

void AudioStream::write(const AudioConverter::AudioPCMBuffer &buffer, std::optional<double> time) {
    const std::vector<float> samples = converter_.isTargetFormat(buffer.format())
                                           ? AudioConverter::extractFloatArray(buffer)
                                           : converter_.convertBuffer(buffer, converter_.targetFormat());
    write(samples, time);
}

void AudioStream::write(std::span<const float> samples, std::optional<double> time) {
    if (samples.empty())
        return;
    std::optional<std::int64_t> targetEnd;
    if (time) {
        // Checked before the lock and before any change, so an invalid time leaves the stream as
        // it was.
        targetEnd = roundedProduct(sampleRate_, *time);
        if (!targetEnd)
            throw AudioStreamError(AudioStreamErrorCode::invalidTimestamp);
    }
    {
        // Placing and appending share one lock, since a block from another thread in between would
        // make the computed position wrong.
        std::unique_lock lock(mutex_);
        if (targetEnd)
            placeBlock(static_cast<std::int64_t>(samples.size()), *targetEnd);
        append(samples);
    }
    // Fetched anew for each chunk, so a callback may rebind or unbind and the next round follows.
    // Looking it up before taking a chunk leaves chunks in the buffer when nothing is bound, and
    // the shared pointer keeps a running callback alive after it is unbound.
    for (auto receiver = currentReceiver(); receiver; receiver = currentReceiver()) {
        auto next = takeNextChunk();
        if (!next)
            return;
        (*receiver)(std::move(next->chunk), next->chunkStartTime);
    }
}

std::shared_ptr<const AudioStream::Receiver> AudioStream::currentReceiver() const {
    std::shared_lock lock(mutex_);
    return callback_;
}

void AudioStream::placeBlock(std::int64_t count, std::int64_t targetEnd) {
    // Where the block would end if simply appended. With the buffer starting at 0, 100 samples
    // stored and 50 arriving, that is 150: a target of 170 inserts 20 zeros, a target of 130
    // rewinds writeIndex_ to 80.
    const std::int64_t end = std::llround(bufferStartTime_ * sampleRate_) + writeIndex_ + count;
    const std::int64_t gap = targetEnd - end;
    if (gap > 0) {
        appendZeros(gap, count);
    } else if (gap < 0) {
        // The block overwrites the newest samples; reaching back past the buffer's start moves the start.
        writeIndex_ += gap;
        if (writeIndex_ < 0) {
            bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
            writeIndex_ = 0;
        }
    }
}

// Fill level left by an append that overflows: useMostRecent cuts back to one chunk of the current
// size, useFixedSkip keeps as much as the buffer holds.
std::int64_t AudioStream::appendCap() const noexcept {
    return chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : capacity();
}

void AudioStream::append(std::span<const float> samples) {
    const auto count = static_cast<std::int64_t>(samples.size());
    const std::int64_t added = prepareToAppend(count, capacity(), appendCap());
    if (added <= 0)
        return;
    // Copies the tail, because when not everything fits the earliest incoming samples are the ones
    // skipped.
    std::copy(samples.end() - added, samples.end(), buffer_.begin() + writeIndex_);
    writeIndex_ += added;
}

// Leaves room for the `beforeAdding` samples of the block that follows, so appending it needs no
// further shift. Both bounds turn negative when that block alone exceeds the capacity.
void AudioStream::appendZeros(std::int64_t count, std::int64_t beforeAdding) {
    const std::int64_t added = prepareToAppend(count, capacity() - beforeAdding, appendCap() - beforeAdding);
    if (added <= 0)
        return;
    std::fill_n(buffer_.begin() + writeIndex_, added, 0.0f);
    writeIndex_ += added;
}

// Returns how many of the `count` samples are to be written from `writeIndex_` on. When they would pass
// `limit`, the oldest samples are forgotten so that the write ends at `shiftTo`; a write index left
// negative means that many of the incoming samples fall before the buffer and are skipped.
std::int64_t AudioStream::prepareToAppend(std::int64_t count, std::int64_t limit, std::int64_t shiftTo) {
    std::int64_t end = writeIndex_ + count;
    if (end > limit) {
        // With 6 samples stored, 15 arriving and both bounds at 10, the end of 21 forgets 11.
        // writeIndex_ becomes −5, and the newest 10 samples are written from index 0.
        forgetOldest(end - shiftTo);
        end = shiftTo;
    }
    if (end <= 0) {
        // Nothing fits, and the index stays negative to tell the following append how many of its
        // own leading samples to skip.
        writeIndex_ = end;
        return 0;
    }
    if (writeIndex_ >= 0)
        return count;
    const std::int64_t added = count + writeIndex_;
    writeIndex_ = 0;
    return added;
}

void AudioStream::forgetOldest(std::int64_t count) {
    // When all stored samples go there is nothing to move, and a larger count leaves writeIndex_
    // negative for prepareToAppend to settle. The forward copy may overlap because it moves
    // towards the front.
    if (count > 0 && count < writeIndex_) {
        std::copy(buffer_.begin() + count, buffer_.begin() + writeIndex_, buffer_.begin());
    }
    writeIndex_ -= count;
    bufferStartTime_ += static_cast<double>(count) / sampleRate_;
}

bool AudioStream::hasNewChunk() const {
    std::shared_lock lock(mutex_);
    return writeIndex_ >= temporaryChunkSize_;
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() {
    return takeNextChunk();
}

std::optional<AudioStream::Chunk> AudioStream::takeNextChunk() {
    std::unique_lock lock(mutex_);
    if (writeIndex_ < temporaryChunkSize_)
        return std::nullopt;
    const bool full = temporaryChunkSize_ == chunkSize_;
    const std::int64_t first =
        chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip ? 0 : writeIndex_ - temporaryChunkSize_;
    // Copied out first, because forgetOldest shifts the buffer in place.
    Chunk next{std::vector<float>(buffer_.begin() + first, buffer_.begin() + first + temporaryChunkSize_),
               bufferStartTime_ + static_cast<double>(first) / sampleRate_};
    if (!full) {
        // Nothing is forgotten while the size grows, so under useFixedSkip a chunk of 4 with a
        // skip of 1 yields lengths 1, 2, 3 and 4 from the same start.
        temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
    } else if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
        forgetOldest(skipSize_);
    } else {
        // Keep only the overlap that the next chunk shares with this one.
        forgetOldest(writeIndex_ - (chunkSize_ - skipSize_));
    }
    return next;
}

} // namespace sonvale

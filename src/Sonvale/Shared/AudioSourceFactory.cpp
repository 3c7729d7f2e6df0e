/*
 * Decodes an audio file, converts it chunk by chunk to mono floats and leaves the samples in a
 * temporary file that a disk-backed source then opens. makeDiskBackedSource checks the formats
 * before it creates that file, then streamConvert pulls decoded chunks through the converter and
 * appends the output. The file must be finished before it is opened, and it is kept only once the
 * opening has succeeded. Failures of other types are turned into AudioSourceError on the way out.
 */
#include "Sonvale/Shared/AudioSourceFactory.hpp"

#include "Sonvale/Shared/AudioSourceError.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFormatConverter.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/core/Uuid.hpp"
#include "Sonvale/Shared/SecondsSince.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <system_error>

namespace sonvale {

using platform::audio::AudioFile;
using platform::audio::AudioFormat;
using platform::audio::AudioFormatConverter;
using platform::audio::AudioPCMBuffer;

namespace {

constexpr std::uint32_t kChunkFrames = 16384;
// Floor for the output buffer when the rate drops steeply: 192000 Hz to 8000 Hz needs 683 frames
// per input chunk and gets 1024.
constexpr std::uint32_t kMinimumOutputFrames = 1024;

// The std::system_error thrown here is no AudioSourceError, so the last handler in
// makeDiskBackedSource wraps it before it reaches the caller.
[[noreturn]] void throwSystemError(const std::string &what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The temporary sample file while it is being written. It is removed again unless `keep()` is
// called, so that no failure leaves a file behind in the temporary directory.
class TemporarySampleFile {
public:
    TemporarySampleFile()
        : path_(std::filesystem::temp_directory_path() /
                ("sonvale-streaming-" + platform::Uuid::random().string() + ".raw")) {
        // Created exclusively and private to the user: the temporary directory is shared with others.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // A constructor that throws runs no destructor, so a file already present at this path,
        // which O_EXCL refuses to open, is not removed.
        if (fd_ < 0)
            throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " + path_.string());
    }
    ~TemporarySampleFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!kept_) {
            // The error_code overload does not throw, which matters because this destructor may
            // run while another exception is unwinding.
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    TemporarySampleFile(const TemporarySampleFile &) = delete;
    TemporarySampleFile &operator=(const TemporarySampleFile &) = delete;

    const std::filesystem::path &path() const noexcept { return path_; }

    void write(const float *samples, std::size_t count) {
        const char *bytes = reinterpret_cast<const char *>(samples);
        std::size_t left = count * sizeof(float);
        // One call may accept only part of the data: if it takes 1000 of 4096 bytes, the next
        // round sends the other 3096. After EINTR nothing was written, so the same range is tried
        // again.
        while (left > 0) {
            const ssize_t written = ::write(fd_, bytes, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                throwSystemError("Couldn't write " + path_.string());
            bytes += written;
            left -= static_cast<std::size_t>(written);
        }
    }

    // Flushes to storage and closes; late write errors surface here.
    void finish() {
        if (::fsync(fd_) != 0)
            throwSystemError("Couldn't flush " + path_.string());
        // Giving up fd_ before the close keeps the destructor from closing the same descriptor
        // again when close reports an error. After a failed fsync the descriptor is still held,
        // and the destructor closes it.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            throwSystemError("Couldn't close " + path_.string());
    }

    void keep() noexcept { kept_ = true; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

// `reportedFrames` is the capacity named in the failure, before any raising to a minimum.
AudioPCMBuffer makeStreamBuffer(const AudioFormat &format, double frames, double reportedFrames, const char *role) {
    std::optional<AudioPCMBuffer> buffer;
    // Converting a double beyond the 32-bit range is undefined, so the size is checked first. NaN
    // and infinity fail this comparison too and end in the error below.
    if (frames <= double(std::numeric_limits<std::uint32_t>::max()))
        buffer = AudioPCMBuffer::make(format, static_cast<std::uint32_t>(frames));
    if (!buffer) {
        char count[64];
        std::snprintf(count, sizeof count, "%.0f", reportedFrames);
        throw AudioSourceError::processingFailed(std::string("Failed to allocate ") + role + " buffer (" + count +
                                                 " frames)");
    }
    return std::move(*buffer);
}

// Decodes and converts the file one chunk at a time, appending the samples to the temporary file.
// Returns the number of samples written.
std::int64_t streamConvert(AudioFile &file, AudioFormatConverter &converter, TemporarySampleFile &temporary) {
    const AudioFormat &input = converter.inputFormat();
    const AudioFormat &output = converter.outputFormat();
    AudioPCMBuffer inputBuffer = makeStreamBuffer(input, kChunkFrames, kChunkFrames, "input");
    // Output frames for one full input chunk, rounded up: 44100 Hz to 16000 Hz gives 16000 × 16384
    // / 44100 ≈ 5944.3, hence 5945.
    const double capacity = std::ceil(output.sampleRate * kChunkFrames / input.sampleRate);
    AudioPCMBuffer outputBuffer =
        makeStreamBuffer(output, std::max<double>(capacity, kMinimumOutputFrames), capacity, "output");

    // The converter calls the feeder on this thread, inside `convert`, so these need no lock.
    bool inputFinished = false;
    std::exception_ptr readFailure;
    const AudioFormatConverter::InputBlock feeder =
        [&](std::uint32_t, AudioFormatConverter::InputStatus &status) -> const AudioPCMBuffer * {
        if (!inputFinished) {
            try {
                file.read(inputBuffer, kChunkFrames);
            } catch (...) {
                // The exception is stored instead of being thrown through the converter. The
                // emptied buffer makes the feeder report the end of the stream, and the loop below
                // raises the error once convert returns.
                readFailure = std::current_exception();
                inputBuffer.setFrameLength(0);
            }
            if (inputBuffer.frameLength() > 0) {
                status = AudioFormatConverter::InputStatus::haveData;
                return &inputBuffer;
            }
            // Remembered so that later calls report the end again without another read.
            inputFinished = true;
        }
        status = AudioFormatConverter::InputStatus::endOfStream;
        return nullptr;
    };

    std::int64_t total = 0;
    for (;;) {
        AudioFormatConverter::OutputStatus status;
        try {
            status = converter.convert(outputBuffer, feeder);
        } catch (const platform::Error &failure) {
            throw AudioSourceError::processingFailed(std::string("Audio conversion failed: ") + failure.what());
        }
        // After a read failure the converter sees an ordinary end of stream, so without this check
        // a shortened recording would pass as a success.
        if (readFailure)
            throw AudioSourceError::processingFailed("Failed while reading audio: " + platform::describe(readFailure));
        // Handled before the status is looked at, because the call that reports the end may still
        // deliver frames. A call that delivers none just leads to the next round.
        if (const std::uint32_t frames = outputBuffer.frameLength()) {
            const float *samples = outputBuffer.floatChannelData(0);
            if (!samples)
                throw AudioSourceError::processingFailed("Missing channel data during conversion");
            temporary.write(samples, frames);
            total += frames;
        }
        if (status == AudioFormatConverter::OutputStatus::endOfStream)
            return total;
    }
}

// Only platform::Error is translated here; other exceptions travel on to the general handler in
// makeDiskBackedSource.
std::unique_ptr<AudioFormatConverter> makeConverter(const AudioFormat &input, const AudioFormat &output) {
    try {
        return std::make_unique<AudioFormatConverter>(input, output);
    } catch (const platform::Error &) {
        throw AudioSourceError::processingFailed("Unsupported audio format " + input.description() +
                                                 "; failed to create converter");
    }
}

} // namespace

AudioSourceFactory::AudioSourceFactory() : logger_("AudioSourceFactory") {}

AudioSourceFactory::DiskBackedSource AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path &path,
                                                                              int targetSampleRate) const {
    // Taken before the file is opened so that loadDuration covers the opening; a steady clock
    // ignores changes of the system time.
    const auto start = std::chrono::steady_clock::now();
    try {
        AudioFile file(path);
        const AudioFormat &input = file.processingFormat();
        const AudioFormat output = AudioFormat::float32(targetSampleRate, 1);
        if (!output.isValid())
            throw AudioSourceError::processingFailed("Invalid target sample rate " + std::to_string(targetSampleRate) +
                                                     " Hz");
        try {
            // A refusal is rethrown with its own text, so the caller sees it without the prefix
            // that the general handler adds.
            AudioFormatConverter::checkRateIncrease(input.sampleRate, output.sampleRate);
        } catch (const platform::Error &refusal) {
            throw AudioSourceError::processingFailed(refusal.what());
        }
        // Created after the rate checks, so a refused rate creates no file. An exception between
        // here and keep() removes the file through the destructor.
        TemporarySampleFile temporary;
        const auto converter = makeConverter(input, output);
        logger_.debug("Streaming conversion " + platform::formatNumber(input.sampleRate) + "Hz×" +
                      std::to_string(input.channelCount) + "ch → " + platform::formatNumber(output.sampleRate) + "Hz×" +
                      std::to_string(output.channelCount) + "ch");

        std::int64_t written = 0;
        // Logged here because the outer handler passes an AudioSourceError on without logging it.
        try {
            written = streamConvert(file, *converter, temporary);
        } catch (...) {
            logger_.error("Streaming conversion failed before file mapping: " +
                          platform::describe(std::current_exception()));
            throw;
        }
        temporary.finish();
        logger_.debug("Streaming audio temp file size=" + std::to_string(std::filesystem::file_size(temporary.path())) +
                      " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(written));

        DiskBackedAudioSampleSource source = DiskBackedAudioSampleSource::open(temporary.path());
        // A difference is only logged; callers get the source's own count, not the tracked one.
        if (source.sampleCount() != written)
            logger_.warning("Sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                            ", tracked=" + std::to_string(written) + "); continuing");
        // Comes after the opening: had open thrown, the destructor would still have deleted the
        // file.
        temporary.keep();
        return {std::move(source), secondsSince(start)};
    } catch (const AudioSourceError &) {
        // This handler must precede the general one, which would wrap the message a second time.
        throw;
    } catch (...) {
        const std::string message =
            "Streaming audio source creation failed: " + platform::describe(std::current_exception());
        logger_.error(message);
        throw AudioSourceError::processingFailed(message);
    }
}

} // namespace sonvale

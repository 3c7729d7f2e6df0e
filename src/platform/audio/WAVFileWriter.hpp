#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace sonvale::platform::audio {

class AudioPCMBuffer;

// Writes a 16-bit PCM WAV file. The header is rewritten after every append, so the file on disk is
// always complete and its length counts everything written so far: a reader may open it while it is
// being written, and a process killed mid-recording leaves a valid file. One writer serves one thread
// at a time (callers append from a serial queue).
class WAVFileWriter {
public:
    // When the file takes its name.
    enum class Placement {
        // At once: a valid empty WAV file replaces any file at the path in one step.
        immediately,
        // Only when kept: until then the file is written under a hidden name beside the path, and the
        // file at the path stays as it is. A writer that ends without being kept removes its file, and
        // so does an interrupt (SIGINT, SIGTERM) that ends the process before.
        whenKept,
    };

    // Creates the file (the folder must let a new file be made, and the path must not be a folder). The
    // rate is rounded to whole hertz. Throws AudioError(invalidFormat) for a rate or channel count a WAV
    // header cannot hold, and AudioError(fileWriteFailed), naming the system's reason, when the file
    // cannot be created.
    WAVFileWriter(const std::filesystem::path &path, double sampleRate, std::uint32_t channelCount,
                  Placement placement = Placement::immediately);
    ~WAVFileWriter();
    WAVFileWriter(const WAVFileWriter &) = delete;
    WAVFileWriter &operator=(const WAVFileWriter &) = delete;

    const std::filesystem::path &path() const noexcept { return path_; }
    std::uint32_t sampleRate() const noexcept { return sampleRate_; }
    std::uint32_t channelCount() const noexcept { return channelCount_; }
    // Frames written so far.
    std::int64_t length() const noexcept { return length_; }

    // Appends the buffer's frames (float samples are clipped to [-1, 1]; NaN and infinities become 0). The buffer may
    // be float or 16-bit, interleaved or not, at any rate, but must have the file's channel count. Throws
    // AudioError(fileWriteFailed) when the file is closed, the channels differ or the disk refuses.
    void write(const AudioPCMBuffer &buffer);
    // Closes the file; later writes fail. Also done by the destructor.
    void close() noexcept;

    // Whether the file has its name (always, unless made to wait until kept).
    bool isKept() const;
    // Gives the files of writers made `whenKept` their names, replacing the files there, all or none:
    // when one cannot take its name, those moved already go back and every replaced file is as it was.
    // (On a file system that cannot swap two names in one step, a file already replaced stays replaced.)
    // A file that has already failed to take audio would replace a whole file with a short one that
    // takes no more, so then none moves and the failure of its write is thrown. May run while another
    // thread writes. Throws AudioError(fileWriteFailed), naming the file and the system's reason.
    static void keepTogether(std::span<WAVFileWriter *const> writers);

private:
    std::filesystem::path path_;
    std::uint32_t sampleRate_;
    std::uint32_t channelCount_;
    std::int64_t length_ = 0;
    void *file_ = nullptr; // the library's handle, kept out of this header
    // Guards where the file is now: its path once kept, else its hidden name.
    mutable std::mutex placement_;
    std::filesystem::path location_;
    // Why the file stopped taking audio, once a write has failed; guarded as `location_`.
    std::string failure_;
    // The hidden file's registration for removal by an interrupt, until the file is kept.
    std::optional<std::size_t> interruptTicket_;

    [[noreturn]] void failWriting(const std::string &reason);
};

} // namespace sonvale::platform::audio

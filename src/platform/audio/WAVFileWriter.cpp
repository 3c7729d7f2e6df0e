#include "platform/audio/WAVFileWriter.hpp"

#include "platform/audio/AudioError.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/core/RemovalOnInterrupt.hpp"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace sonvale::platform::audio {

namespace {

SNDFILE *handle(void *file) {
    return static_cast<SNDFILE *>(file);
}

template <typename T> const T *channelData(const AudioPCMBuffer &buffer, std::uint32_t channel);
template <> const float *channelData(const AudioPCMBuffer &buffer, std::uint32_t channel) {
    return buffer.floatChannelData(channel);
}
template <> const std::int16_t *channelData(const AudioPCMBuffer &buffer, std::uint32_t channel) {
    return buffer.int16ChannelData(channel);
}

// The buffer's frames laid out interleaved, as the file stores them.
template <typename T> std::vector<T> interleaved(const AudioPCMBuffer &buffer) {
    const std::uint32_t channels = buffer.format().channelCount;
    std::vector<T> frames(std::size_t{buffer.frameLength()} * channels);
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        const T *in = channelData<T>(buffer, channel);
        for (std::uint32_t i = 0; i < buffer.frameLength(); ++i)
            frames[std::size_t{i} * channels + channel] = in[std::size_t{i} * buffer.stride()];
    }
    return frames;
}

// A NaN or an infinity has no level: it is written as silence. With the library's clipping a NaN
// would otherwise land on an arbitrary extreme and an infinity on full scale.
std::vector<float> withNonFiniteSilenced(std::vector<float> frames) {
    for (float &sample : frames)
        if (!std::isfinite(sample))
            sample = 0;
    return frames;
}

std::uint32_t littleEndian32(const unsigned char *bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

void putLittleEndian32(std::fstream &file, std::streamoff offset, std::uint32_t value) {
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 24)};
    file.seekp(offset);
    file.write(bytes, 4);
}

// Where the "data" chunk's size field sits, found by walking the chunks after "RIFF….WAVE"; -1 if not found.
std::streamoff dataSizeField(std::fstream &file, std::uintmax_t fileSize) {
    std::streamoff offset = 12;
    unsigned char header[8];
    while (static_cast<std::uintmax_t>(offset) + 8 <= fileSize) {
        file.seekg(offset);
        if (!file.read(reinterpret_cast<char *>(header), 8))
            return -1;
        if (std::equal(header, header + 4, "data"))
            return offset + 4;
        offset += 8 + static_cast<std::streamoff>(littleEndian32(header + 4)) + (littleEndian32(header + 4) & 1);
    }
    return -1;
}

// Makes the header tell the data the file really holds, in whole frames: after a failed write the
// library's count can include frames that never reached the disk, and a reader trusting the header
// would read past the end. Overwriting the header and shrinking the file need no new space on a full disk.
void trimHeaderToData(const std::filesystem::path &path, std::uint32_t bytesPerFrame) {
    std::error_code error;
    const std::uintmax_t fileSize = std::filesystem::file_size(path, error);
    if (error)
        return;
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    const std::streamoff sizeField = file ? dataSizeField(file, fileSize) : -1;
    if (sizeField < 0)
        return;
    const auto dataStart = static_cast<std::uintmax_t>(sizeField) + 4;
    const std::uintmax_t dataBytes = (fileSize - std::min(fileSize, dataStart)) / bytesPerFrame * bytesPerFrame;
    if (dataStart + dataBytes > 0xFFFFFFFFull)
        return;
    file.clear();
    putLittleEndian32(file, sizeField, static_cast<std::uint32_t>(dataBytes));
    putLittleEndian32(file, 4, static_cast<std::uint32_t>(dataStart + dataBytes - 8));
    file.close();
    std::filesystem::resize_file(path, dataStart + dataBytes, error);
}

[[noreturn]] void failCreating(const std::filesystem::path &path, const std::string &reason) {
    throw AudioError(AudioErrorCode::fileWriteFailed, "Couldn't create WAV file " + path.string() + ": " + reason);
}

// A file open for writing under a hidden name beside `path`, which it takes once it is a valid WAV file.
struct FileBeside {
    int descriptor;
    std::filesystem::path name;
};

// Creates an empty file beside `path` under a name nothing has yet (permissions as for any new file).
// Throws, naming the system's reason, when the folder refuses it.
FileBeside createBeside(const std::filesystem::path &path) {
    std::random_device entropy;
    int error = EEXIST;
    for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(entropy()));
        auto name = path.parent_path() / ("." + path.filename().string() + suffix);
        const int descriptor = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0)
            return {descriptor, std::move(name)};
        error = errno;
    }
    failCreating(path, std::strerror(error));
}

// A folder at the path is never replaced: the recording would vanish into it or take it away.
void refuseFolderAt(const std::filesystem::path &path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        failCreating(path, std::strerror(EISDIR));
}

enum class NameMove { swapped, renamed };

// Moves the file at `from` to `to`. A file already at `to` then sits at `from`, where the file system
// can swap two names in one step, so the move can be undone; elsewhere it is replaced. Returns the
// system's error number, 0 on success.
int moveOnto(const std::filesystem::path &from, const std::filesystem::path &to, NameMove &how) {
    struct stat status;
    if (::lstat(to.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return EISDIR;
        how = NameMove::swapped;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0)
            return 0;
        // ENOENT: the file went meanwhile; EINVAL or ENOSYS: no swapping here.
        if (errno != ENOENT && errno != EINVAL && errno != ENOSYS)
            return errno;
    }
    how = NameMove::renamed;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void moveBack(const std::filesystem::path &from, const std::filesystem::path &to, NameMove how) {
    if (how == NameMove::swapped)
        ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE);
    else
        ::rename(to.c_str(), from.c_str());
}

} // namespace

WAVFileWriter::WAVFileWriter(const std::filesystem::path &path, double sampleRate, std::uint32_t channelCount,
                             Placement placement)
    : path_(path), sampleRate_(0), channelCount_(channelCount) {
    // The header holds the byte rate (rate × 2 × channels) in 32 bits.
    const bool representable = std::isfinite(sampleRate) && sampleRate >= 0.5 && sampleRate < 2147483647.0 &&
                               channelCount >= 1 && channelCount <= 1024;
    if (!representable || std::uint64_t(std::lround(sampleRate)) * 2 * channelCount > 0xFFFFFFFFull)
        throw AudioError(AudioErrorCode::invalidFormat, "A WAV file can't hold " + std::to_string(channelCount) +
                                                            " channels at " + std::to_string(sampleRate) + " Hz");
    sampleRate_ = static_cast<std::uint32_t>(std::lround(sampleRate));
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate_);
    info.channels = static_cast<int>(channelCount);
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // A file already at the path is replaced in one step once the new one is a valid WAV file (or, when
    // kept, has begun to hold what it was made for): until then readers see the old file whole, and a
    // failure leaves it as it was. Writing into it in place would instead empty it first, and write
    // through any other name (a hard or symbolic link) it has.
    refuseFolderAt(path);
    const FileBeside beside = createBeside(path);
    SNDFILE *file = sf_open_fd(beside.descriptor, SFM_WRITE, &info, SF_TRUE);
    if (!file) {
        // The library has closed the descriptor it was given for good.
        const std::string reason = sf_strerror(nullptr);
        ::unlink(beside.name.c_str());
        failCreating(path, reason);
    }
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The header the library writes on opening is provisional (its sizes are not yet consistent): a
    // process killed before the first write would leave a file no reader accepts. Written now, it
    // describes a valid empty recording from the first moment.
    sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    location_ = beside.name;
    if (placement == Placement::immediately) {
        if (::rename(beside.name.c_str(), path.c_str()) != 0) {
            const int error = errno;
            sf_close(file);
            ::unlink(beside.name.c_str());
            failCreating(path, std::strerror(error));
        }
        location_ = path;
    } else {
        interruptTicket_ = RemovalOnInterrupt::add(location_);
    }
    file_ = file;
}

WAVFileWriter::~WAVFileWriter() {
    close();
    if (!isKept())
        ::unlink(location_.c_str());
    if (interruptTicket_)
        RemovalOnInterrupt::drop(*interruptTicket_);
}

bool WAVFileWriter::isKept() const {
    const std::lock_guard lock(placement_);
    return location_ == path_;
}

void WAVFileWriter::keepTogether(std::span<WAVFileWriter *const> writers) {
    struct Moved {
        WAVFileWriter *writer;
        NameMove how;
    };
    // Held until every file has its name, so that a failing write trims the file where it is.
    std::vector<std::unique_lock<std::mutex>> locks;
    for (WAVFileWriter *writer : writers)
        locks.emplace_back(writer->placement_);
    for (WAVFileWriter *writer : writers)
        if (!writer->failure_.empty() && writer->location_ != writer->path_)
            throw AudioError(AudioErrorCode::fileWriteFailed, writer->failure_);
    // An interrupt meanwhile would find some files moved and others not.
    const RemovalOnInterrupt::Hold interrupts;
    std::vector<Moved> moved;
    for (WAVFileWriter *writer : writers) {
        if (writer->location_ == writer->path_)
            continue;
        NameMove how;
        if (const int error = moveOnto(writer->location_, writer->path_, how)) {
            for (auto undo = moved.rbegin(); undo != moved.rend(); ++undo)
                moveBack(undo->writer->location_, undo->writer->path_, undo->how);
            failCreating(writer->path_, std::strerror(error));
        }
        moved.push_back({writer, how});
    }
    for (const auto &[writer, how] : moved) {
        // The replaced file now sits under the hidden name.
        if (how == NameMove::swapped)
            ::unlink(writer->location_.c_str());
        writer->location_ = writer->path_;
        if (writer->interruptTicket_)
            RemovalOnInterrupt::drop(*writer->interruptTicket_);
    }
}

void WAVFileWriter::close() noexcept {
    if (file_)
        sf_close(handle(file_));
    file_ = nullptr;
}

void WAVFileWriter::write(const AudioPCMBuffer &buffer) {
    if (!file_)
        throw AudioError(AudioErrorCode::fileWriteFailed, "WAV file " + path_.string() + " is closed");
    if (buffer.format().channelCount != channelCount_)
        throw AudioError(AudioErrorCode::fileWriteFailed, "WAV file " + path_.string() + " has " +
                                                              std::to_string(channelCount_) + " channels, the buffer " +
                                                              std::to_string(buffer.format().channelCount));
    if (buffer.frameLength() == 0)
        return;
    sf_count_t written = 0;
    if (buffer.format().commonFormat == CommonFormat::int16)
        written = sf_writef_short(handle(file_), interleaved<std::int16_t>(buffer).data(), buffer.frameLength());
    else
        written = sf_writef_float(handle(file_), withNonFiniteSilenced(interleaved<float>(buffer)).data(),
                                  buffer.frameLength());
    if (written > 0)
        length_ += written;
    if (written != buffer.frameLength())
        failWriting(sf_strerror(handle(file_)));
}

// A failed write (a full disk, say) ends the file: it is closed with a header that matches the frames
// it really holds, and later writes fail as writes to a closed file.
void WAVFileWriter::failWriting(const std::string &reason) {
    close();
    const std::string message = "Couldn't write to WAV file " + path_.string() + ": " + reason;
    {
        const std::lock_guard lock(placement_);
        trimHeaderToData(location_, 2 * channelCount_);
        failure_ = message;
    }
    throw AudioError(AudioErrorCode::fileWriteFailed, message);
}

} // namespace sonvale::platform::audio

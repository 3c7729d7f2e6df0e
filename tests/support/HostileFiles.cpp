/*
 * Puts paths that are awkward to read on disk, one kind at a time, and runs a caller's check
 * against each. The check for refusals is the same loop with a lambda that searches the returned
 * message for the file name. While a FIFO is checked, a background thread waits for a reader and
 * writes to it, sharing an atomic stop flag with the thread that owns the feeder. The feeder has
 * to end before its path is removed and reused.
 */
#include "support/HostileFiles.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace sonvale::testing {

namespace fs = std::filesystem;

const std::vector<HostileFile> &allHostileFiles() {
    static const std::vector<HostileFile> kinds{HostileFile::fifo, HostileFile::devZeroLink, HostileFile::folder,
                                                HostileFile::empty, HostileFile::oversized};
    return kinds;
}

const std::vector<HostileFile> &allHostileFilesAndHeaderOnly() {
    static const std::vector<HostileFile> kinds = [] {
        auto all = allHostileFiles();
        all.push_back(HostileFile::headerOnly);
        return all;
    }();
    return kinds;
}

std::string nameOf(HostileFile kind) {
    switch (kind) {
    case HostileFile::fifo:
        return "FIFO";
    case HostileFile::devZeroLink:
        return "link to /dev/zero";
    case HostileFile::folder:
        return "folder";
    case HostileFile::empty:
        return "empty file";
    case HostileFile::oversized:
        return "oversized file";
    case HostileFile::headerOnly:
        return "header-only file";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "?";
}

void placeHostileFile(const fs::path &path, HostileFile kind, std::uintmax_t oversizedBytes,
                      const std::string &headerOnlyBytes) {
    fs::create_directories(path.parent_path());
    switch (kind) {
    case HostileFile::fifo:
        if (::mkfifo(path.c_str(), 0600) != 0)
            throw std::runtime_error("cannot make FIFO " + path.string());
        return;
    case HostileFile::devZeroLink:
        fs::create_symlink("/dev/zero", path);
        return;
    case HostileFile::folder:
        fs::create_directory(path);
        return;
    case HostileFile::empty:
        std::ofstream(path, std::ios::binary).flush();
        return;
    case HostileFile::oversized:
        // resize_file needs an existing file, so an empty one is made first; the temporary stream
        // closes at the end of this statement, before the size changes.
        std::ofstream(path, std::ios::binary).flush();
        fs::resize_file(path, oversizedBytes);
        return;
    case HostileFile::headerOnly:
        std::ofstream(path, std::ios::binary) << headerOnlyBytes;
        return;
    }
}

namespace {

// A writing end of the FIFO once some reader has opened it, or -1 when `stop` came first (or the FIFO
// is gone). Opened without blocking, so that a FIFO nobody opens (or a reader removes) cannot keep the
// feeder waiting.
int writingEndOnceRead(const fs::path &fifo, const std::atomic<bool> &stop) {
    while (!stop.load()) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Blocking goes back on for the writes, so that bytes beyond the pipe's capacity wait for
        // the reader instead of failing with EAGAIN.
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        // ENXIO means that no reader has the FIFO open yet. That, an interrupted call and a
        // missing path are tried again each millisecond until `stop` is set; another error gives
        // up at once.
        if (errno != ENXIO && errno != EINTR && errno != ENOENT)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

} // namespace

// The thread starts inside the initializer list and uses the other members at once, so writer_
// must stay the last member declared: members are initialized in declaration order.
FifoFeeder::FifoFeeder(fs::path fifo, std::string bytes)
    : fifo_(std::move(fifo)), bytes_(std::move(bytes)), writer_([this] {
          // A reader that opened and closed the FIFO at once leaves no one to write to: the write
          // then fails with EPIPE instead of a signal ending the test.
          sigset_t pipeSignal;
          sigemptyset(&pipeSignal);
          sigaddset(&pipeSignal, SIGPIPE);
          // The mask belongs to this thread alone; the test's other threads keep theirs.
          pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
          const int fd = writingEndOnceRead(fifo_, stop_);
          if (fd < 0)
              return;
          std::size_t done = 0;
          while (done < bytes_.size()) {
              const auto written = ::write(fd, bytes_.data() + done, bytes_.size() - done);
              // A write may take only part of the bytes: if 3 of 5 go out, the next one starts at
              // offset 3 with 2 left. An error ends the feeding quietly.
              if (written <= 0)
                  break;
              done += static_cast<std::size_t>(written);
          }
          ::close(fd);
      }) {}

// The flag is read only while waiting for a reader. Once writing has begun, the join lasts until
// the bytes are written or a write fails because the reader has closed its end.
FifoFeeder::~FifoFeeder() {
    stop_.store(true);
    writer_.join();
}

void forEachHostileFile(const fs::path &folder, const std::string &name, std::uintmax_t oversizedBytes,
                        const std::function<void(const fs::path &, HostileFile)> &check,
                        const std::vector<HostileFile> &kinds, const std::string &fifoBytes,
                        const std::string &headerOnlyBytes) {
    for (const HostileFile kind : kinds) {
        SCOPED_TRACE(nameOf(kind));
        const fs::path path = folder / name;
        // Clears what an earlier run left, since making a FIFO or a link fails on a taken path.
        // For a link this removes the link and not its target.
        fs::remove_all(path);
        placeHostileFile(path, kind, oversizedBytes, headerOnlyBytes);
        std::optional<FifoFeeder> feeder;
        if (kind == HostileFile::fifo)
            feeder.emplace(path, fifoBytes);
        check(path, kind);
        // The thread must end before the path is reused: still polling, it could open the next
        // kind placed there, such as the link to /dev/zero.
        feeder.reset();
        fs::remove_all(path);
    }
}

void expectHostileFilesRefused(const fs::path &folder, const std::string &name, std::uintmax_t oversizedBytes,
                               const std::function<std::string(const fs::path &)> &refusal,
                               const std::vector<HostileFile> &kinds, const std::string &fifoBytes,
                               const std::string &headerOnlyBytes) {
    forEachHostileFile(
        folder, name, oversizedBytes,
        [&](const fs::path &path, HostileFile) {
            // Only the last component is looked for, so a `name` of "sub/model.bin" needs
            // "model.bin" in the message. An empty message fails.
            EXPECT_NE(refusal(path).find(fs::path(name).filename().string()), std::string::npos);
        },
        kinds, fifoBytes, headerOnlyBytes);
}

} // namespace sonvale::testing

#include "support/HostileFiles.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
    }
    return "?";
}

void placeHostileFile(const fs::path &path, HostileFile kind, std::uintmax_t oversizedBytes) {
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
        std::ofstream(path, std::ios::binary).flush();
        fs::resize_file(path, oversizedBytes);
        return;
    }
}

FifoFeeder::FifoFeeder(fs::path fifo)
    : fifo_(std::move(fifo)), writer_([path = fifo_] {
          // A reader that opened and closed the FIFO at once leaves no one to write to: the write
          // then fails with EPIPE instead of a signal ending the test.
          sigset_t pipeSignal;
          sigemptyset(&pipeSignal);
          sigaddset(&pipeSignal, SIGPIPE);
          pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
          const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
          if (fd < 0)
              return;
          constexpr char junk[] = "\x01junk";
          [[maybe_unused]] const auto written = ::write(fd, junk, sizeof junk - 1);
          ::close(fd);
      }) {}

FifoFeeder::~FifoFeeder() {
    // The writer waits in open() until some reader opens the FIFO; be that reader if no one was.
    const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (fd >= 0)
        ::close(fd);
}

void expectHostileFilesRefused(const fs::path &folder, const std::string &name, std::uintmax_t oversizedBytes,
                               const std::function<std::string(const fs::path &)> &refusal,
                               const std::vector<HostileFile> &kinds) {
    for (const HostileFile kind : kinds) {
        SCOPED_TRACE(nameOf(kind));
        const fs::path path = folder / name;
        fs::remove_all(path);
        placeHostileFile(path, kind, oversizedBytes);
        std::optional<FifoFeeder> feeder;
        if (kind == HostileFile::fifo)
            feeder.emplace(path);
        EXPECT_NE(refusal(path).find(fs::path(name).filename().string()), std::string::npos);
        feeder.reset();
        fs::remove_all(path);
    }
}

} // namespace sonvale::testing

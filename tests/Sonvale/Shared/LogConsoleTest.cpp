/*
 * Checks what LogConsole writes to the file descriptor it is given, using a pipe in place of
 * standard error. The console formats a message and writes it before returning, so a test can read
 * the pipe straight afterwards.
 */
#include "Sonvale/Shared/LogConsole.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using sonvale::AppLogger;
using sonvale::LogConsole;

namespace {

// A pipe whose read end collects what the console wrote.
class Pipe {
public:
    // The read end is non-blocking because the write end stays open in this process: read would
    // never see an end of file and would hang once the pipe is empty.
    Pipe() {
        EXPECT_EQ(::pipe(fds_), 0);
        ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    }
    ~Pipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int writeEnd() const { return fds_[1]; }
    std::string drained() const {
        std::string text;
        char buffer[256];
        // On an empty pipe read returns -1, which ends the loop.
        for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }

private:
    int fds_[2]{-1, -1};
};

} // namespace

TEST(LogConsole, WritesTheMirrorLineForEveryLevel) {
    Pipe pipe;
    const std::chrono::system_clock::time_point moment{std::chrono::milliseconds(1'765'000'000'042)};
    // The fixed clock gives the console the same time that the expected lines are built with.
    LogConsole console(pipe.writeEnd(), [moment] { return moment; });
    console.write(AppLogger::Level::info, "Host", "hello");
    console.write(AppLogger::Level::warning, "ModelHub", "x\ny");
    EXPECT_EQ(pipe.drained(), AppLogger::mirrorLine(AppLogger::Level::info, "Host", "hello", moment) +
                                  AppLogger::mirrorLine(AppLogger::Level::warning, "ModelHub", "x\ny", moment));
}

TEST(LogConsole, InvalidUtf8IsNotWritten) {
    Pipe pipe;
    LogConsole console(pipe.writeEnd());
    // 0xC3 opens a two-byte UTF-8 sequence that never finishes. The whole message is dropped,
    // including its valid beginning.
    console.write(AppLogger::Level::error, "A", "bad \xC3");
    EXPECT_EQ(pipe.drained(), "");
}

TEST(LogConsole, FailedWriteIsReportedOnStandardOutput) {
    // Descriptor -1 makes the write fail with EBADF, whose system text ends the expected line.
    LogConsole console(-1);
    ::testing::internal::CaptureStdout();
    console.write(AppLogger::Level::fault, "A", "lost");
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Fatal: Failed to write to standard error. Underlying error: Bad file descriptor\n");
}

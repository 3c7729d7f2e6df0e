/*
 * Checks the logger's line format, level filter, subsystem setting, console mirror and behaviour
 * under several threads. A LogCapture collects the messages logged and, separately, the lines
 * mirrored to the console, so the two paths can be compared. Level, mirroring and default
 * subsystem are process-wide, which is why the fixture puts them back after each test.
 */
#include "Sonvale/Shared/AppLogger.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

using sonvale::AppLogger;
using Level = AppLogger::Level;
using sonvale::testing::LogCapture;

namespace {

// Restores the process-wide logger settings after each test.
class AppLoggerTest : public ::testing::Test {
protected:
    void TearDown() override {
        AppLogger::setMinimumLevel(Level::debug);
        AppLogger::setMirrorsToConsole(true);
        AppLogger::setDefaultSubsystem("com.tallisk");
    }
    // Sends one message per level in rising order; the expected lists in the matrix test rely on
    // both the letters and the order.
    void logAll(const AppLogger& logger) {
        logger.debug("d");
        logger.info("i");
        logger.notice("n");
        logger.warning("w");
        logger.error("e");
        logger.fault("f");
    }
};

// Builds the time point from local clock parts, so the hour expected in a mirror line holds in
// whatever time zone the test runs.
std::chrono::system_clock::time_point localTime(int h, int m, int s, int ms) {
    std::tm parts{};
    parts.tm_year = 126;
    parts.tm_mon = 0;
    parts.tm_mday = 15;
    parts.tm_hour = h;
    parts.tm_min = m;
    parts.tm_sec = s;
    // A negative value lets mktime work out whether daylight saving applies.
    parts.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&parts)) + std::chrono::milliseconds(ms);
}

} // namespace

TEST_F(AppLoggerTest, MirrorLineHasTimeLevelAndCategory) {
    EXPECT_EQ(AppLogger::mirrorLine(Level::warning, "ModelHub", "x", localTime(14, 3, 7, 215)),
              "[14:03:07.215] [WARN] [Sonvale.ModelHub] x\n");
    // Milliseconds are padded to three digits, and a line break inside the message is kept as it
    // is.
    EXPECT_EQ(AppLogger::mirrorLine(Level::fault, "A", "two\nlines", localTime(0, 0, 0, 5)),
              "[00:00:00.005] [FAULT] [Sonvale.A] two\nlines\n");
}

TEST_F(AppLoggerTest, LevelAndMirrorMatrix) {
    struct Case {
        Level minimum;
        bool mirrors;
        std::vector<std::string> logged;
        size_t mirrored;
    };
    // Only warnings and above are mirrored: at the debug minimum six messages are logged but three
    // reach the console. Turning the mirror off leaves the logged messages alone.
    const Case cases[] = {
        {Level::debug, true, {"d", "i", "n", "w", "e", "f"}, 3},
        {Level::error, true, {"e", "f"}, 2},
        {Level::debug, false, {"d", "i", "n", "w", "e", "f"}, 0},
        {Level::fault, true, {"f"}, 1},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case starts the counts from zero.
        LogCapture capture;
        AppLogger::setMinimumLevel(c.minimum);
        AppLogger::setMirrorsToConsole(c.mirrors);
        logAll(AppLogger("Matrix"));
        EXPECT_EQ(capture.messages(), c.logged) << static_cast<int>(c.minimum) << c.mirrors;
        EXPECT_EQ(capture.consoleLines().size(), c.mirrored) << static_cast<int>(c.minimum) << c.mirrors;
    }
}

TEST_F(AppLoggerTest, RawLevelsOutsideRangeGiveNoLevel) {
    // The six levels have raw values 0 to 5, so 6 and -1 are the nearest values outside.
    EXPECT_EQ(AppLogger::levelFromRawValue(6), std::nullopt);
    EXPECT_EQ(AppLogger::levelFromRawValue(-1), std::nullopt);
    EXPECT_EQ(AppLogger::levelFromRawValue(3), Level::warning);
    EXPECT_LT(Level::debug, Level::fault);
}

TEST_F(AppLoggerTest, DefaultSubsystemAppliesOnlyToLaterLoggers) {
    AppLogger before("X");
    AppLogger::setDefaultSubsystem("com.other");
    AppLogger after("X");
    // A logger fixes its subsystem when it is constructed, so the later change of default does not
    // reach it.
    EXPECT_EQ(before.subsystem(), "com.tallisk");
    EXPECT_EQ(after.subsystem(), "com.other");
    EXPECT_EQ(AppLogger("com.sonvale.tts", "G2P").subsystem(), "com.sonvale.tts");
}

TEST_F(AppLoggerTest, FailedConsoleWriteIsReportedAndLoggingContinues) {
    LogCapture capture;
    AppLogger::Sinks failing;
    // A console sink reports failure by returning a message. This one fails each time, so two
    // warnings must give two reports on standard output.
    failing.console = [](std::string_view) { return std::string("Bad file descriptor"); };
    auto previous = AppLogger::replaceSinks(failing);
    ::testing::internal::CaptureStdout();
    AppLogger("X").warning("first");
    AppLogger("X").warning("second");
    // Pushes buffered output through before the capture is read.
    std::fflush(stdout);
    const auto out = ::testing::internal::GetCapturedStdout();
    // Puts back the sinks that were in place before the failing ones.
    AppLogger::replaceSinks(previous);
    EXPECT_EQ(out, "Failed to write to stderr: Bad file descriptor\nFailed to write to stderr: Bad file descriptor\n");
}

TEST_F(AppLoggerTest, ConcurrentLoggingKeepsEveryLine) {
    LogCapture capture;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            AppLogger logger("T" + std::to_string(t));
            for (int i = 0; i < 200; ++i)
                logger.warning("m");
        });
    // Destroying a jthread joins it, so clearing the vector waits for all eight writers. Only then
    // is the count of 8 × 200 = 1600 lines final.
    threads.clear();
    EXPECT_EQ(capture.consoleLines().size(), 1600u);
}

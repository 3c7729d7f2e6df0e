/*
 * Checks roundedSeconds, which brings a time to two decimals, with a table of values, and
 * exitWithError, which reports a failure as one JSON line and ends the process. The latter runs in
 * a death-test child whose standard output goes to a file that the parent reads afterwards.
 */
#include "ombrel-listen/Listen.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <unistd.h>

namespace ombrel {
namespace {

TEST(RoundedSeconds, HalvesAwayFromZeroOnTheDoubleProduct) {
    struct Case {
        double in, want;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    // As doubles, 1.005 * 100 is just under 100.5 and gives 1.0, while 2.675 * 100 is exactly
    // 267.5 and gives 2.68. 1e307 * 100 overflows, yet the value must come back unchanged.
    for (auto [in, want] : {Case{12.344, 12.34},
                            {0.125, 0.13},
                            {-0.125, -0.13},
                            {1.005, 1.0},
                            {2.675, 2.68},
                            {0.0025, 0.0},
                            {-0.0049, 0.0},
                            {59.999, 60.0},
                            {3600.5, 3600.5},
                            {1e307, 1e307},
                            {inf, 0.0},
                            {-inf, 0.0},
                            {std::nan(""), 0.0}})
        EXPECT_EQ(roundedSeconds(in), want) << in;
}

TEST(ExitWithError, WritesTheErrorLineThenEndsWithoutRunningExitHandlers) {
    sonvale::testing::TemporaryDirectory directory;
    const auto output = directory / "stdout";

    EXPECT_EXIT(
        {
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, STDOUT_FILENO);
            // Stands for the clean-up of statics that capture threads may still be using.
            std::atexit([] {
                // write bypasses the stdio buffers, so the marker would reach the file as soon as
                // the handler ran.
                constexpr char marker[] = "exit handler ran\n";
                [[maybe_unused]] auto written = ::write(STDOUT_FILENO, marker, sizeof marker - 1);
            });
            exitWithError("Disk /data is full");
        },
        ::testing::ExitedWithCode(1), "");

    std::ifstream in(output);
    std::string line, rest;
    ASSERT_TRUE(std::getline(in, line));
    // A second line would be the handler's marker.
    EXPECT_FALSE(std::getline(in, rest)) << rest;
    EXPECT_NE(line.find(R"(Disk \/data is full)"), std::string::npos) << line;
    EXPECT_EQ(nlohmann::json::parse(line), (nlohmann::json{{"type", "error"}, {"message", "Disk /data is full"}}));
}

} // namespace
} // namespace ombrel

/*
 * Checks the host description and its log line, the wording of memory sizes and the memory figures
 * of the running process. Most tests either fill a Host by hand and pass it to summary, or write
 * small system files under a temporary root and let currentHost read them from there. The logging
 * tests call one reporter, or the process-wide logOnce, from ten threads and count the captured
 * entries.
 */
#include "Sonvale/Shared/SystemInfo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/SystemInfoReporter.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

using sonvale::AppLogger;
using sonvale::SystemInfo;
using sonvale::testing::LogCapture;

namespace {

// Creates the parent directories first, because an ofstream does not make them and would fail
// without a word. Binary mode writes zero bytes and line ends exactly as given.
void writeFile(const std::filesystem::path &path, const std::string &content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A host with its optional fields filled in, so a test can take one away and watch the fallback.
// The two processor counts differ, which lets "cores=14/16" show that the active count comes
// first.
SystemInfo::Host sampleHost() {
    SystemInfo::Host host;
    host.osName = "Linux";
    host.osVersion = "6.1.0-18-amd64";
    host.architecture = "x86_64";
    host.brandString = "AMD Ryzen 7 5800X 8-Core Processor";
    host.model = "B550 AORUS ELITE";
    host.activeProcessors = 14;
    host.processors = 16;
    host.physicalMemoryBytes = 16ull << 30;
    return host;
}

} // namespace

TEST(SystemInfo, SummaryLineFallsBackFromBrandToModelToUnknown) {
    auto host = sampleHost();
    EXPECT_EQ(SystemInfo::summary(host), "Linux 6.1.0-18-amd64, arch=x86_64, chip=AMD Ryzen 7 5800X 8-Core Processor, "
                                         "cores=14/16, mem=16 GB, rosetta=false");
    host.brandString.reset();
    EXPECT_NE(SystemInfo::summary(host).find(", chip=B550 AORUS ELITE, "), std::string::npos);
    host.model.reset();
    host.translated = true;
    EXPECT_NE(SystemInfo::summary(host).find(", chip=UnknownChip, "), std::string::npos);
    EXPECT_TRUE(SystemInfo::summary(host).ends_with(", rosetta=true"));
}

TEST(SystemInfo, ReadsProcessorAndBoardFromSystemFiles) {
    // The model text below needs its explicit length of 27 (22 characters, the zero byte, 4 of
    // junk); built from the bare literal, the string would stop at the zero byte and the cut would
    // go untested.
    sonvale::testing::TemporaryDirectory root;
    // Board models in the device tree end with a zero byte.
    writeFile(root.path() / "sys/firmware/devicetree/base/model", std::string("Raspberry Pi 4 Model B\0junk", 27));
    // There is no "model name" line here, so the brand must stay empty and not pick up some other
    // field.
    writeFile(root.path() / "proc/cpuinfo", "processor\t: 0\nBogoMIPS\t: 108.00\n\n");
    auto host = SystemInfo::currentHost(root.path());
    EXPECT_EQ(host.brandString, std::nullopt);
    EXPECT_EQ(host.model, "Raspberry Pi 4 Model B");

    // The first processor's name wins over the second's, and the byte FF, which is not valid
    // UTF-8, comes back as the replacement character.
    writeFile(root.path() / "proc/cpuinfo", "processor\t: 0\nmodel name\t: Intel(R) Xeon(R) \xFF CPU\n"
                                            "processor\t: 1\nmodel name\t: other\n");
    host = SystemInfo::currentHost(root.path());
    EXPECT_EQ(host.brandString, "Intel(R) Xeon(R) \uFFFD CPU");

    // With no files under the root, brand and model are absent, while the processor counts, memory
    // size and system name must still be filled in.
    sonvale::testing::TemporaryDirectory empty;
    host = SystemInfo::currentHost(empty.path());
    EXPECT_EQ(host.brandString, std::nullopt);
    EXPECT_EQ(host.model, std::nullopt);
    EXPECT_GE(host.processors, host.activeProcessors);
    EXPECT_GT(host.activeProcessors, 0);
    EXPECT_GT(host.physicalMemoryBytes, 0u);
    EXPECT_FALSE(host.osName.empty());
}

TEST(SystemInfo, MemorySizesInBinaryUnits) {
    struct Case {
        std::uint64_t bytes;
        const char *want;
    };
    // The precision grows with the unit in these rows: 1536 bytes are 1.5 KB and read "2 KB", 5.5
    // MB keeps one decimal, and 16651468800 bytes are about 15.508 GB and read "15.51 GB".
    const Case cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {512, "512 bytes"},
        {1536, "2 KB"},
        {5u << 20, "5 MB"},
        {(5u << 20) + (1u << 19), "5.5 MB"},
        {16ull << 30, "16 GB"},
        {16651468800ull, "15.51 GB"},
        {(1ull << 30) - 1, "1 GB"}, // 1024 MB after rounding moves up a unit
        {3ull << 40, "3 TB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SystemInfo::formatMemorySize(c.bytes), c.want) << c.bytes;
}

// The two figures are read at two moments, and the system updates its peak only now and then (memory
// taken back under pressure lowers the current figure without raising the peak), so neither bounds the
// other: each is only a plausible size of this process.
TEST(SystemInfo, ResidentMemoryAndItsPeakAreReported) {
    const auto physical = SystemInfo::currentHost().physicalMemoryBytes;
    for (const auto &figure : {SystemInfo::currentResidentMemoryBytes(), SystemInfo::peakResidentMemoryBytes()}) {
        ASSERT_TRUE(figure);
        EXPECT_GT(*figure, 0u);
        // A physical size of 0 gives no upper bound to compare with, so the check is left out
        // then.
        if (physical > 0) {
            EXPECT_LE(*figure, physical);
        }
    }
}

TEST(SystemInfo, HostLineIsLoggedOnceAcrossConcurrentCallers) {
    LogCapture capture;
    sonvale::SystemInfoReporter reporter;
    const AppLogger logger("ModelHub");
    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < 10; ++i)
            callers.emplace_back([&] { reporter.logOnce(logger); });
    }
    // The callers have been joined by the end of the block above, so the capture is complete when
    // it is read.
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, AppLogger::Level::info);
    EXPECT_EQ(entries[0].category, "ModelHub");
    EXPECT_TRUE(entries[0].message.starts_with("Host environment: ")) << entries[0].message;
    EXPECT_EQ(entries[0].message, "Host environment: " + SystemInfo::summary());
    reporter.logOnce(logger);
    EXPECT_EQ(capture.entries().size(), 1u);
}

// The process-wide line may already have been used up by an earlier caller in the same test run,
// in which case this capture stays empty. That is why the check allows zero entries and not just
// one.
TEST(SystemInfo, ProcessWideLogOnceLogsAtMostOnce) {
    LogCapture capture;
    const AppLogger logger("Loader");
    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < 10; ++i)
            callers.emplace_back([&] { SystemInfo::logOnce(logger); });
    }
    SystemInfo::logOnce(logger);
    EXPECT_LE(capture.entries().size(), 1u);
}

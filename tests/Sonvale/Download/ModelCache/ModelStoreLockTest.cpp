#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/FolderSetAside.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "platform/core/CancellationToken.hpp"
#include "support/FileContents.hpp"
#include "support/LogCapture.hpp"
#include "support/Patience.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sonvale {
namespace model_store_lock_test {
namespace {

namespace fs = std::filesystem;

// The folder's lock held through a descriptor of its own, as another process holds it.
class ForeignHolder {
public:
    explicit ForeignHolder(const fs::path &lockFile) : descriptor_(::open(lockFile.c_str(), O_RDWR | O_CREAT, 0644)) {
        EXPECT_EQ(::flock(descriptor_, LOCK_EX), 0);
    }
    ~ForeignHolder() { ::close(descriptor_); }
    ForeignHolder(const ForeignHolder &) = delete;
    ForeignHolder &operator=(const ForeignHolder &) = delete;

private:
    int descriptor_;
};

// A wait behind another process's download may last minutes: it is said once, where the listener's
// standard error shows it, naming the folder, and it can still be cancelled.
TEST(ModelStoreLock, AWaitForAnotherProcessIsSaidOnceOnStandardErrorAndCanBeCancelled) {
    testing::TemporaryDirectory root;
    const fs::path folder = root / "repo";
    const ForeignHolder holder(ModelStoreLock::lockFile(folder));
    testing::LogCapture log;
    platform::CancellationSource cancel;
    bool cancelled = false;
    std::thread waiter([&] {
        try {
            const ModelStoreLock lock(folder, cancel.token());
        } catch (const platform::CancellationError &) {
            cancelled = true;
        }
    });
    const std::string said = "Another process is working on " + folder.string() + "; waiting for it to finish";
    EXPECT_TRUE(log.waitFor(said, 1, testing::kPatience));
    // The wait polls every 50 ms: a line per poll would show within this window.
    EXPECT_FALSE(log.waitFor(said, 2, std::chrono::milliseconds(500)));
    cancel.cancel();
    waiter.join();
    EXPECT_TRUE(cancelled);
    const auto lines = log.consoleLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string &line) { return line.find(said) != std::string::npos; }),
              1);
}

// Reading is enough to lock, but a lock file that is no file to lock still fails at once, naming the
// folder and the cause, rather than being passed over as a store that cannot be written.
TEST(ModelStoreLock, ALockFileThatIsNoFileFailsAtOnceNamingTheFolder) {
    struct Case {
        const char *name;
        std::function<void(const fs::path &lockFile)> make;
        std::string cause;
    };
    const Case cases[] = {
        {"a directory", [](const fs::path &lockFile) { fs::create_directories(lockFile); }, "Is a directory"},
        {"a dangling link", [](const fs::path &lockFile) { fs::create_symlink("nowhere", lockFile); },
         "Too many levels of symbolic links"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        testing::TemporaryDirectory root;
        const fs::path folder = root / "repo";
        row.make(ModelStoreLock::lockFile(folder));
        try {
            const ModelStoreLock lock(folder);
            ADD_FAILURE() << "locked through " << row.name;
        } catch (const DownloadError &error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(folder.string() + ": "), std::string::npos) << message;
            EXPECT_NE(message.find(row.cause), std::string::npos) << message;
        }
    }
}

// A failing rename stands for a store that cannot be written (a read-only mount).
void refuseRenames() {
    FolderSetAside::renameFoldersWith([](const fs::path &, const fs::path &, std::error_code &error) {
        error = std::make_error_code(std::errc::read_only_file_system);
    });
}

class UnsettledLeftovers : public ::testing::Test {
protected:
    UnsettledLeftovers() { refuseRenames(); }
    ~UnsettledLeftovers() override {
        FolderSetAside::renameFoldersWith({});
        ModelHub::setOfflineMode(false);
    }

    testing::TemporaryDirectory root;
    const fs::path directory = root / "Models";
    const fs::path folder = ModelHub::repositoryFolder(Repo::vad, directory);
};

// What a killed run left that cannot be settled (the whole release waits aside, or a trade of places
// was half done) is never loaded as it is: taking the lock fails, naming the folder and the cause, and
// says whether a load or a download failed. Once the store can be written, the next holder settles it.
TEST_F(UnsettledLeftovers, FailTheLockNamingTheFolderTheCauseAndWhatFailed) {
    struct Case {
        const char *name;
        std::function<void()> leave;
        std::function<void()> take;
        std::string failed;
    };
    const auto leaveSetAside = [&] {
        testing::writeFile(folder.parent_path() / ("." + folder.filename().string() + ".set-aside") / "model.bin",
                           "whole");
        fs::create_directories(folder);
    };
    const auto leaveHalfTrade = [&] {
        testing::writeFile(folder / ".installing-release" / "model.bin", "whole");
        testing::writeFile(folder / ".previous-release" / "model.bin", "old");
    };
    const std::vector<std::string> names{std::string(ModelNames::VAD::sileroVadFile)};
    const auto offlineLoad = [&] {
        ModelHub::setOfflineMode(true);
        ModelHub::loadModels(Repo::vad, names, directory, platform::ml::MLComputeUnits::cpuOnly);
    };
    const auto download = [&] { const ModelStoreLock lock(folder); };
    const Case cases[] = {
        {"set aside, offline load", leaveSetAside, offlineLoad, "Failed to load "},
        {"half trade, offline load", leaveHalfTrade, offlineLoad, "Failed to load "},
        {"set aside, download", leaveSetAside, download, "Failed to download "},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        fs::remove_all(root.path());
        row.leave();
        try {
            row.take();
            ADD_FAILURE() << "leftovers that could not be settled were taken as they are";
        } catch (const DownloadError &error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind(row.failed + folder.string() + ": ", 0), 0u) << message;
            EXPECT_NE(message.find("Read-only file system"), std::string::npos) << message;
        }
        FolderSetAside::renameFoldersWith({});
        EXPECT_NO_THROW(const ModelStoreLock lock(folder)) << "the lock was kept";
        EXPECT_EQ(testing::readFile(folder / "model.bin"), "whole");
        refuseRenames();
    }
}

} // namespace
} // namespace model_store_lock_test
} // namespace sonvale

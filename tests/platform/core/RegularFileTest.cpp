/*
 * Checks the three readers against what they must refuse and what they must return. The first test
 * passes each reader to a shared helper as a callback that turns its failure into text, so the
 * refusals are judged by one piece of code. The second works on an ordinary ten-byte file and pins
 * down lengths, the size limit and the error codes that callers can act on.
 */
#include "platform/core/RegularFile.hpp"
#include "platform/core/WholeFile.hpp"
#include "support/ErrorText.hpp"
#include "support/FileContents.hpp"
#include "support/HostileFiles.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using sonvale::testing::HostileFile;

// Every way in: a FIFO, device or folder is refused without reading, a file past the limit before
// reading (a sparse file of 1 GiB takes neither disk nor memory).
TEST(RegularFile, EveryReaderRefusesWhatIsNoRegularFile) {
    sonvale::testing::TemporaryDirectory folder;
    const std::vector<HostileFile> refusedWhateverTheSize{HostileFile::fifo, HostileFile::devZeroLink,
                                                          HostileFile::folder};
    sonvale::testing::expectHostileFilesRefused(
        folder.path(), "data.bin", 1u << 30,
        [](const fs::path &file) {
            return sonvale::testing::errorOf([&] { platform::readRegularFile(file, 1u << 20); });
        },
        {HostileFile::fifo, HostileFile::devZeroLink, HostileFile::folder, HostileFile::oversized});
    // A head read takes just the first few bytes, so a huge regular file is no reason to refuse
    // it; the oversized kind is therefore left out of this list.
    sonvale::testing::expectHostileFilesRefused(
        folder.path(), "data.bin", 1u << 30,
        [](const fs::path &file) { return sonvale::testing::errorOf([&] { platform::readRegularFileHead(file, 8); }); },
        refusedWhateverTheSize);
    sonvale::testing::expectHostileFilesRefused(
        folder.path(), "data.bin", 1u << 30,
        [](const fs::path &file) {
            return sonvale::testing::errorOf([&] { platform::readWholeFile(file, 1u << 20); });
        },
        {HostileFile::fifo, HostileFile::devZeroLink, HostileFile::folder, HostileFile::oversized});
}

TEST(RegularFile, ReadsAHeadAndTheWholeSizeAndKeepsTheSystemErrorOfWholeFiles) {
    sonvale::testing::TemporaryDirectory folder;
    sonvale::testing::writeFile(folder / "data.bin", "0123456789");
    // The size reported is that of the whole file, 10, even though just 4 bytes come back. A
    // request for 99 bytes is cut to the ten there are and is no error.
    const auto head = platform::readRegularFileHead(folder / "data.bin", 4);
    EXPECT_EQ(head.bytes, "0123");
    EXPECT_EQ(head.size, 10u);
    EXPECT_EQ(platform::readRegularFileHead(folder / "data.bin", 99).bytes, "0123456789");
    fs::create_symlink(folder / "data.bin", folder / "link.bin");
    // A link to a regular file is followed, unlike the device link above. The limit is inclusive:
    // 10 bytes pass with a limit of 10, and the same file fails below with a limit of 9.
    EXPECT_EQ(platform::readWholeFile(folder / "link.bin", 10), "0123456789");
    // The error is caught by hand because its code matters, not just its type. Without the
    // explicit failure, a call that returned normally would pass unnoticed.
    try {
        platform::readWholeFile(folder / "absent.bin", 10);
        ADD_FAILURE() << "no error";
    } catch (const std::system_error &error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    try {
        platform::readWholeFile(folder.path(), 10);
        ADD_FAILURE() << "no error";
    } catch (const std::system_error &error) {
        EXPECT_EQ(error.code().value(), EISDIR);
    }
    try {
        platform::readWholeFile(folder / "data.bin", 9);
        ADD_FAILURE() << "no error";
    } catch (const std::system_error &error) {
        EXPECT_EQ(error.code().value(), EFBIG);
        EXPECT_NE(std::string(error.what()).find("data.bin is too large (10 bytes)"), std::string::npos);
    }
}

} // namespace

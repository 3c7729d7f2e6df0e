/*
 * Checks digests against fixed values, then uses the one-shot digest as the reference for
 * incremental and file hashing. Failures to read a file, whether it is absent or not a regular
 * file, must arrive as system errors.
 */
#include "platform/crypto/Digest.hpp"
#include "support/HostileFiles.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

namespace sonvale::platform::crypto {
namespace {

using Algorithm = Digest::Algorithm;

TEST(Digest, KnownVectors) {
    struct Case {
        Algorithm algorithm;
        // A std::string can hold the zero byte of the blob header, provided that its length is
        // given explicitly as below; a plain C string would end there.
        std::string input;
        const char *want;
    };
    const Case cases[] = {
        {Algorithm::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {Algorithm::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {Algorithm::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        // The identity the hub gives a git blob: SHA-1 of "blob <size>\0" and the content.
        {Algorithm::sha1, std::string("blob 0\0", 7), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Digest::hex(c.algorithm, c.input), c.want) << c.input;
}

TEST(Digest, PiecesAndFilesGiveTheSameDigest) {
    std::string content;
    for (int i = 0; i < 200000; ++i)
        content += static_cast<char>(i * 7);
    Digest pieces(Algorithm::sha256);
    // 4099 is 64 × 64 + 3, so the pieces drift across SHA-256's 64-byte blocks and exercise the
    // carrying over of partial ones. The last piece is shorter, since substr stops at the end.
    for (std::size_t at = 0; at < content.size(); at += 4099)
        pieces.update(std::string_view(content).substr(at, 4099));
    const auto whole = Digest::hex(Algorithm::sha256, content);
    EXPECT_EQ(pieces.finalHex(), whole);

    testing::TemporaryDirectory directory;
    // The stream is a temporary, closed at the end of this statement, so the content is on file
    // before it is hashed.
    std::ofstream(directory / "blob.bin", std::ios::binary) << content;
    EXPECT_EQ(Digest::fileHex(Algorithm::sha256, directory / "blob.bin"), whole);
    EXPECT_THROW(Digest::fileHex(Algorithm::sha1, directory / "missing.bin"), std::system_error);
}

// The FIFO is fed bytes: a reader that opens it at all is caught.
TEST(Digest, ItemsThatAreNoRegularFileAreRefusedWithoutBeingRead) {
    testing::TemporaryDirectory directory;
    testing::expectHostileFilesRefused(
        directory.path(), "blob.bin", 0,
        [](const std::filesystem::path &file) {
            try {
                Digest::fileHex(Algorithm::sha256, file);
            } catch (const std::system_error &error) {
                return std::string(error.what());
            }
            // A read that succeeds also returns text, so the helper has something to judge rather
            // than an exception.
            return std::string("no error");
        },
        {testing::HostileFile::fifo, testing::HostileFile::devZeroLink, testing::HostileFile::folder});
}

} // namespace
} // namespace sonvale::platform::crypto

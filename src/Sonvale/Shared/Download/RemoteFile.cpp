#include "Sonvale/Shared/Download/RemoteFile.hpp"

#include "Sonvale/Shared/StringUtils.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/core/RegularFileStream.hpp"
#include "platform/crypto/Digest.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>
#include <vector>

namespace sonvale {

namespace {

using platform::crypto::Digest;

constexpr std::size_t kSHA256HexLength = 64;
constexpr std::size_t kSHA1HexLength = 40;
constexpr std::size_t kReadBlock = 1 << 20;

// Failing the same way as the digest of a whole file does.
[[noreturn]] void throwUnreadable(const std::filesystem::path &file, int osError) {
    throw std::system_error(osError ? osError : EIO, std::generic_category(), "Cannot read " + file.string());
}

// git names a blob by the SHA-1 of a header holding its size, then its bytes.
std::string gitBlobDigest(const std::filesystem::path &file) {
    try {
        // A FIFO, device or folder is refused without blocking or reading without end.
        ::platform::RegularFileStream input(file, std::numeric_limits<std::uintmax_t>::max());
        Digest digest(Digest::Algorithm::sha1);
        const std::string header = "blob " + std::to_string(input.size());
        digest.update(std::string_view(header.c_str(), header.size() + 1));
        std::vector<char> block(kReadBlock);
        while (const std::size_t count = input.read(block.data(), block.size()))
            digest.update(std::string_view(block.data(), count));
        return digest.finalHex();
    } catch (const ::platform::FileReadError &error) {
        throwUnreadable(file, error.errorNumber());
    }
}

} // namespace

bool RemoteFile::ContentID::isWellFormed() const {
    const std::size_t length = kind == Kind::lfsSHA256 ? kSHA256HexLength : kSHA1HexLength;
    return value.size() == length &&
           std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string RemoteFile::ContentID::digestOf(const std::filesystem::path &file) const {
    if (kind == Kind::lfsSHA256)
        return Digest::fileHex(Digest::Algorithm::sha256, file);
    return gitBlobDigest(file);
}

bool RemoteFile::ContentID::matches(const std::filesystem::path &file) const {
    return isWellFormed() && digestOf(file) == StringUtils::asciiLowercased(value);
}

} // namespace sonvale

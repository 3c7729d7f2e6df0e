#include "Sonvale/Shared/Download/RemoteFile.hpp"

#include "platform/crypto/Digest.hpp"
#include "Sonvale/Shared/StringUtils.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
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
    std::ifstream input(file, std::ios::binary);
    if (!input)
        throwUnreadable(file, errno);
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error)
        throwUnreadable(file, error.value());
    Digest digest(Digest::Algorithm::sha1);
    const std::string header = "blob " + std::to_string(size);
    digest.update(std::string_view(header.c_str(), header.size() + 1));
    std::vector<char> block(kReadBlock);
    while (input) {
        input.read(block.data(), static_cast<std::streamsize>(block.size()));
        digest.update(std::string_view(block.data(), static_cast<std::size_t>(input.gcount())));
    }
    if (input.bad())
        throwUnreadable(file, EIO);
    return digest.finalHex();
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

/*
 * Computes SHA-256 or SHA-1 digests through OpenSSL's EVP interface. The constructor starts a
 * context, update() feeds it and finalHex() finishes it; hex() and fileHex() run that same
 * sequence for a string or a file. The context belongs to a State behind a unique_ptr, so a move
 * hands it over and the source may then only be assigned to or destroyed.
 */
#include "platform/crypto/Digest.hpp"

#include "platform/core/RegularFile.hpp"
#include "platform/core/RegularFileStream.hpp"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace sonvale::platform::crypto {

namespace {

// Everything but sha256 selects SHA-1, so a new algorithm needs its own branch here.
const EVP_MD *messageDigest(Digest::Algorithm algorithm) {
    return algorithm == Digest::Algorithm::sha256 ? EVP_sha256() : EVP_sha1();
}

std::string lowerHex(const unsigned char *bytes, unsigned int count) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (unsigned int i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

} // namespace

// Defined here so that the header needs no OpenSSL types. Freeing a null context does nothing, so
// a failed allocation can still be destroyed normally.
struct Digest::State {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Digest::Digest(Algorithm algorithm) : state_(std::make_unique<State>()) {
    if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, messageDigest(algorithm), nullptr) != 1)
        throw std::runtime_error("Cannot start a message digest");
}

// Defaulted here and not in the header because unique_ptr needs the complete State to delete it.
Digest::~Digest() = default;
Digest::Digest(Digest &&) noexcept = default;
Digest &Digest::operator=(Digest &&) noexcept = default;

void Digest::update(std::string_view bytes) {
    if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("Cannot update a message digest");
}

std::string Digest::finalHex() {
    // Sized for the largest digest OpenSSL has; `length` receives the real size, so SHA-256 gives
    // 32 bytes and 64 characters, SHA-1 20 and 40.
    std::array<unsigned char, EVP_MAX_MD_SIZE> result{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context, result.data(), &length) != 1)
        throw std::runtime_error("Cannot finish a message digest");
    return lowerHex(result.data(), length);
}

std::string Digest::hex(Algorithm algorithm, std::string_view bytes) {
    Digest digest(algorithm);
    digest.update(bytes);
    return digest.finalHex();
}

std::string Digest::fileHex(Algorithm algorithm, const std::filesystem::path &file) {
    try {
        // A FIFO, device or folder is refused without blocking or reading without end.
        ::platform::RegularFileStream stream(file, std::numeric_limits<std::uintmax_t>::max());
        Digest digest(algorithm);
        // One 64 KiB block is reused, so memory use does not grow with the file.
        std::array<char, 1 << 16> block{};
        // A count of 0 is the end of the file. Just `count` bytes are hashed, since a short read
        // leaves older data in the rest of the block.
        while (const std::size_t count = stream.read(block.data(), block.size()))
            digest.update(std::string_view(block.data(), count));
        return digest.finalHex();
    } catch (const ::platform::FileReadError &error) {
        // An error code of 0 would mean success, so EIO stands in when the failure carries no
        // number.
        throw std::system_error(error.errorNumber() != 0 ? error.errorNumber() : EIO, std::generic_category(),
                                "Cannot read " + file.string() + " (" + error.what() + ")");
    }
}

} // namespace sonvale::platform::crypto

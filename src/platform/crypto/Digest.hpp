#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace sonvale::platform::crypto {

// A running message digest: feed bytes in any number of pieces, then read the result. Used to check
// cached and downloaded model files against the hub's content identities.
class Digest {
public:
    enum class Algorithm { sha256, sha1 };

    explicit Digest(Algorithm algorithm);
    ~Digest();
    Digest(Digest &&) noexcept;
    Digest &operator=(Digest &&) noexcept;

    void update(std::string_view bytes);
    // The digest as lower-case hexadecimal. Ends the digest: call it once.
    std::string finalHex();

    static std::string hex(Algorithm algorithm, std::string_view bytes);
    // The digest of a whole file, read in blocks; throws std::system_error when it cannot be read.
    static std::string fileHex(Algorithm algorithm, const std::filesystem::path &file);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace sonvale::platform::crypto

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sonvale {

// One file of a hub repository as its listing describes it.
struct RemoteFile {
    // What the hub says the file's content is.
    struct ContentID {
        enum class Kind {
            // The SHA-256 of the content, for files kept in large-file storage.
            lfsSHA256,
            // The git blob SHA-1 (over "blob <size>\0" and the content), for files kept in git itself.
            gitBlobSHA1,
        };

        Kind kind = Kind::lfsSHA256;
        // Exactly as the hub gives it.
        std::string value;

        static ContentID lfsSHA256(std::string value) { return {Kind::lfsSHA256, std::move(value)}; }
        static ContentID gitBlobSHA1(std::string value) { return {Kind::gitBlobSHA1, std::move(value)}; }

        // A hexadecimal digest of the length its kind has; nothing else can ever match a file.
        bool isWellFormed() const;
        // The digest of the file computed the way this identity is, in lower-case hexadecimal. Throws
        // std::system_error when the file cannot be read.
        std::string digestOf(const std::filesystem::path &file) const;
        // Whether the file's content has this identity; false for an identity that is not well formed.
        bool matches(const std::filesystem::path &file) const;

        bool operator==(const ContentID &) const = default;
    };

    // From the repository root, as listed.
    std::string path;
    // Bytes, or -1 when the listing gives no integer size.
    std::int64_t size = -1;
    std::optional<ContentID> contentID;

    bool operator==(const RemoteFile &) const = default;
};

} // namespace sonvale

/*
 * Reads asset files whole or in part and turns read failures into platform::Error values in the
 * Cocoa error domain, with a message naming the file. The readers first check that the file
 * exists, then read it through the platform layer and translate its FileReadError; readUtf8Text
 * adds an encoding check on top of readAll.
 */
#include "Sonvale/TTS/Chatterbox/Assets/AssetFileReader.hpp"

#include "platform/core/Error.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/text/Unicode.hpp"

#include <system_error>

namespace sonvale::AssetFileReader {
namespace {

constexpr int kFileReadUnknownError = 256;
constexpr int kFileReadNoSuchFileError = 260;
constexpr int kFileReadInapplicableStringEncodingError = 261;

// The reason is used only for codes other than 260 and 261, which have fixed endings. Only the
// last path component appears in the message, not the folder.
[[noreturn]] void failToRead(const std::filesystem::path &file, int code, const std::string &reason = "") {
    throw platform::Error(platform::kCocoaErrorDomain, code,
                          "The file \u201c" + file.filename().string() + "\u201d couldn\u2019t be opened" +
                              (code == kFileReadNoSuchFileError ? " because there is no such file."
                               : code == kFileReadInapplicableStringEncodingError
                                   ? " using text encoding Unicode (UTF-8)."
                                   : reason + "."));
}

void requireExisting(const std::filesystem::path &file) {
    // With an error code the check does not throw; a path whose status cannot be determined is
    // reported as missing too.
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        failToRead(file, kFileReadNoSuchFileError);
}

// Passes on the platform layer's own explanation, set after a colon, under the general code 256.
[[noreturn]] void failToRead(const std::filesystem::path &file, const ::platform::FileReadError &failure) {
    failToRead(file, kFileReadUnknownError, std::string(": ") + failure.what());
}

} // namespace

Head readHead(const std::filesystem::path &file, std::uint64_t limit) {
    // Checked before reading so that a missing file gets code 260 rather than the general 256.
    requireExisting(file);
    try {
        auto head = ::platform::readRegularFileHead(file, limit);
        return {std::move(head.bytes), head.size};
    } catch (const ::platform::FileReadError &failure) {
        failToRead(file, failure);
    }
}

std::string readAll(const std::filesystem::path &file, std::uint64_t maxBytes) {
    requireExisting(file);
    try {
        return ::platform::readRegularFile(file, maxBytes);
    } catch (const ::platform::FileReadError &failure) {
        failToRead(file, failure);
    }
}

std::string readUtf8Text(const std::filesystem::path &file, std::uint64_t maxBytes) {
    std::string bytes = readAll(file, maxBytes);
    // The check needs the complete text, since a cut could split a multi-byte character; the bytes
    // are returned unchanged.
    if (!platform::text::isValidUtf8(bytes))
        failToRead(file, kFileReadInapplicableStringEncodingError);
    return bytes;
}

} // namespace sonvale::AssetFileReader

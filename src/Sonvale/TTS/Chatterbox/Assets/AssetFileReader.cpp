#include "Sonvale/TTS/Chatterbox/Assets/AssetFileReader.hpp"

#include "platform/core/Error.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <system_error>

namespace sonvale::AssetFileReader {
namespace {

constexpr int kFileReadUnknownError = 256;
constexpr int kFileReadNoSuchFileError = 260;
constexpr int kFileReadInapplicableStringEncodingError = 261;

[[noreturn]] void failToRead(const std::filesystem::path &file, int code) {
    throw platform::Error(platform::kCocoaErrorDomain, code,
                          "The file \u201c" + file.filename().string() + "\u201d couldn\u2019t be opened" +
                              (code == kFileReadNoSuchFileError ? " because there is no such file."
                               : code == kFileReadInapplicableStringEncodingError
                                   ? " using text encoding Unicode (UTF-8)."
                                   : "."));
}

} // namespace

Head readHead(const std::filesystem::path &file, std::uint64_t limit) {
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        failToRead(file, kFileReadNoSuchFileError);
    if (std::filesystem::is_directory(file, error))
        failToRead(file, kFileReadUnknownError);
    std::ifstream stream(file, std::ios::binary | std::ios::ate);
    if (!stream)
        failToRead(file, kFileReadUnknownError);
    const std::streamoff size = stream.tellg();
    if (size < 0)
        failToRead(file, kFileReadUnknownError);
    Head head{
        std::string(static_cast<std::size_t>(std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(size))), '\0'),
        static_cast<std::uint64_t>(size)};
    stream.seekg(0);
    if (!stream.read(head.bytes.data(), static_cast<std::streamsize>(head.bytes.size())))
        failToRead(file, kFileReadUnknownError);
    return head;
}

std::string readAll(const std::filesystem::path &file) {
    return readHead(file, std::numeric_limits<std::uint64_t>::max()).bytes;
}

std::string readUtf8Text(const std::filesystem::path &file) {
    std::string bytes = readAll(file);
    if (!platform::text::isValidUtf8(bytes))
        failToRead(file, kFileReadInapplicableStringEncodingError);
    return bytes;
}

} // namespace sonvale::AssetFileReader

#include "Sonvale/TTS/Chatterbox/Assets/AssetFileReader.hpp"

#include "platform/core/Error.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace sonvale::AssetFileReader {
namespace {

constexpr int kFileReadUnknownError = 256;
constexpr int kFileReadNoSuchFileError = 260;

[[noreturn]] void failToRead(const std::filesystem::path &file, int code) {
    throw platform::Error(platform::kCocoaErrorDomain, code,
                          "The file \u201c" + file.filename().string() + "\u201d couldn\u2019t be opened" +
                              (code == kFileReadNoSuchFileError ? " because there is no such file." : "."));
}

} // namespace

std::string readAll(const std::filesystem::path &file) {
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        failToRead(file, kFileReadNoSuchFileError);
    if (std::filesystem::is_directory(file, error))
        failToRead(file, kFileReadUnknownError);
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        failToRead(file, kFileReadUnknownError);
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad())
        failToRead(file, kFileReadUnknownError);
    return bytes;
}

} // namespace sonvale::AssetFileReader

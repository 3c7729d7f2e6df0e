#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneFileReading.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace sonvale::kokoro_ane {

std::string readWholeFile(const std::filesystem::path &file) {
    // A folder opens like a file and then reads as if it were empty.
    if (std::error_code ignored; std::filesystem::is_directory(file, ignored))
        throw std::runtime_error(file.string() + " is a folder, not a file");
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
    std::string contents;
    std::array<char, 1 << 16> buffer;
    while (stream.read(buffer.data(), buffer.size()) || stream.gcount() > 0)
        contents.append(buffer.data(), static_cast<std::size_t>(stream.gcount()));
    if (stream.bad())
        throw std::runtime_error("cannot read " + file.string());
    return contents;
}

} // namespace sonvale::kokoro_ane

#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneFileWriting.hpp"

#include "platform/core/Uuid.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace sonvale::kokoro_ane {

namespace fs = std::filesystem;

void writeFileAtomically(const fs::path &file, std::string_view bytes) {
    fs::path temporary = file;
    temporary += ".partial-" + platform::Uuid::random().string();
    {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        if (stream)
            stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        stream.close();
        if (!stream) {
            const int error = errno ? errno : EIO;
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw std::system_error(error, std::generic_category(), "cannot write " + file.string());
        }
    }
    std::error_code renamed;
    fs::rename(temporary, file, renamed);
    if (renamed) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw std::system_error(renamed, "cannot replace " + file.string());
    }
}

} // namespace sonvale::kokoro_ane

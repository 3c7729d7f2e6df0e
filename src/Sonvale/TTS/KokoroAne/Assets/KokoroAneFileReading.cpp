/*
 * Reads a store file through the platform's bounded reader and turns its FileReadError into a
 * KokoroAneError with the same message; other exceptions pass through unchanged.
 */
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneFileReading.hpp"

#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/core/RegularFile.hpp"

namespace sonvale::kokoro_ane {

std::string readWholeFile(const std::filesystem::path &file, std::uintmax_t maxBytes) {
    try {
        return ::platform::readRegularFile(file, maxBytes);
    } catch (const ::platform::FileReadError &error) {
        throw KokoroAneError::inputProcessingFailed(error.what());
    }
}

} // namespace sonvale::kokoro_ane

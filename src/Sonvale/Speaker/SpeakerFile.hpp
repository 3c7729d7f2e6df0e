#pragma once

#include "Sonvale/Speaker/Speaker.hpp"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace sonvale {

// Files of known speakers: a JSON array of speakers in their keyed form, for saving a speaker database and
// seeding another one with it (SpeakerManager::initializeKnownSpeakers). Failures throw SpeakerFileError.
namespace SpeakerFile {

// A full speaker (50 kept embeddings of 256 values) takes about 200 KB of JSON; the limit leaves room for
// several hundred of them while keeping a stray or hostile file from exhausting memory.
inline constexpr std::uintmax_t defaultSizeLimit = 128ULL * 1024 * 1024;

// Reads the speakers, refusing files larger than the limit before parsing them.
std::vector<Speaker> load(const std::filesystem::path &path, std::uintmax_t sizeLimit = defaultSizeLimit);
// Writes through a temporary file renamed into place, so a failed save leaves the previous file whole.
// Speakers holding non-finite values cannot be written (JSON has no form for them).
void save(const std::filesystem::path &path, const std::vector<Speaker> &speakers);

} // namespace SpeakerFile
} // namespace sonvale

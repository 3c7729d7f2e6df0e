#pragma once

#include <cstdint>
#include <filesystem>

namespace sonvale::standins {

enum class VadModelSize { standIn, realSize };

// Writes the Silero-style detector's repository (its one compiled bundle) into `folder`.
void writeSileroRepository(const std::filesystem::path &folder, VadModelSize size = VadModelSize::standIn,
                           std::uint32_t seed = 1);
// Writes the FSMN detector's repository (feature model and scorer) into `folder`.
void writeFsmnRepository(const std::filesystem::path &folder, VadModelSize size = VadModelSize::standIn,
                         std::uint32_t seed = 1);

} // namespace sonvale::standins

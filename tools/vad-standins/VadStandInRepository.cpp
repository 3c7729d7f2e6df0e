/*
 * Lays out a detector's model folder under the file names in ModelNames, choosing between the
 * small level-driven models and the real-size ones. Both functions create the folder first, then
 * write each bundle into it.
 */
#include "vad-standins/VadStandInRepository.hpp"

#include "Sonvale/ModelNames.hpp"
#include "diarizer-standins/RealSizeModels.hpp"
#include "vad-standins/VadRealSizeModels.hpp"
#include "vad-standins/VadStandInModels.hpp"

namespace sonvale::standins {
namespace {

std::filesystem::path in(const std::filesystem::path &folder, std::string_view name) {
    return folder / std::string(name);
}

} // namespace

void writeSileroRepository(const std::filesystem::path &folder, VadModelSize size, std::uint32_t seed) {
    std::filesystem::create_directories(folder);
    const auto bundle = in(folder, ModelNames::VAD::sileroVadFile);
    if (size == VadModelSize::standIn) {
        writeSileroStandIn(bundle);
        return;
    }
    RandomWeights random(seed);
    writeSileroRealSize(bundle, random);
}

void writeFsmnRepository(const std::filesystem::path &folder, VadModelSize size, std::uint32_t seed) {
    std::filesystem::create_directories(folder);
    const auto preprocessor = in(folder, ModelNames::FsmnVad::preprocessorFile);
    const auto scorer = in(folder, ModelNames::FsmnVad::scorerFile);
    if (size == VadModelSize::standIn) {
        writeFsmnPreprocessorStandIn(preprocessor);
        writeFsmnScorerStandIn(scorer);
        return;
    }
    // Both writers take the same generator by reference, one after the other, so their order is
    // part of what a seed reproduces.
    RandomWeights random(seed);
    writeFsmnPreprocessorRealSize(preprocessor, random);
    writeFsmnScorerRealSize(scorer, random);
}

} // namespace sonvale::standins

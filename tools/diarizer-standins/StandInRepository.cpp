/*
 * Fills a folder with a diarizer's model repository, small or real-size, and reads such a folder
 * back into a map of bytes. Both writers create the folder first and then put four models and one
 * JSON text under the same names, so code that loads one variant finds the other by the same
 * paths.
 */
#include "diarizer-standins/StandInRepository.hpp"

#include "Sonvale/ModelNames.hpp"
#include "diarizer-standins/PldaParameters.hpp"
#include "diarizer-standins/RealSizeModels.hpp"
#include "diarizer-standins/StandInModels.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sonvale::standins {
namespace {

namespace names = ModelNames::OfflineDiarizer;

void writeText(const std::filesystem::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Testing after the write also catches a failed open, because the stream keeps its fail state
    // through the insertion.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path in(const std::filesystem::path &folder, std::string_view name) {
    return folder / std::string(name);
}

} // namespace

void writeStandInRepository(const std::filesystem::path &folder) {
    std::filesystem::create_directories(folder);
    writeSegmentationModel(in(folder, names::segmentationFile));
    writeFbankModel(in(folder, names::fbankFile));
    writeEmbeddingModel(in(folder, names::embeddingFile));
    writePldaRhoModel(in(folder, names::pldaRhoFile));
    writeText(in(folder, names::pldaParameters), pldaParametersJson(standInPsi()));
}

void writeRealSizeRepository(const std::filesystem::path &folder, std::uint32_t seed) {
    std::filesystem::create_directories(folder);
    RandomWeights random(seed);
    writeRealSizeSegmentationModel(in(folder, names::segmentationFile), random);
    // Gets no generator: this is the same call as in the small repository.
    writeFbankModel(in(folder, names::fbankFile));
    writeRealSizeEmbeddingModel(in(folder, names::embeddingFile), random);
    writeRealSizePldaRhoModel(in(folder, names::pldaRhoFile), random);
    writeText(in(folder, names::pldaParameters), pldaParametersJson(random.positive(128)));
}

std::map<std::string, std::string> repositoryFiles(const std::filesystem::path &folder) {
    std::map<std::string, std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        // The iterator yields directories too; they are skipped, so an empty one leaves no entry.
        if (!entry.is_regular_file())
            continue;
        std::ifstream input(entry.path(), std::ios::binary);
        // generic_string() gives '/' on Windows as well, and `{}` is the end-of-stream iterator,
        // so the file is copied to its last byte.
        files[std::filesystem::relative(entry.path(), folder).generic_string()] =
            std::string(std::istreambuf_iterator<char>(input), {});
    }
    return files;
}

} // namespace sonvale::standins

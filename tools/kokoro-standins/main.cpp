// Writes the stand-in Kokoro repository into a folder, laid out as the model hub serves it:
//   kokoro-standins <folder>                  the whole repository, laid out as the hub serves it, and
//                                             below "revisions" the published v3 asset set (as with
//                                             --v3-repository) with its pins in "revisions/pins.txt"
//   kokoro-standins <folder> --ane            the English "ANE" folder alone, as the engine reads it
//   kokoro-standins <folder> --v3             the v3 folders "base", "fast" and "decoder"
//   kokoro-standins <folder> --v3-repository  the published v3 asset set, one folder per revision, and its
//                                             pins on standard output
//   kokoro-standins --real-size <folder>      (or <folder> --real-size) random-weight copies at the real sizes: "ANE",
//   "ANE-v3" (base,
//                                             fast, decoder) and "flops.json" with each model's FLOPs
#include "kokoro-standins/KokoroRealSizeStandIns.hpp"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "kokoro-standins/KokoroV3Repository.hpp"
#include "kokoro-standins/KokoroV3StandIns.hpp"

#include <exception>
#include <fstream>
#include <iostream>
#include <string_view>

namespace {

namespace fs = std::filesystem;

// Writes the v3 asset set, one folder per revision, and returns its pins as text.
std::string writeV3Repository(const fs::path &folder) {
    const fs::path scratch = folder / ".scratch";
    const auto repository = sonvale::kokorostandins::buildV3Repository(scratch, "Tallisk/kokoro-models-coreml");
    fs::remove_all(scratch);
    for (const auto &[revision, files] : {std::pair{&repository.v3Revision, &repository.v3Files},
                                          std::pair{&repository.baseRevision, &repository.baseFiles}})
        for (const auto &[path, bytes] : *files) {
            const fs::path file = folder / *revision / path;
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        }
    std::string pins = "v3 revision " + repository.v3Revision + "\nbase revision " + repository.baseRevision + "\n";
    for (const auto &[language, digest] : repository.manifestSha256)
        pins += "manifest " + language + " " + digest + "\n";
    pins +=
        "English vocab " + std::to_string(repository.englishVocabBytes) + " " + repository.englishVocabSha256 + "\n";
    return pins;
}

} // namespace

int main(int argc, char **argv) {
    const bool realSizeFirst = argc == 3 && std::string_view(argv[1]) == "--real-size";
    const std::string_view option = argc == 3 && !realSizeFirst ? argv[2] : "";
    const bool realSize = realSizeFirst || option == "--real-size";
    if (argc != 2 && !realSize && option != "--ane" && option != "--v3" && option != "--v3-repository") {
        std::cerr << "usage: kokoro-standins <folder> [--ane | --v3 | --v3-repository]\n"
                     "       kokoro-standins --real-size <folder>\n";
        return 2;
    }
    try {
        const fs::path folder = argv[realSizeFirst ? 2 : 1];
        if (realSize)
            sonvale::kokorostandins::writeRealSizeRepository(folder);
        else if (option == "--ane")
            sonvale::kokorostandins::writeAneFolder(folder);
        else if (option == "--v3")
            sonvale::kokorostandins::writeV3StandIns(folder);
        else if (option == "--v3-repository")
            std::cout << writeV3Repository(folder);
        else {
            sonvale::kokorostandins::writeRepository(folder);
            const std::string pins = writeV3Repository(folder / "revisions");
            std::ofstream(folder / "revisions" / "pins.txt") << pins;
            std::cout << pins;
        }
        std::cout << "wrote " << folder.string() << "\n";
        return 0;
    } catch (const std::exception &error) {
        std::cerr << "kokoro-standins: " << error.what() << "\n";
        return 1;
    }
}

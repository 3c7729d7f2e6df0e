// Writes the stand-in Kokoro repository into a folder, laid out as the model hub serves it:
//   kokoro-standins <folder>          the whole repository, laid out as the hub serves it
//   kokoro-standins <folder> --ane    the English "ANE" folder alone, as the engine reads it
//   kokoro-standins <folder> --v3     the v3 folders "base", "fast" and "decoder"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "kokoro-standins/KokoroV3StandIns.hpp"

#include <exception>
#include <iostream>
#include <string_view>

int main(int argc, char **argv) {
    const bool aneOnly = argc == 3 && std::string_view(argv[2]) == "--ane";
    const bool v3 = argc == 3 && std::string_view(argv[2]) == "--v3";
    if (argc != 2 && !aneOnly && !v3) {
        std::cerr << "usage: kokoro-standins <folder> [--ane | --v3]\n";
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        if (aneOnly)
            sonvale::kokorostandins::writeAneFolder(folder);
        else if (v3)
            sonvale::kokorostandins::writeV3StandIns(folder);
        else
            sonvale::kokorostandins::writeRepository(folder);
        std::cout << "wrote " << folder.string() << "\n";
        return 0;
    } catch (const std::exception &error) {
        std::cerr << "kokoro-standins: " << error.what() << "\n";
        return 1;
    }
}

// Writes the stand-in Kokoro repository into a folder, laid out as the model hub serves it:
//   kokoro-standins <folder>          the whole repository, laid out as the hub serves it
//   kokoro-standins <folder> --ane    the English "ANE" folder alone, as the engine reads it
#include "kokoro-standins/KokoroStandInRepository.hpp"

#include <exception>
#include <iostream>
#include <string_view>

int main(int argc, char **argv) {
    const bool aneOnly = argc == 3 && std::string_view(argv[2]) == "--ane";
    if (argc != 2 && !aneOnly) {
        std::cerr << "usage: kokoro-standins <folder> [--ane]\n";
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        if (aneOnly)
            sonvale::kokorostandins::writeAneFolder(folder);
        else
            sonvale::kokorostandins::writeRepository(folder);
        std::cout << "wrote " << folder.string() << "\n";
        return 0;
    } catch (const std::exception &error) {
        std::cerr << "kokoro-standins: " << error.what() << "\n";
        return 1;
    }
}

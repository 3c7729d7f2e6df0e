// Writes the stand-in Kokoro repository into a folder, laid out as the model hub serves it:
//   kokoro-standins <folder>
#include "kokoro-standins/KokoroStandInRepository.hpp"

#include <exception>
#include <iostream>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::cerr << "usage: kokoro-standins <folder>\n";
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        sonvale::kokorostandins::writeRepository(folder);
        std::cout << "wrote " << folder.string() << "\n";
        return 0;
    } catch (const std::exception &error) {
        std::cerr << "kokoro-standins: " << error.what() << "\n";
        return 1;
    }
}

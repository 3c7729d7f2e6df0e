// Writes the offline diarizer's model repository for tests and measurements:
//
//     diarizer-standins <folder>              the stand-ins that keep two tone voices apart
//     diarizer-standins --real-size <folder>  random weights at the production models' sizes

#include "diarizer-standins/StandInRepository.hpp"

#include <exception>
#include <iostream>
#include <string>

int main(int argc, char **argv) {
    const bool realSize = argc == 3 && std::string(argv[1]) == "--real-size";
    if (argc != 2 && !realSize) {
        std::cerr << "usage: diarizer-standins [--real-size] <folder>\n";
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[argc - 1];
        if (realSize)
            sonvale::standins::writeRealSizeRepository(folder);
        else
            sonvale::standins::writeStandInRepository(folder);
    } catch (const std::exception &error) {
        std::cerr << "diarizer-standins: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

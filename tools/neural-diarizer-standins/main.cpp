// Writes the Sortformer model repository with the fast streaming bundle, for tests and measurements:
//
//     neural-diarizer-standins <folder>              the stand-in that tells two tone voices apart
//     neural-diarizer-standins --real-size <folder>  random weights at the published model's size

#include "neural-diarizer-standins/StreamingSortformerStandIn.hpp"

#include <exception>
#include <iostream>
#include <string>

int main(int argc, char **argv) {
    const bool realSize = argc == 3 && std::string(argv[1]) == "--real-size";
    if (argc != 2 && !realSize) {
        std::cerr << "usage: neural-diarizer-standins [--real-size] <folder>\n";
        return 2;
    }
    try {
        sonvale::standins::writeStreamingSortformerRepository(argv[argc - 1], realSize);
    } catch (const std::exception &error) {
        std::cerr << "neural-diarizer-standins: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

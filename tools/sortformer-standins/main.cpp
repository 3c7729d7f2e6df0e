// Writes the Sortformer model repository with the offline bundle, for tests and measurements:
//
//     sortformer-standins <folder>              the stand-in that tells two tone voices apart
//     sortformer-standins --real-size <folder>  random weights at the published model's size

#include "sortformer-standins/OfflineSortformerStandIn.hpp"

#include <exception>
#include <iostream>
#include <string>

int main(int argc, char **argv) {
    const bool realSize = argc == 3 && std::string(argv[1]) == "--real-size";
    if (argc != 2 && !realSize) {
        std::cerr << "usage: sortformer-standins [--real-size] <folder>\n";
        return 2;
    }
    try {
        sonvale::standins::writeOfflineSortformerRepository(argv[argc - 1], realSize);
    } catch (const std::exception &error) {
        std::cerr << "sortformer-standins: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

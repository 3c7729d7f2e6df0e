// Writes the LocalVQE model repository for tests and measurements:
//
//     localvqe-standins <folder>              delay lines that give their input back exactly
//     localvqe-standins --real-size <folder>  random-weight recurrent networks of the real models' sizes

#include "localvqe-standins/LocalVqeStandIns.hpp"

#include <exception>
#include <iostream>
#include <string>

int main(int argc, char **argv) {
    const bool realSize = argc == 3 && std::string(argv[1]) == "--real-size";
    if (argc != 2 && !realSize) {
        std::cerr << "usage: localvqe-standins [--real-size] <folder>\n";
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[argc - 1];
        if (realSize)
            sonvale::standins::writeLocalVqeRealSizeRepository(folder);
        else
            sonvale::standins::writeLocalVqeStandInRepository(folder);
    } catch (const std::exception &error) {
        std::cerr << "localvqe-standins: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

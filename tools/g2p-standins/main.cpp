// Writes the stand-in grapheme-to-phoneme models into a folder:
//   g2p-standins <folder>              the small English and multilingual stand-ins
//   g2p-standins <folder> --real-size  random-weight models of the real sizes, for the benchmark
#include "g2p-standins/G2PRealSizeModels.hpp"
#include "g2p-standins/G2PStandInModels.hpp"

#include <cstring>
#include <exception>
#include <iostream>

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--real-size") != 0)) {
        std::cerr << "usage: g2p-standins <folder> [--real-size]\n";
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        if (argc == 3) {
            sonvale::g2pstandins::writeRealSizeModels(folder);
        } else {
            sonvale::g2pstandins::writeEnglishStandIns(folder);
            sonvale::g2pstandins::writeMultilingualStandIns(folder);
        }
        std::cout << "wrote " << folder.string() << "\n";
        return 0;
    } catch (const std::exception &error) {
        std::cerr << "g2p-standins: " << error.what() << "\n";
        return 1;
    }
}

// vad-standins: writes a stand-in voice activity repository to a folder.
//   vad-standins silero|fsmn <folder> [--real-size] [--seed N]

#include "vad-standins/VadStandInRepository.hpp"

#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

// Exits with 0 on success, 1 when writing throws and 2 when the command line is wrong.
int main(int argc, char **argv) {
    using namespace sonvale::standins;
    if (argc < 3) {
        std::cerr << "usage: vad-standins silero|fsmn <folder> [--real-size] [--seed N]\n";
        return 2;
    }
    const std::string which = argv[1];
    VadModelSize size = VadModelSize::standIn;
    std::uint32_t seed = 1;
    // Options start after the detector and folder, in any order; a repeated --seed keeps the last
    // value. A --seed with nothing after it fails the bounds test and is reported as an unknown
    // argument.
    for (int i = 3; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--real-size") {
            size = VadModelSize::realSize;
        } else if (argument == "--seed" && i + 1 < argc) {
            seed = static_cast<std::uint32_t>(std::stoul(argv[++i]));
        } else {
            std::cerr << "unknown argument: " << argument << "\n";
            return 2;
        }
    }
    // The detector name is checked only here, after the options, but still before a folder is
    // created.
    try {
        if (which == "silero")
            writeSileroRepository(argv[2], size, seed);
        else if (which == "fsmn")
            writeFsmnRepository(argv[2], size, seed);
        else {
            std::cerr << "unknown detector: " << which << " (silero or fsmn)\n";
            return 2;
        }
    } catch (const std::exception &error) {
        std::cerr << "vad-standins: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

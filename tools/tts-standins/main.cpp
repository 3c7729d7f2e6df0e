// Writes a stand-in speech-synthesis repository into a folder, laid out as the model hub serves it:
//   tts-standins pockettts <folder>
#include "tts-standins/PocketTtsStandIns.hpp"

#include <exception>
#include <iostream>
#include <string_view>

int main(int argc, char **argv) {
    if (argc != 3 || std::string_view(argv[1]) != "pockettts") {
        std::cerr << "usage: tts-standins pockettts <folder>\n";
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[2];
        sonvale::ttsstandins::writePocketTtsRepository(folder);
        std::cout << "wrote " << folder.string() << "\n";
        return 0;
    } catch (const std::exception &error) {
        std::cerr << "tts-standins: " << error.what() << "\n";
        return 1;
    }
}

// Writes the stand-in TDT decoder and joint models into a folder:
//   asr-standins <folder> [--110m] [--real-size]
#include "asr-standins/TdtStandInModels.hpp"

#include <cstring>
#include <filesystem>
#include <iostream>

int main(int argc, char **argv) {
    using namespace sonvale::standins::asr;
    if (argc < 2) {
        std::cerr << "usage: asr-standins <folder> [--110m] [--real-size]\n";
        return 2;
    }
    TdtModelShape shape = kTdt06bShape;
    bool realSize = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--110m") == 0) {
            shape = kTdt110mShape;
        } else if (std::strcmp(argv[i], "--real-size") == 0) {
            realSize = true;
        } else {
            std::cerr << "unknown option " << argv[i] << "\n";
            return 2;
        }
    }
    try {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        if (realSize) {
            writeRealSizeTdtDecoderModel(folder / "Decoder.mlmodelc", shape);
            writeRealSizeTdtJointModel(folder / "JointDecision.mlmodelc", shape);
        } else {
            writeTdtDecoderModel(folder / "Decoder.mlmodelc", shape);
            writeTdtJointModel(folder / "JointDecision.mlmodelc", shape);
        }
    } catch (const std::exception &error) {
        std::cerr << "asr-standins: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

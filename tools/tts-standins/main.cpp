// Writes a stand-in speech-synthesis repository into a folder, laid out as the model hub serves it:
//   tts-standins pockettts <folder>                       the checkable stand-in models
//   tts-standins pockettts <folder> --real-size [6|24]    random weights of the real sizes
//   tts-standins luxtts <folder>                          the checkable stand-in models
//   tts-standins luxtts <folder> --real-size              random weights of the sizes LuxTtsRealSize states
//   tts-standins chatterbox <folder> [--real-size]        likewise for Chatterbox
//   tts-standins chatterbox-nano <folder> [--real-size]   likewise for Chatterbox Nano (both capacities)
//   tts-standins styletts2 <folder> [--real-size]         the StyleTTS2 stages (a stage folder's contents)
//   tts-standins varnel <folder> [--real-size]            the Varnel models of one variant (its folder's contents)
//   tts-standins corvane <folder> [--real-size]           the Corvane nano models (a variant folder's contents)
//   tts-standins supertonic3 <folder> [--real-size]       the Supertonic-3 repository
//   tts-standins neutts <folder> [--real-size]            the NeuTTS repository
#include "tts-standins/ChatterboxNanoStandIns.hpp"
#include "tts-standins/ChatterboxStandIns.hpp"
#include "tts-standins/CorvaneStandIns.hpp"
#include "tts-standins/LuxTtsStandIns.hpp"
#include "tts-standins/NeuTtsStandIns.hpp"
#include "tts-standins/PocketTtsStandIns.hpp"
#include "tts-standins/StyleTTS2StandIns.hpp"
#include "tts-standins/VarnelStandIns.hpp"
#include "tts-standins/Supertonic3StandIns.hpp"

#include <exception>
#include <iostream>
#include <string_view>

namespace {

int usage() {
    std::cerr << "usage: tts-standins pockettts <folder> [--real-size [6|24]]\n"
                 "       tts-standins luxtts <folder> [--real-size]\n"
                 "       tts-standins chatterbox <folder> [--real-size]\n"
                 "       tts-standins chatterbox-nano <folder> [--real-size]\n"
                 "       tts-standins styletts2 <folder> [--real-size]\n"
                 "       tts-standins varnel <folder> [--real-size]\n"
                 "       tts-standins corvane <folder> [--real-size]\n"
                 "       tts-standins supertonic3 <folder> [--real-size]\n"
                 "       tts-standins neutts <folder> [--real-size]\n";
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3)
        return usage();
    const std::string_view engine = argv[1];
    const bool realSize = argc >= 4 && std::string_view(argv[3]) == "--real-size";
    const bool layersGiven = argc == 5 && (std::string_view(argv[4]) == "6" || std::string_view(argv[4]) == "24");
    const bool pocketArguments = argc <= 3 || (realSize && (argc == 4 || layersGiven));
    const bool oneOptionArguments = argc == 3 || (argc == 4 && realSize);
    const bool oneOptionEngine = engine == "luxtts" || engine == "chatterbox" || engine == "chatterbox-nano" ||
                                 engine == "styletts2" || engine == "varnel" || engine == "corvane" ||
                                 engine == "supertonic3" || engine == "neutts";
    if (!(engine == "pockettts" && pocketArguments) && !(oneOptionEngine && oneOptionArguments))
        return usage();
    try {
        const std::filesystem::path folder = argv[2];
        if (engine == "supertonic3") {
            if (realSize)
                sonvale::ttsstandins::writeSupertonic3RealSizeRepository(folder);
            else
                sonvale::ttsstandins::writeSupertonic3Repository(folder);
        } else if (engine == "luxtts") {
            if (realSize)
                sonvale::ttsstandins::writeLuxTtsRealSizeRepository(folder);
            else
                sonvale::ttsstandins::writeLuxTtsRepository(folder);
        } else if (engine == "chatterbox-nano") {
            if (realSize)
                sonvale::ttsstandins::writeChatterboxNanoRealSizeRepository(folder, {});
            else
                sonvale::ttsstandins::writeChatterboxNanoRepository(folder);
        } else if (engine == "neutts") {
            if (realSize)
                sonvale::ttsstandins::writeNeuTtsRealSizeRepository(folder, {});
            else
                sonvale::ttsstandins::writeNeuTtsRepository(folder);
        } else if (engine == "styletts2") {
            if (realSize)
                sonvale::ttsstandins::writeStyleTTS2RealSizeStages(folder);
            else
                sonvale::ttsstandins::writeStyleTTS2Stages(folder);
        } else if (engine == "varnel") {
            if (realSize)
                sonvale::ttsstandins::writeVarnelRealSizeVariant(folder);
            else
                sonvale::ttsstandins::writeVarnelVariant(folder);
        } else if (engine == "corvane") {
            if (realSize)
                sonvale::ttsstandins::writeCorvaneRealSizeVariant(folder, 128);
            else
                sonvale::ttsstandins::writeCorvaneVariant(folder, 128);
        } else if (engine == "chatterbox") {
            if (realSize)
                sonvale::ttsstandins::writeChatterboxRealSizeRepository(folder, {});
            else
                sonvale::ttsstandins::writeChatterboxRepository(folder);
        } else if (realSize) {
            sonvale::ttsstandins::PocketTtsRealSize size;
            if (layersGiven)
                size.layers = std::string_view(argv[4]) == "24" ? 24 : 6;
            sonvale::ttsstandins::writePocketTtsRealSizeRepository(folder, size);
        } else {
            sonvale::ttsstandins::writePocketTtsRepository(folder);
        }
        std::cout << "wrote " << folder.string() << "\n";
        return 0;
    } catch (const std::exception &error) {
        std::cerr << "tts-standins: " << error.what() << "\n";
        return 1;
    }
}

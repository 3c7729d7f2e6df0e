// Writes the stand-in end-to-end neural diarizer repositories, for tests and measurements:
//
//     neural-diarizer-standins <folder>                       Sortformer: the stand-in that tells two tone voices apart
//     neural-diarizer-standins --real-size <folder>           Sortformer: random weights at the published model's size
//     neural-diarizer-standins --lseend <folder>              LS-EEND (DIHARD III, 100 ms): the tone-voice stand-in
//     neural-diarizer-standins --lseend --real-size <folder>  LS-EEND: random weights at a published model's scale
//     neural-diarizer-standins --nemotron3 <folder>           Nemotron 3: the fast and fast32-split stand-ins
//     neural-diarizer-standins --nemotron3 --real-size <folder>  Nemotron 3: ultra and offline, published scale

#include "neural-diarizer-standins/LSEENDStandIn.hpp"
#include "neural-diarizer-standins/Nemotron3StandIn.hpp"
#include "neural-diarizer-standins/StreamingSortformerStandIn.hpp"

#include <exception>
#include <iostream>
#include <string>

int main(int argc, char **argv) {
    bool realSize = false, lseend = false, nemotron3 = false, valid = argc >= 2;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--real-size")
            realSize = true;
        else if (flag == "--lseend")
            lseend = true;
        else if (flag == "--nemotron3")
            nemotron3 = true;
        else
            valid = false;
    }
    if (!valid || (lseend && nemotron3)) {
        std::cerr << "usage: neural-diarizer-standins [--lseend | --nemotron3] [--real-size] <folder>\n";
        return 2;
    }
    try {
        using namespace sonvale;
        if (nemotron3)
            standins::writeNemotron3Repository(argv[argc - 1], realSize);
        else if (lseend)
            standins::writeLSEENDRepository(argv[argc - 1], ModelNames::LSEEND::Variant::dihard3,
                                            ModelNames::LSEEND::StepSize::step100ms, realSize);
        else
            standins::writeStreamingSortformerRepository(argv[argc - 1], realSize);
    } catch (const std::exception &error) {
        std::cerr << "neural-diarizer-standins: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

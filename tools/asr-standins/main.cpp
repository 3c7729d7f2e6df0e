// Writes the stand-in TDT decoder and joint models into a folder, with --ctc the CTC repository
// (front end, encoder, "vocab.json" and "tokenizer.json"), with --parakeet a whole Parakeet model
// set (v3 names; with --110m the fused set), with --eou=160|320|1280 the end-of-utterance streaming
// repository of that chunk size, with --nemotron=560|1120|2240 the English Nemotron streaming model
// folder, with --nemotron-multilingual the multilingual streaming model folder (every model form; real-size:
// the fused decoders, the bare decoder and joint and the batched joint of eight frames),
// with --unified the unified Parakeet repository (real-size: the 2080 ms streaming encoder), or with
// --cohere the Cohere encoder, both decoder variants and "vocab.json", with --canary the Canary
// repository (every precision), or with --paraformer / --sensevoice those repositories:
//   asr-standins <folder> [--110m] [--real-size] [--ctc | --parakeet | --eou=MS | --nemotron=MS |
//                --nemotron-multilingual | --unified | --cohere | --canary | --paraformer | --sensevoice]
#include "asr-standins/CanaryStandInModels.hpp"
#include "asr-standins/CohereStandInModels.hpp"
#include "asr-standins/CtcStandInModels.hpp"
#include "asr-standins/EouStandInModels.hpp"
#include "asr-standins/NemotronMultilingualStandInModels.hpp"
#include "asr-standins/NemotronStandInModels.hpp"
#include "asr-standins/ParaformerStandInModels.hpp"
#include "asr-standins/ParakeetStandInModels.hpp"
#include "asr-standins/SenseVoiceStandInModels.hpp"
#include "asr-standins/TdtStandInModels.hpp"
#include "asr-standins/UnifiedStandInModels.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char **argv) {
    using namespace sonvale::standins::asr;
    if (argc < 2) {
        std::cerr << "usage: asr-standins <folder> [--110m] [--real-size] [--ctc | --parakeet | --eou=MS | "
                     "--nemotron=MS | --nemotron-multilingual | --unified | --cohere | --canary | --paraformer | "
                     "--sensevoice]\n";
        return 2;
    }
    TdtModelShape shape = kTdt06bShape;
    bool realSize = false;
    bool ctc = false;
    bool parakeet = false;
    bool unified = false;
    bool cohere = false;
    bool canary = false;
    bool paraformer = false;
    bool senseVoice = false;
    int eouChunkMs = 0;
    int nemotronChunkMs = 0;
    bool multilingual = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--110m") == 0) {
            shape = kTdt110mShape;
        } else if (std::strcmp(argv[i], "--real-size") == 0) {
            realSize = true;
        } else if (std::strcmp(argv[i], "--ctc") == 0) {
            ctc = true;
        } else if (std::strcmp(argv[i], "--parakeet") == 0) {
            parakeet = true;
        } else if (std::strcmp(argv[i], "--unified") == 0) {
            unified = true;
        } else if (std::strcmp(argv[i], "--cohere") == 0) {
            cohere = true;
        } else if (std::strcmp(argv[i], "--canary") == 0) {
            canary = true;
        } else if (std::strcmp(argv[i], "--paraformer") == 0) {
            paraformer = true;
        } else if (std::strcmp(argv[i], "--sensevoice") == 0) {
            senseVoice = true;
        } else if (std::strncmp(argv[i], "--eou=", 6) == 0) {
            eouChunkMs = std::atoi(argv[i] + 6);
        } else if (std::strcmp(argv[i], "--nemotron-multilingual") == 0) {
            multilingual = true;
        } else if (std::strncmp(argv[i], "--nemotron=", 11) == 0) {
            nemotronChunkMs = std::atoi(argv[i] + 11);
        } else {
            std::cerr << "unknown option " << argv[i] << "\n";
            return 2;
        }
    }
    try {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        if (paraformer) {
            writeParaformerRepository(folder);
        } else if (senseVoice) {
            writeSenseVoiceRepository(folder);
        } else if (canary) {
            writeCanaryRepository(folder, {.realSize = realSize});
        } else if (cohere) {
            writeCohereRepository(folder, realSize ? kCohereRealSize : kCohereStandIn);
        } else if (parakeet) {
            ParakeetStandInFiles files;
            if (shape.blankId == kTdt110mShape.blankId) {
                files.encoder.clear();
                files.joint = "JointDecision.mlmodelc";
            }
            if (realSize && files.encoder.empty()) {
                std::cerr << "asr-standins: the real-size Parakeet set is the v3 set\n";
                return 2;
            }
            if (realSize)
                writeRealSizeParakeetSet(folder, files);
            else
                writeParakeetStandInSet(folder, shape, files);
        } else if (multilingual) {
            if (realSize)
                writeRealSizeNemotronMultilingualFolder(folder, true);
            else
                writeNemotronMultilingualFolder(folder);
        } else if (unified) {
            if (realSize)
                writeRealSizeUnifiedRepository(folder, 96 * 1280,
                                               "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc");
            else
                writeUnifiedRepository(folder);
        } else if (nemotronChunkMs != 0) {
            if (realSize)
                writeRealSizeNemotronRepository(folder, nemotronChunkMs);
            else
                writeNemotronRepository(folder, nemotronChunkMs);
        } else if (eouChunkMs != 0) {
            if (realSize)
                writeRealSizeEouRepository(folder, eouChunkMs);
            else
                writeEouRepository(folder, eouChunkMs);
        } else if (ctc) {
            writeCtcMelSpectrogramModel(folder / "MelSpectrogram.mlmodelc");
            if (realSize)
                writeRealSizeCtcEncoderModel(folder / "AudioEncoder.mlmodelc",
                                             shape.blankId == kTdt110mShape.blankId ? kCtc110mEncoder : kCtc06bEncoder,
                                             1504);
            else
                writeCtcEncoderModel(folder / "AudioEncoder.mlmodelc");
            std::ofstream(folder / "vocab.json") << ctcVocabularyJson();
            std::ofstream(folder / "tokenizer.json") << ctcTokenizerJson();
        } else if (realSize) {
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

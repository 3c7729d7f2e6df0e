#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "asr-standins/ParakeetStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"

#include <filesystem>
#include <string>

// The Parakeet v3 stand-in repository and the tone-word recordings the end-to-end tests transcribe.
namespace sonvale::testing {

namespace asr = standins::asr;

inline void writeV3Repository(const std::filesystem::path &folder) {
    const auto names = AsrModels::getModelFileNames(AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    asr::ParakeetStandInFiles files;
    files.encoder = names.encoder;
    files.decoder = names.decoder;
    files.joint = names.joint;
    files.vocabulary = names.vocabulary;
    asr::writeParakeetStandInSet(folder, asr::kTdt06bShape, files);
}

// Words of three to five frames with pauses of one or two, cycling through the tone words, over at
// least `frames` frames.
inline asr::WordScript toneWordScript(int frames) {
    asr::WordScript script{{"", 2}};
    const auto &words = asr::toneWords();
    int total = 2;
    for (int k = 0; total < frames; ++k) {
        const int length = 3 + k % 3, pause = 1 + k % 2;
        script.push_back({words[static_cast<std::size_t>(k) % words.size()].word, length});
        script.push_back({"", pause});
        total += length + pause;
    }
    return script;
}

inline std::string expectedText(const asr::WordScript &script) {
    std::string text;
    for (const auto &item : script)
        if (!item.word.empty())
            text += (text.empty() ? "" : " ") + item.word;
    return text;
}

} // namespace sonvale::testing

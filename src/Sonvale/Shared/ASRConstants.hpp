#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sonvale {

// Fixed numbers of the Parakeet transducer model family.
struct ASRConstants {
    static constexpr int sampleRate = 16000;
    static constexpr double maxDurationSeconds = 15.0;
    static constexpr int maxModelSamples = 240000;
    static constexpr double minimumAudioDurationSeconds = 0.3;
    static constexpr int melHopSize = 160;
    static constexpr int encoderSubsampling = 8;
    static constexpr int samplesPerEncoderFrame = melHopSize * encoderSubsampling;
    static constexpr double secondsPerEncoderFrame = 0.08;
    static constexpr int encoderHiddenSize = 1024;
    static constexpr int decoderHiddenSize = 640;
    static constexpr int standardOverlapFrames = 25;
    static constexpr int duplicateFrameTolerance = 25;
    static constexpr float minConfidence = 0.1f;
    static constexpr float maxConfidence = 1.0f;
    static constexpr double highWERThreshold = 0.15;
    static constexpr std::array<int, 3> punctuationTokens{7883, 7956, 8020};
    // The word-start mark of SentencePiece vocabularies (U+2581).
    static constexpr std::string_view sentencePieceWordBoundary = "\u2581";

    // ".", "?", "!" and their full-width forms "。", "？", "！".
    static const std::set<std::string> &sentenceFinalPunctuation();

    // Encoder frames needed to cover `samples`, rounding up.
    static int calculateEncoderFrames(int samples);
    // The shortest input the recognizer accepts at `sampleRate` (0.3 s, truncated).
    static int minimumRequiredSamples(int sampleRate);
    // Identifiers of the vocabulary's sentence-final punctuation tokens, with or without one leading
    // word-start mark or space.
    static std::set<int> punctuationTokenIds(const std::unordered_map<int, std::string> &vocabulary);
};

} // namespace sonvale

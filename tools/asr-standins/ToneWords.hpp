#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The tone words every stand-in speech recognizer shares: each word is one steady tone, far enough
// from the others to own its own group of mel bins, and stands for one chosen vocabulary token whose
// piece is "▁" + the word. A word script says which words are spoken, for how many encoder frames
// (1280 samples, 0.08 s each), with pauses between them.
namespace sonvale::standins::asr {

inline constexpr double kSampleRate = 16000.0;
inline constexpr int kSamplesPerFrame = 1280;
// Encoder channels 0 … kWordSlots − 1 hold the words' band levels; the stand-in networks reserve one
// slot per word.
inline constexpr int kWordSlots = 16;

struct ToneWord {
    std::string word; // "do"; its piece is "▁do"
    int token;        // vocabulary id, below the smallest blank id (1024)
    double frequencyHz;
};

// The words, in slot order.
const std::vector<ToneWord> &toneWords();

// The near-tie tone: a word of its own ("alpha" in scripts) on a slot after the words, heard only by the
// stand-ins built to listen for it. Its band scores two tokens that nearly tie: "▁alpha" wins over
// "▁bravo" by kNearTieMargin, less than a custom-vocabulary boost of 3.
inline constexpr const char *kNearTieWord = "alpha";
inline constexpr int kNearTieSlot = 8;
inline constexpr int kNearTieToken = 909;         // "▁alpha"
inline constexpr int kNearTieRunnerUpToken = 910; // "▁bravo"
inline constexpr double kNearTieFrequencyHz = 7200.0;
inline constexpr float kNearTieMargin = 2.0F;
// The slot of a word; throws std::invalid_argument for an unknown word.
int slotOf(const std::string &word);
// "▁" + word for every word's token: the vocabulary the decoder's tests need.
std::vector<std::pair<int, std::string>> toneWordPieces();

// One item of a script: a word held for `frames` encoder frames, or a pause when `word` is empty.
// The same word twice in a row needs a pause between, as it would be heard as one.
struct ScriptItem {
    std::string word;
    int frames;
};
using WordScript = std::vector<ScriptItem>;

// What a recognizer should make of a script: each word's token at the frame where the word starts.
struct ExpectedTranscript {
    std::vector<int> tokens;
    std::vector<int> frames;
    int frameCount = 0; // frames the whole script spans
};
ExpectedTranscript expectedTranscript(const WordScript &script);

// The script as 16 kHz mono samples: each word (or the near-tie word) its tone at `amplitude` with 5 ms
// fades, silence in pauses; frameCount × 1280 samples.
std::vector<float> renderToneWords(const WordScript &script, float amplitude = 0.2F);

// Speech for the streaming benchmarks: pairs of words with a short pause between and a long one after,
// repeated for `minutes`. Every other pair starts on a 1.28 s boundary; the others start right after a
// few silent frames within such a stretch, where a recognizer that stopped at a pause would miss them.
std::vector<float> renderPairedToneWordSpeech(double minutes);

// Speech for the long-audio benchmarks whose overlapping windows are joined on their shared tokens: the
// words in a pseudo-random order with no period (a periodic order lets the windows match at the wrong
// place), three to five frames each with pauses of two to eight, for `minutes`.
std::vector<float> renderAperiodicToneWordSpeech(double minutes);
// The script that speech renders; its last items may run past the `minutes`, where the speech is cut.
WordScript aperiodicToneWordScript(double minutes);
// The tokens of that speech's words, in order: those that begin before it is cut.
std::vector<int> aperiodicToneWordTokens(double minutes);

// The next of `count` (at least two) choices in a pseudo-random order from `state` that never takes
// `previous` again right after it: scripts whose windows are joined on shared tokens need an order without
// a period, which would let them match at the wrong place.
std::size_t nextAperiodicChoice(std::uint32_t &state, std::size_t previous, std::size_t count);

// What an encoder makes of the script: Float32 [1, hidden, frames] whose channel slotOf(word) is 1 on
// the word's frames, every other value 0. `frames` (at least the script's) pads with silence.
platform::ml::MLMultiArray toneWordEncoderFrames(const WordScript &script, int hidden, int frames = 0);

} // namespace sonvale::standins::asr

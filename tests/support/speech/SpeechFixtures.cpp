/*
 * Makes speech audio and a matching grammar for recognizer tests by running espeak-ng once per
 * sentence and joining the resampled results with silence, noting where each sentence lies.
 */
#include "support/speech/SpeechFixtures.hpp"

#include "Sonvale/Shared/AudioConverter.hpp"
#include "support/Patience.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/pulse/ChildProcess.hpp"

#include <gtest/gtest.h>

namespace sonvale::testing {
namespace {

bool runEspeak(const std::string &sentence, const std::filesystem::path &wav) {
    ChildProcess espeak({"espeak-ng", "-w", wav.string(), sentence});
    const auto status = espeak.waitForExit(kPatience);
    // A timeout leaves `status` empty, which compares unequal to 0 and so fails the test like a
    // bad exit code.
    EXPECT_EQ(status, 0) << "espeak-ng failed on: " << sentence;
    return status == 0;
}

} // namespace

SpokenClip speakSentences(const std::vector<std::string> &sentences, double gapSeconds) {
    TemporaryDirectory directory;
    const AudioConverter converter(SpokenClip::kSampleRate);
    const std::vector<float> gap(static_cast<std::size_t>(gapSeconds * SpokenClip::kSampleRate), 0.0f);
    SpokenClip clip;
    clip.samples = gap;
    for (const auto &sentence : sentences) {
        const auto wav = directory / "sentence.wav";
        if (!runEspeak(sentence, wav))
            return {};
        const auto spoken = converter.resampleAudioFile(wav);
        // Taken before the insertion, so the span excludes the silence: with a one-second gap the
        // first sentence starts at 16000 / 16000 = 1.0 s.
        const double start = clip.seconds();
        clip.samples.insert(clip.samples.end(), spoken.begin(), spoken.end());
        clip.sentences.push_back({start, clip.seconds()});
        clip.samples.insert(clip.samples.end(), gap.begin(), gap.end());
    }
    return clip;
}

std::string sentenceGrammar(const std::vector<std::string> &sentences) {
    std::string grammar = "#JSGF V1.0;\ngrammar sentences;\npublic <sentence> = ";
    // The separator goes before each sentence but the first, so "go" and "stop" give "go | stop".
    for (std::size_t i = 0; i < sentences.size(); ++i)
        grammar += (i > 0 ? " | " : "") + sentences[i];
    return grammar + ";\n";
}

} // namespace sonvale::testing

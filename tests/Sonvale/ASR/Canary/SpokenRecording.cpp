/*
 * Builds recordings whose samples spell out the tokens said in them, and checks transcripts made
 * from them. A recording starts in spokenWords and may pass through withNoise, which overwrites
 * frames and marks where a decoder may misbehave. The word list kept beside the audio is what
 * transcriptFaults later holds a transcript against. Warnings taken from the log turn into
 * stretches of seconds, and a lost word is excused only when one of those stretches reaches it.
 */
#include "SpokenRecording.hpp"

#include "Sonvale/Shared/AppLogger.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <numeric>
#include <sstream>

namespace sonvale::testing::canary {

namespace {

// Warned times are printed to the hundredth of a second.
constexpr double kWarnedTimeSlack = 0.01;

// text() and transcriptFaults share this spelling; a transcript word counts as said only if it
// matches it exactly.
std::string numberedWord(int token) {
    return "w" + std::to_string(token);
}

// The slack widens the stretch at both ends, so a word that merely touches it counts: one from
// 8.00 to 8.16 s overlaps a stretch starting at 8.16 s, because 8.16 > 8.15.
bool overlaps(std::pair<double, double> stretch, double start, double end) {
    return start < stretch.second + kWarnedTimeSlack && end > stretch.first - kWarnedTimeSlack;
}

} // namespace

std::string SpokenRecording::text() const {
    std::string joined;
    for (const auto &[frame, token] : words)
        joined += (joined.empty() ? "" : " ") + numberedWord(token);
    return joined;
}

// The same seed gives the same words. At a period of 2.5 they start at frames 0, 2, 5, 7, each
// rounded down from its own k, so rounding never adds up.
SpokenRecording spokenWords(int frames, int wordFrames, double period, std::uint32_t seed, FrameSpan quiet) {
    SpokenRecording recording{
        std::vector<float>(static_cast<std::size_t>(frames) * kSamplesPerFrame, 0.0F), {}, wordFrames, {}};
    // The numbered tokens shuffled as they are drawn, so that none is drawn twice.
    std::vector<int> unsaid(kNumberedWordsEnd - kFirstNumberedWord);
    std::iota(unsaid.begin(), unsaid.end(), kFirstNumberedWord);
    // k counts slots rather than words said: a slot skipped for the quiet span still moves time
    // on.
    for (int k = 0;; ++k) {
        const int frame = static_cast<int>(k * period);
        if (frame + wordFrames > frames || unsaid.empty())
            break;
        // Both spans are half-open. With two-frame words and quiet frames 10 to 20, a word at
        // frame 8 stays, 9 and 19 are skipped, and 20 stays.
        if (frame + wordFrames > quiet.first && frame < quiet.end)
            continue;
        // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform.
        // The shift drops the low bits, which repeat soonest in such a generator.
        seed = seed * 1664525U + 1013904223U;
        const std::size_t pick = (seed >> 8) % unsaid.size();
        const int token = unsaid[pick];
        // The last token fills the gap, which removes the pick without moving the rest.
        unsaid[pick] = unsaid.back();
        unsaid.pop_back();
        recording.words.emplace_back(frame, token);
        std::fill_n(recording.audio.begin() + static_cast<std::ptrdiff_t>(frame) * kSamplesPerFrame,
                    wordFrames * kSamplesPerFrame, static_cast<float>(token));
    }
    return recording;
}

// The list of words is left alone: a word under the noise loses its audio but is still expected,
// unless a warned stretch covers it.
SpokenRecording withNoise(SpokenRecording recording, FrameSpan span, bool loop) {
    // Noise that would run on past the recording ends with it.
    span.end = std::min(span.end, static_cast<int>(recording.audio.size() / kSamplesPerFrame));
    // Needs the clamped end. In 100 frames, a span from 120 to 130 becomes 100 to 100, which
    // transcriptFaults reads as no noise.
    span.first = std::min(span.first, span.end);
    recording.noise = span;
    for (int f = span.first; f < span.end; ++f)
        std::fill_n(recording.audio.begin() + static_cast<std::ptrdiff_t>(f) * kSamplesPerFrame, kSamplesPerFrame,
                    loop ? kLoopFrame : noiseFrame(f));
    return recording;
}

std::vector<std::string> canaryWarnings(const LogCapture &log) {
    std::vector<std::string> warnings;
    for (const auto &entry : log.entries())
        if (entry.level == AppLogger::Level::warning && entry.category == "CanaryManager")
            warnings.push_back(entry.message);
    return warnings;
}

std::pair<double, double> warnedStretch(const std::string &warning) {
    std::istringstream in(warning.substr(warning.find("decode ") + 7));
    double start = 0, end = 0;
    in >> start;
    // The dash takes three bytes in UTF-8 and ignore counts bytes; any byte left over would stop
    // the second number from being read.
    in.ignore(3); // "–"
    in >> end;
    return {start, end};
}

std::vector<std::string> transcriptFaults(const SpokenRecording &recording, const std::string &text,
                                          const std::vector<std::string> &warnings) {
    std::vector<std::string> faults;
    std::vector<std::pair<double, double>> stretches;
    if (warnings.size() > 1)
        faults.push_back(std::to_string(warnings.size()) + " warnings");
    const double noiseStart = recording.noise.first * kFrameSeconds, noiseEnd = recording.noise.end * kFrameSeconds;
    for (const std::string &warning : warnings) {
        stretches.push_back(warnedStretch(warning));
        // Without noise the span is empty, so every warning is reported.
        if (recording.noise.first == recording.noise.end || !overlaps(stretches.back(), noiseStart, noiseEnd))
            faults.push_back("a warning away from the noise: " + warning);
    }

    std::map<std::string, std::size_t> saidAt;
    for (std::size_t k = 0; k < recording.words.size(); ++k)
        saidAt.emplace(numberedWord(recording.words[k].second), k);
    std::vector<int> timesHeard(recording.words.size(), 0);
    std::size_t next = 0; // the said words before this one were passed by the heard ones
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        if (word.size() < 2 || word[0] != 'w' || !std::isdigit(static_cast<unsigned char>(word[1])))
            continue;
        const auto said = saidAt.find(word);
        if (said == saidAt.end()) {
            faults.push_back(word + " was never said");
            continue;
        }
        // Counting first lets the second hearing be reported as a repeat and not as out of order
        // too.
        if (++timesHeard[said->second] == 2)
            faults.push_back(word + " at " + std::to_string(recording.words[said->second].first * kFrameSeconds) +
                             " s comes back twice");
        else if (said->second < next)
            faults.push_back(word + " comes back out of order");
        // Never moves back: if A B C is heard as A C B, C sets this to 3 and B, at index 1, is out
        // of order. Skipped words are left to the loop below.
        next = std::max(next, said->second + 1);
    }
    for (std::size_t k = 0; k < recording.words.size(); ++k) {
        const double start = recording.words[k].first * kFrameSeconds;
        const double end = start + recording.wordFrames * kFrameSeconds;
        // Any one stretch is enough to excuse the loss, even one already reported as lying away
        // from the noise.
        if (timesHeard[k] == 0 && std::none_of(stretches.begin(), stretches.end(),
                                               [&](const auto &stretch) { return overlaps(stretch, start, end); }))
            faults.push_back(numberedWord(recording.words[k].second) + " at " + std::to_string(start) +
                             " s is lost outside every warned stretch");
    }
    return faults;
}

} // namespace sonvale::testing::canary

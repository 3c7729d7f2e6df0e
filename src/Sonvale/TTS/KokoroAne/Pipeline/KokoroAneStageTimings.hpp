#pragma once

#include <map>
#include <string>

namespace sonvale {

// Milliseconds spent per stage of one synthesis. The staged chain fills the first seven fields; the
// bucketed back-end also fills the last three.
struct KokoroAneStageTimings {
    double albert = 0;
    double postAlbert = 0;
    double alignment = 0;
    double prosody = 0;
    double noise = 0;
    double vocoder = 0;
    double tail = 0;
    double nativeSource = 0;
    double decoder = 0;
    double generator = 0;

    double totalMs() const noexcept {
        return albert + postAlbert + alignment + prosody + noise + vocoder + tail + nativeSource + decoder + generator;
    }

    // From the bucketed pipeline's milliseconds per model key: "Albert" and every "Albert_<bucket>" summed
    // into albert, every "Decoder_<bucket>" into decoder, a missing key counting as 0.
    static KokoroAneStageTimings fromV3(const std::map<std::string, double> &timings);

    KokoroAneStageTimings &operator+=(const KokoroAneStageTimings &other) noexcept;
    friend bool operator==(const KokoroAneStageTimings &, const KokoroAneStageTimings &) = default;
};

} // namespace sonvale

/*
 * Folds per-model times into the fixed stage fields and adds one set of timings to another, which
 * is how joined results get their totals.
 */
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneStageTimings.hpp"

namespace sonvale {

KokoroAneStageTimings KokoroAneStageTimings::fromV3(const std::map<std::string, double> &timings) {
    const auto at = [&](const std::string &key) {
        const auto found = timings.find(key);
        return found == timings.end() ? 0.0 : found->second;
    };
    KokoroAneStageTimings stages;
    for (const auto &[key, milliseconds] : timings) {
        // The underscore keeps other names that merely begin with "Albert" out of the sum. With
        // "Albert" at 1 ms, "Albert_a" at 4 and "Albert_b" at 5, albert becomes 10, while
        // "PostAlbert" is read only by its exact key below.
        if (key == "Albert" || key.starts_with("Albert_"))
            stages.albert += milliseconds;
        if (key.starts_with("Decoder_"))
            stages.decoder += milliseconds;
    }
    stages.postAlbert = at("PostAlbert");
    stages.alignment = at("Alignment");
    stages.prosody = at("Prosody");
    stages.noise = at("Noise");
    stages.vocoder = at("Vocoder");
    stages.tail = at("Tail");
    stages.nativeSource = at("NativeSource");
    stages.generator = at("SourceGenerator");
    return stages;
}

KokoroAneStageTimings &KokoroAneStageTimings::operator+=(const KokoroAneStageTimings &other) noexcept {
    albert += other.albert;
    postAlbert += other.postAlbert;
    alignment += other.alignment;
    prosody += other.prosody;
    noise += other.noise;
    vocoder += other.vocoder;
    tail += other.tail;
    nativeSource += other.nativeSource;
    decoder += other.decoder;
    generator += other.generator;
    return *this;
}

} // namespace sonvale

#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneStageTimings.hpp"

namespace sonvale {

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

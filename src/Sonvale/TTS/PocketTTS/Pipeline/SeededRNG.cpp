/*
 * Expands one seed into four state words and advances them once per draw; a bounded draw may take
 * several, so how far the sequence moves depends on the values met.
 */
#include "Sonvale/TTS/PocketTTS/Pipeline/SeededRNG.hpp"

#include "Sonvale/TTS/Shared/SplitMix64.hpp"

namespace sonvale {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int k) noexcept {
    // Needs k from 1 to 63, since k = 0 would shift by 64, which is undefined.
    return (x << k) | (x >> (64 - k));
}

} // namespace

SeededRNG::SeededRNG(std::uint64_t seed) noexcept {
    SplitMix64 seeder(seed);
    for (auto &word : state)
        word = seeder.next();
}

std::uint64_t SeededRNG::next() noexcept {
    auto &[s0, s1, s2, s3] = state;
    const std::uint64_t result = rotl(s1 * 5, 7) * 9;
    const std::uint64_t t = s1 << 17;
    s2 ^= s0;
    s3 ^= s1;
    s1 ^= s2;
    s0 ^= s3;
    s2 ^= t;
    s3 = rotl(s3, 45);
    return result;
}

std::uint32_t SeededRNG::nextBelow(std::uint32_t bound) noexcept {
    std::uint64_t product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(next())) * bound;
    if (static_cast<std::uint32_t>(product) < bound) {
        // This is 2^32 mod bound by unsigned wraparound: bound 10 gives 6, so low halves 0 to 5
        // are redrawn and each result keeps 429496729 products.
        const std::uint32_t threshold = static_cast<std::uint32_t>(-bound) % bound;
        while (static_cast<std::uint32_t>(product) < threshold)
            product = static_cast<std::uint64_t>(static_cast<std::uint32_t>(next())) * bound;
    }
    return static_cast<std::uint32_t>(product >> 32);
}

} // namespace sonvale

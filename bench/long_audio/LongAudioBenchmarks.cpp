// Cost of laying out and joining the chunks of a long recording, outside any model prediction. The
// start search reads a few thousand samples per candidate boundary and never the whole recording; the
// seam merge only looks at the tokens within the overlap. Both counters are seconds of audio handled
// per second of wall time (the inverse of the real-time factor).
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonvale/Shared/ArrayAudioSampleSource.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using sonvale::ArrayAudioSampleSource;
using sonvale::ChunkProcessor;
using sonvale::ChunkToken;

constexpr std::int64_t sampleRate = 16000;

// Speech-like bursts of noise, 0.3 to 3 s long, separated by pauses of 0.1 to 0.8 s.
std::vector<float> burstyAudio(std::int64_t seconds) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::uniform_int_distribution<std::int64_t> burst(sampleRate * 3 / 10, sampleRate * 3);
    std::uniform_int_distribution<std::int64_t> pause(sampleRate / 10, sampleRate * 8 / 10);
    std::vector<float> samples(static_cast<std::size_t>(seconds * sampleRate), 0.0f);
    for (std::size_t at = 0; at < samples.size();) {
        const auto loud = static_cast<std::size_t>(burst(random));
        for (std::size_t i = at; i < std::min(samples.size(), at + loud); ++i)
            samples[i] = noise(random);
        at += loud + static_cast<std::size_t>(pause(random));
    }
    return samples;
}

ChunkProcessor processorOver(std::vector<float> samples) {
    const auto total = static_cast<std::int64_t>(samples.size());
    return ChunkProcessor(std::make_shared<const ArrayAudioSampleSource>(std::move(samples)), total,
                          sonvale::AppLogger("ChunkProcessor"), 2.0, 1280, 0);
}

// range(0): minutes of audio.
void BM_SilenceAlignedStarts(benchmark::State &state) {
    const auto processor = processorOver(burstyAudio(state.range(0) * 60));
    const auto layout = processor.chunkLayout(true, sonvale::AsrModelVersion::v3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(processor.silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples, false));
        benchmark::DoNotOptimize(processor.speechEndSamples());
    }
    state.counters["audio s/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * state.range(0) * 60), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SilenceAlignedStarts)->Arg(10)->Unit(benchmark::kMillisecond);

// range(0): minutes of audio. Tokens every 3 frames, chunks of 186 frames overlapping by 25.
void BM_MergeChunks(benchmark::State &state) {
    const int frames = static_cast<int>(state.range(0) * 60 * 1000 / 80);
    std::vector<ChunkToken> transcript;
    for (int frame = 0, word = 0; frame < frames; frame += 3, ++word)
        transcript.push_back({(word % 500) * 2 + (word % 3 == 0 ? 0 : 1), frame, 0.9f, 1});
    std::vector<std::vector<ChunkToken>> chunks;
    for (int start = 0; start < frames; start += 186 - 25) {
        std::vector<ChunkToken> chunk;
        for (const auto &token : transcript)
            if (token.timestamp >= start && token.timestamp < start + 186)
                chunk.push_back(token);
        chunks.push_back(std::move(chunk));
    }
    ChunkProcessor::Vocabulary vocabulary;
    for (int id = 0; id < 1000; ++id)
        vocabulary[id] = id % 2 == 0 ? "\u2581w" + std::to_string(id) : "p" + std::to_string(id);
    const auto safeIds = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const auto processor = processorOver({});
    for (auto _ : state) {
        std::vector<ChunkToken> merged;
        for (const auto &chunk : chunks)
            merged = processor.mergeChunks(merged, chunk, safeIds, std::nullopt);
        merged = ChunkProcessor::enforceMonotonicTimestamps(std::move(merged));
        benchmark::DoNotOptimize(processor.collapseSeamWordDuplicates(merged, vocabulary));
    }
    state.counters["audio s/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * state.range(0) * 60), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MergeChunks)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace

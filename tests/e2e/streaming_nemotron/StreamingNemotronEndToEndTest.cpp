#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "asr-standins/NemotronStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "e2e/support/StandInHub.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sonvale {
namespace {

namespace asr = standins::asr;

platform::audio::AudioPCMBuffer bufferOf(const float *samples, std::size_t count) {
    auto buffer = platform::audio::AudioPCMBuffer::make(platform::audio::AudioFormat::float32(16000, 1),
                                                        static_cast<std::uint32_t>(count));
    // The frame length is set apart from the size given to make, so both get the same count before
    // the samples go into channel 0.
    buffer->setFrameLength(static_cast<std::uint32_t>(count));
    std::copy(samples, samples + count, buffer->floatChannelData(0));
    return std::move(*buffer);
}

class StreamingNemotronEndToEndTest : public ::testing::TestWithParam<NemotronChunkSize> {};

TEST_P(StreamingNemotronEndToEndTest, TranscribesToneWordsWithTheirTimes) {
    const NemotronChunkSize size = GetParam();
    testing::StandInHub hub(size.repo(), [&](const std::filesystem::path &folder) {
        asr::writeNemotronRepository(folder / size.subdirectory(), size.rawValue());
    });
    auto engine = StreamingNemotronAsrManager::create(std::nullopt, size);
    engine->loadModels();
    EXPECT_FALSE(hub.fetchedFiles().empty()); // the store started empty
    EXPECT_EQ(engine->displayName(), "Nemotron 0.6B (" + std::to_string(size.rawValue()) + "ms)");

    const asr::WordScript script{{"do", 4}, {"mi", 4}, {"", 3}, {"sol", 4}, {"la", 4}, {"", 10}};
    const auto expected = asr::expectedTranscript(script);
    const auto audio = asr::renderToneWords(script);
    std::vector<std::string> partials;
    engine->setPartialTranscriptCallback([&](const std::string &text) { partials.push_back(text); });
    // 1600 samples at 16 kHz are 0.1 s, less than a chunk, so several rounds pass before one is
    // complete; min keeps the last piece inside the audio.
    for (std::size_t at = 0; at < audio.size(); at += 1600) {
        engine->appendAudio(bufferOf(audio.data() + at, std::min<std::size_t>(1600, audio.size() - at)));
        engine->processBufferedAudio();
    }
    const auto [text, timings] = engine->finishWithTokenTimings();

    EXPECT_EQ(text, "do mi sol la");
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), "do mi sol la");
    ASSERT_EQ(timings.size(), expected.frames.size());
    for (std::size_t k = 0; k < timings.size(); ++k) {
        EXPECT_EQ(timings[k].tokenId, expected.tokens[k]);
        // Frames last 80 ms, so "sol", after 4 + 4 + 3 frames, is expected at 11 * 0.08 = 0.88 s.
        // The tolerance is one chunk in seconds, 0.56 for the smaller size.
        EXPECT_NEAR(timings[k].startTime, expected.frames[k] * 0.08, size.rawValue() / 1000.0) << k;
    }
}

TEST(StreamingNemotronEndToEndZerosTest, AnEncoderAnsweringZerosFailsAfterOneFreshDownload) {
    const NemotronChunkSize size = NemotronChunkSize::ms560;
    testing::StandInHub hub(size.repo(), [&](const std::filesystem::path &folder) {
        asr::writeNemotronRepository(folder / size.subdirectory(), size.rawValue(), true);
    });
    auto engine = StreamingNemotronAsrManager::create(std::nullopt, size);
    try {
        engine->loadModels();
        // ADD_FAILURE records a failure without throwing, so the fetch count below is still
        // checked.
        ADD_FAILURE() << "loaded";
    } catch (const ASRError &error) {
        EXPECT_EQ(error.kind(), ASRErrorCode::encoderInstantiationFailed);
    }
    const auto fetched = hub.fetchedFiles();
    const auto tokenizerFetches = std::count_if(fetched.begin(), fetched.end(), [](const std::string &path) {
        // A suffix test for the 14 characters of "tokenizer.json"; the length is checked first
        // because size() - 14 would wrap around on a shorter path.
        return path.size() >= 14 && path.compare(path.size() - 14, 14, "tokenizer.json") == 0;
    });
    EXPECT_EQ(tokenizerFetches, 2); // the first download and the one repair
}

INSTANTIATE_TEST_SUITE_P(ChunkSizes, StreamingNemotronEndToEndTest,
                         ::testing::Values(NemotronChunkSize(NemotronChunkSize::ms560),
                                           NemotronChunkSize(NemotronChunkSize::ms2240)),
                         [](const auto &info) { return std::to_string(info.param.rawValue()) + "ms"; });

} // namespace
} // namespace sonvale

#include "Sonvale/ASR/Parakeet/Streaming/StreamingEouAsrManager.hpp"
#include "asr-standins/EouStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "e2e/support/StandInHub.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace sonvale {
namespace {

namespace asr = standins::asr;
using Size = StreamingChunkSize;

platform::audio::AudioPCMBuffer bufferOf(const float *samples, std::size_t count) {
    auto buffer = platform::audio::AudioPCMBuffer::make(platform::audio::AudioFormat::float32(16000, 1),
                                                        static_cast<std::uint32_t>(count));
    buffer->setFrameLength(static_cast<std::uint32_t>(count));
    std::copy(samples, samples + count, buffer->floatChannelData(0));
    return std::move(*buffer);
}

struct Case {
    Size size;
    int chunkMs;
    bool fused;
};

class StreamingEouEndToEndTest : public ::testing::TestWithParam<Case> {};

TEST_P(StreamingEouEndToEndTest, TranscribesToneWordsAndConfirmsThePauseOnce) {
    const Case c = GetParam();
    std::optional<std::string> previousFused;
    if (const char *value = std::getenv("SONVA_EOU_FUSED"))
        previousFused = value;
    if (c.fused)
        ::setenv("SONVA_EOU_FUSED", "1", 1);
    else
        ::unsetenv("SONVA_EOU_FUSED");

    testing::StandInHub hub(c.size.repo(), [&](const std::filesystem::path &folder) {
        asr::writeEouRepository(folder / c.size.modelSubdirectory(), c.chunkMs);
    });
    auto engine = StreamingEouAsrManager::create({}, c.size);
    engine->loadModels();
    EXPECT_FALSE(hub.fetchedFiles().empty()); // the store started empty

    // Two words, a pause, two more words and a pause; 80 ms per frame. The pause is 2 s, except with
    // 1280 ms chunks: their debounce needs two whole silent chunks after the one that ends the words, and
    // the next words start a chunk, as the end-of-utterance token ends the decoding of its chunk.
    const int pauseFrames = c.size == Size::ms1280 ? 40 : 25;
    const asr::WordScript script{{"do", 4}, {"mi", 4}, {"", pauseFrames}, {"sol", 4}, {"la", 4}, {"", 20}};
    const auto expected = asr::expectedTranscript(script);
    const auto audio = asr::renderToneWords(script);

    std::vector<std::string> partials, utterances;
    engine->setPartialTranscriptCallback([&](const std::string &text) { partials.push_back(text); });
    engine->setEouCallback([&](const std::string &text) { utterances.push_back(text); });
    for (std::size_t at = 0; at < audio.size(); at += 1600) {
        engine->appendAudio(bufferOf(audio.data() + at, std::min<std::size_t>(1600, audio.size() - at)));
        engine->processBufferedAudio();
    }
    const auto times = engine->getTokenTimestampsMs();
    const auto eouTimes = engine->getEouTimestampsMs();
    const std::string text = engine->finish();

    EXPECT_EQ(text, "do mi sol la");
    // The transcript grows word by word (two words may arrive with one chunk).
    ASSERT_GE(partials.size(), 2u);
    EXPECT_EQ(partials.front().substr(0, 2), "do");
    EXPECT_EQ(partials.back(), "do mi sol la");
    for (std::size_t k = 1; k < partials.size(); ++k)
        EXPECT_TRUE(partials[k].size() > partials[k - 1].size() && partials[k].rfind(partials[k - 1] + " ", 0) == 0)
            << partials[k - 1] << " → " << partials[k];
    EXPECT_EQ(utterances, std::vector<std::string>{"do mi"});
    ASSERT_EQ(times.size(), expected.frames.size());
    for (std::size_t k = 0; k < times.size(); ++k)
        EXPECT_NEAR(static_cast<double>(times[k]), expected.frames[k] * 80.0, c.size.durationMs()) << k;
    // "mi" ends at 640 ms; its pause is confirmed 1280 ms of silence later, within a chunk or two.
    ASSERT_EQ(eouTimes.size(), 1u);
    EXPECT_GE(eouTimes[0], 640 + 1280);
    EXPECT_LE(eouTimes[0], 640 + 1280 + 2 * c.size.durationMs());

    if (previousFused)
        ::setenv("SONVA_EOU_FUSED", previousFused->c_str(), 1);
    else
        ::unsetenv("SONVA_EOU_FUSED");
}

INSTANTIATE_TEST_SUITE_P(ChunkSizes, StreamingEouEndToEndTest,
                         ::testing::Values(Case{Size::ms160, 160, false}, Case{Size::ms320, 320, true},
                                           Case{Size::ms1280, 1280, false}),
                         [](const auto &info) { return std::to_string(info.param.chunkMs) + "ms"; });

} // namespace
} // namespace sonvale

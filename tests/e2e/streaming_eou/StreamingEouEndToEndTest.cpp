#include "Sonvale/ASR/Parakeet/Streaming/StreamingEouAsrManager.hpp"
#include "asr-standins/EouStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "e2e/support/StandInHub.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"

#include <gtest/gtest.h>

#include <array>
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

// Stand-in models of the case's chunk size behind a test hub; the fused model is chosen through the
// environment for the cases that ask for it, and the variable is put back afterwards.
class StreamingEouEndToEndTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (const char *value = std::getenv("SONVA_EOU_FUSED"))
            previousFused_ = value;
        if (GetParam().fused)
            ::setenv("SONVA_EOU_FUSED", "1", 1);
        else
            ::unsetenv("SONVA_EOU_FUSED");
        hub_.emplace(GetParam().size.repo(),
                     [chunkMs = GetParam().chunkMs, size = GetParam().size](const std::filesystem::path &folder) {
                         asr::writeEouRepository(folder / size.modelSubdirectory(), chunkMs);
                     });
    }

    void TearDown() override {
        hub_.reset();
        if (previousFused_)
            ::setenv("SONVA_EOU_FUSED", previousFused_->c_str(), 1);
        else
            ::unsetenv("SONVA_EOU_FUSED");
    }

    std::shared_ptr<StreamingEouAsrManager> loadedEngine() {
        auto engine = StreamingEouAsrManager::create({}, GetParam().size);
        engine->loadModels();
        return engine;
    }

    std::optional<testing::StandInHub> hub_;

private:
    std::optional<std::string> previousFused_;
};

TEST_P(StreamingEouEndToEndTest, TranscribesToneWordsAndConfirmsThePauseOnce) {
    const Case c = GetParam();
    auto engine = loadedEngine();
    EXPECT_FALSE(hub_->fetchedFiles().empty()); // the store started empty

    // Two words, a pause, two more words and a pause; 80 ms per frame. The pause is 2 s, except with
    // 1280 ms chunks: their debounce needs two whole silent chunks after the one that ends the words.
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
}

// Words right after a silent frame of a chunk, with the longest chunks too: a pause inside a chunk ends
// no decoding, so every word is heard. A pause confirms an end of utterance only when whole chunks of
// silence span the debounce time (chunks with words cancel it), and only the first one.
TEST_P(StreamingEouEndToEndTest, HearsEveryWordAfterAPauseInsideAChunk) {
    const Case c = GetParam();
    const auto rounds = [](int count, asr::WordScript round) {
        asr::WordScript script;
        for (int k = 0; k < count; ++k)
            script.insert(script.end(), round.begin(), round.end());
        return script;
    };
    auto longSpeech = asr::WordScript{{"do", 4}, {"", 5}, {"mi", 4}, {"sol", 4}, {"la", 4}, {"re", 4}};
    const auto pairs = rounds(20, {{"fa", 4}, {"si", 4}, {"", 4}}); // about 20 s
    longSpeech.insert(longSpeech.end(), pairs.begin(), pairs.end());
    auto longPause = asr::WordScript{{"do", 4}, {"", 40}};
    const auto sixPairs = rounds(6, {{"fa", 4}, {"si", 4}, {"", 4}});
    longPause.insert(longPause.end(), sixPairs.begin(), sixPairs.end());
    const struct {
        const char *name;
        asr::WordScript script;
        std::array<std::vector<std::int64_t>, 3> eouTimesMs; // confirmed ends with 160, 320 and 1280 ms chunks
    } cases[] = {
        {"a 0.4 s pause, then 44 words over 20 s", longSpeech, {}},
        // "do" ends at 320 ms; the first silent chunk starts the debounce, confirmed 1280 ms later. With
        // 1280 ms chunks the chunk after the silent one holds "fa", which cancels it.
        {"a 3.2 s pause, then six pairs", longPause, {{{400 + 1280}, {640 + 1280}, {}}}},
        {"six pairs with 80 ms pauses", rounds(6, {{"fa", 4}, {"", 1}, {"si", 4}, {"", 1}}), {}},
    };
    for (const auto &s : cases) {
        SCOPED_TRACE(s.name);
        auto engine = loadedEngine();
        std::vector<std::string> utterances;
        engine->setEouCallback([&](const std::string &text) { utterances.push_back(text); });
        const auto audio = asr::renderToneWords(s.script);
        engine->appendAudio(bufferOf(audio.data(), audio.size()));
        engine->processBufferedAudio();
        const auto times = engine->getTokenTimestampsMs();
        const auto eouTimes = engine->getEouTimestampsMs();
        const bool detected = engine->eouDetected();
        const std::string text = engine->finish();

        const auto expected = asr::expectedTranscript(s.script);
        std::string words;
        for (const auto &item : s.script)
            if (!item.word.empty())
                words += (words.empty() ? "" : " ") + item.word;
        EXPECT_EQ(text, words);
        // The times of the words decoded before finish(), which decodes the tail and clears them.
        ASSERT_LE(times.size(), expected.frames.size());
        EXPECT_GE(times.size() + 2, expected.frames.size());
        for (std::size_t k = 0; k < times.size(); ++k)
            EXPECT_NEAR(static_cast<double>(times[k]), expected.frames[k] * 80.0, c.size.durationMs()) << k;
        const auto &eouExpected = s.eouTimesMs[c.size == Size::ms160 ? 0 : c.size == Size::ms320 ? 1 : 2];
        EXPECT_EQ(eouTimes, eouExpected);
        EXPECT_EQ(detected, !eouExpected.empty());
        EXPECT_EQ(utterances, std::vector<std::string>(eouExpected.size(), "do"));
    }
}

// A push-to-talk caller stops right after the last word: finish() decodes the tail until every sample
// has been in a decoded stretch, wherever the stream ends against the chunk grid.
TEST_P(StreamingEouEndToEndTest, TheLastWordComesOutWhereverTheStreamEnds) {
    auto engine = loadedEngine();
    const auto head = asr::renderToneWords({{"", 1}, {"do", 2}});
    for (const int wordFrames : {1, 2}) {
        const auto last = asr::renderToneWords({{"mi", wordFrames}});
        // Silence after "do" of 0 … 2.2 s in steps off the 80 ms grid and off each chunk's shift.
        for (std::size_t pause = 0; pause < 36000; pause += 1237) {
            std::vector<float> audio = head;
            audio.resize(head.size() + pause, 0.0F);
            audio.insert(audio.end(), last.begin(), last.end());
            engine->reset();
            engine->appendAudio(bufferOf(audio.data(), audio.size()));
            engine->processBufferedAudio();
            EXPECT_EQ(engine->finish(), "do mi") << audio.size() << " samples, last word " << wordFrames * 80 << " ms";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ChunkSizes, StreamingEouEndToEndTest,
                         ::testing::Values(Case{Size::ms160, 160, false}, Case{Size::ms320, 320, true},
                                           Case{Size::ms1280, 1280, false}),
                         [](const auto &info) { return std::to_string(info.param.chunkMs) + "ms"; });

} // namespace
} // namespace sonvale

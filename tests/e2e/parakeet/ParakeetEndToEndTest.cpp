#include "ParakeetStandInScripts.hpp"
#include "Sonvale/ASR/Parakeet/ASRResult.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "asr-standins/ParakeetStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "e2e/support/StandInHub.hpp"
#include "support/AudioFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
namespace asr = standins::asr;
using testing::expectedText;
using testing::toneWordScript;
using testing::writeV3Repository;

// Clearing TDT_EMISSION_DELAY_FRAMES keeps a value from the caller's environment out of the timing
// checks. unsetenv acts on the whole process, so the variable stays cleared for later tests in the
// same run.
TEST(ParakeetEndToEnd, DownloadedStandInsTranscribeAWavWithItsTimings) {
    ::unsetenv("TDT_EMISSION_DELAY_FRAMES");
    testing::StandInHub hub(repository(AsrModelVersion::v3), writeV3Repository);
    const AsrModels models = AsrModels::downloadAndLoad();
    const std::size_t fetched = hub.fetchedFiles().size();
    EXPECT_GT(fetched, 0U);

    // Words are added until the total reaches the request, so 100 asks for slightly more: 18 words
    // with their pauses and the leading silence make 101 frames, or 8.08 s.
    const asr::WordScript script = toneWordScript(100); // about 8 s
    const asr::ExpectedTranscript expected = asr::expectedTranscript(script);
    testing::TemporaryDirectory directory;
    const fs::path wav = directory.path() / "tone-words.wav";
    testing::writeFloatWav(wav, 16000, 1, asr::renderToneWords(script));

    AsrManager manager(ASRConfig(), models);
    TdtDecoderState state(manager.decoderLayerCount());
    const ASRResult result = manager.transcribe(wav, state);
    EXPECT_EQ(result.text, expectedText(script));
    // A frame is 1280 samples at 16 kHz, which is 0.08 s; 1e-9 only absorbs floating-point
    // rounding.
    EXPECT_NEAR(result.duration, expected.frameCount * 0.08, 1e-9);
    EXPECT_GT(result.confidence, 0.9F);
    ASSERT_TRUE(result.tokenTimings);
    // Fatal on a mismatch, because the loop below indexes the timings by the position of the
    // expected token.
    ASSERT_EQ(result.tokenTimings->size(), expected.tokens.size());
    for (std::size_t i = 0; i < expected.tokens.size(); ++i) {
        const TokenTiming &timing = (*result.tokenTimings)[i];
        EXPECT_EQ(timing.tokenId, expected.tokens[i]);
        // A start may be off by one frame either way: a token expected at frame 10 passes from
        // 0.72 s to 0.88 s.
        EXPECT_LE(std::abs(timing.startTime - expected.frames[i] * 0.08), 0.08 + 1e-9) << i;
    }

    // Everything is in the store now: a second load fetches nothing.
    const AsrModels again = AsrModels::downloadAndLoad();
    EXPECT_EQ(hub.fetchedFiles().size(), fetched);
    EXPECT_EQ(again.version(), AsrModelVersion::v3);
}

// Plays the part of a caller that cuts the windows itself: it keeps the tokens and their absolute
// frames so far, hands both to transcribeChunk, and applies the drop count that comes back. A
// single decoder state runs through all the windows, so they must be fed in order.
TEST(ParakeetEndToEnd, OverlappingWindowsReassembleTheTokensWithoutDuplicates) {
    testing::StandInHub hub(repository(AsrModelVersion::v3), writeV3Repository);
    AsrManager manager(ASRConfig(), AsrModels::downloadAndLoad());

    const asr::WordScript script = toneWordScript(400); // 32 s
    const asr::ExpectedTranscript expected = asr::expectedTranscript(script);
    const std::vector<float> samples = asr::renderToneWords(script);
    // Neighbouring windows share 62 frames, about 5 s. Both lengths are whole multiples of 1280
    // samples, so a window starts exactly on a frame and start / 1280 loses nothing.
    constexpr std::size_t window = 187 * 1280, stride = 125 * 1280; // 15 s windows every 10 s

    std::vector<int> tokens, frames;
    TdtDecoderState state(manager.decoderLayerCount());
    // The script comes to 402 frames, or 514560 samples, which gives three windows: 0 to 239360,
    // 160000 to 399360, and 320000 to the end.
    for (std::size_t start = 0; start < samples.size(); start += stride) {
        const std::size_t end = std::min(samples.size(), start + window);
        const bool last = end == samples.size();
        const std::vector<float> piece(samples.begin() + static_cast<std::ptrdiff_t>(start),
                                       samples.begin() + static_cast<std::ptrdiff_t>(end));
        const int offset = static_cast<int>(start / 1280);
        // The first window has no earlier tokens, so it passes nullopt for their frames. Later
        // windows pass frames counted from the start of the recording, not from the start of the
        // window.
        const auto chunk = manager.transcribeChunk(piece, state, tokens,
                                                   tokens.empty() ? std::nullopt : std::optional(frames), offset, last);
        // A window may take back tokens from the end of the list so far. They must go before the
        // new ones are appended, and frames is cut to the same length so that both lists stay
        // parallel.
        tokens.resize(tokens.size() - static_cast<std::size_t>(chunk.droppedPreviousTokens));
        frames.resize(tokens.size());
        for (std::size_t i = 0; i < chunk.tokens.size(); ++i) {
            tokens.push_back(chunk.tokens[i]);
            // Chunk timestamps count from the start of the piece: 10 in the second window, whose
            // offset is 125, becomes frame 135.
            frames.push_back(chunk.timestamps[i] + offset);
        }
        // Without this stop a fourth window would start at 480000, still below 514560, and decode
        // the tail again after the chunk marked as last.
        if (last)
            break;
    }
    // Here the frames must match exactly, with no one-frame tolerance as in the first test.
    EXPECT_EQ(tokens, expected.tokens);
    EXPECT_EQ(frames, expected.frames);
}

TEST(ParakeetEndToEnd, ALongRecordingIsTranscribedInChunksWithAnyNumberOfWorkers) {
    ::unsetenv("TDT_EMISSION_DELAY_FRAMES");
    testing::StandInHub hub(repository(AsrModelVersion::v3), writeV3Repository);
    const AsrModels models = AsrModels::downloadAndLoad();

    // 75 s: words across every chunk seam, then 10 s of silence.
    asr::WordScript script = toneWordScript(812);
    int frames = 0;
    for (const auto &item : script)
        frames += item.frames;
    // The words end at frame 815, so this pause is 123 frames long and brings the total to 938.
    // That is 1200640 samples, just over the 75 s asserted below.
    script.push_back({"", 938 - frames});
    const std::vector<float> samples = asr::renderToneWords(script);
    ASSERT_GE(samples.size(), 75U * 16000U);

    struct Case {
        int workers;
        bool dualDecode;
    };
    // One worker is the plain case; the others add parallel chunks and then dual decoding. The
    // same text is expected from all three, so the result may not depend on which chunk finishes
    // first.
    for (const Case c : {Case{1, false}, Case{4, false}, Case{4, true}}) {
        AsrManager manager(ASRConfig({.parallelChunkConcurrency = c.workers, .dualDecodeArbitration = c.dualDecode}),
                           models);
        TdtDecoderState state(manager.decoderLayerCount());
        const ASRResult result = manager.transcribe(samples, state);
        EXPECT_EQ(result.text, expectedText(script)) << c.workers << " " << c.dualDecode;
        ASSERT_TRUE(result.tokenTimings);
        // Equal start times pass, a step backwards fails, so chunks joined in the wrong order
        // would show here.
        EXPECT_TRUE(std::is_sorted(result.tokenTimings->begin(), result.tokenTimings->end(),
                                   [](const auto &a, const auto &b) { return a.startTime < b.startTime; }));
    }
}

// Dense speech, one-frame words back to back: more tokens than one window's decoding count (150) all come
// out of a window.
TEST(ParakeetEndToEnd, DenseSpeechKeepsEveryWordOfAWindow) {
    ::unsetenv("TDT_EMISSION_DELAY_FRAMES");
    testing::StandInHub hub(repository(AsrModelVersion::v3), writeV3Repository);
    AsrManager manager(ASRConfig(), AsrModels::downloadAndLoad());
    const auto &words = asr::toneWords();
    // 151 is the first count above 150. With five silent frames, 182 words fill 187 frames, the
    // window length used in the overlap test.
    for (const int count : {151, 182}) {
        asr::WordScript script{{"", 2}};
        for (int k = 0; k < count; ++k)
            script.push_back({words[static_cast<std::size_t>(k) % words.size()].word, 1});
        script.push_back({"", 3});
        TdtDecoderState state(manager.decoderLayerCount());
        EXPECT_EQ(manager.transcribe(asr::renderToneWords(script), state).text, expectedText(script)) << count;
    }
}

// Dense speech longer than one window, then a second of silence, goes through the chunks: every word comes out
// once, the last one too. The chunk that reaches the end of the speech takes left context before its start;
// it still ends the decoded audio. The words follow no short cycle, so a seam matches them in one way only.
TEST(ParakeetEndToEnd, DenseSpeechKeepsEveryWordAcrossChunks) {
    ::unsetenv("TDT_EMISSION_DELAY_FRAMES");
    testing::StandInHub hub(repository(AsrModelVersion::v3), writeV3Repository);
    const AsrModels models = AsrModels::downloadAndLoad();
    const auto &words = asr::toneWords();
    for (const bool dualDecode : {false, true}) {
        AsrManager manager(ASRConfig({.parallelChunkConcurrency = 2, .dualDecodeArbitration = dualDecode}), models);
        // With 15 silent frames these make 215 and 435 frames, or 17.2 s and 34.8 s.
        for (const int count : {200, 420}) {
            asr::WordScript script{{"", 2}};
            std::uint32_t seed = 7;
            // An index no word has, so the first draw is accepted whatever it is.
            std::size_t previous = words.size();
            for (int k = 0; k < count; ++k) {
                std::size_t next;
                // The fixed seed gives the same words on each run, and unsigned overflow simply
                // wraps. The first step turns 7 into 1025555898, whose upper half is 15648. The
                // upper bits are used because the low bits of such a generator repeat after short
                // cycles. Drawing again on a repeat keeps equal words from standing side by side
                // with no pause between them; this needs at least two tone words, or the loop
                // would not end.
                do {
                    seed = seed * 1664525U + 1013904223U;
                    next = (seed >> 16) % words.size();
                } while (next == previous);
                script.push_back({words[next].word, 1});
                previous = next;
            }
            script.push_back({"", 13});
            TdtDecoderState state(manager.decoderLayerCount());
            EXPECT_EQ(manager.transcribe(asr::renderToneWords(script), state).text, expectedText(script))
                << count << (dualDecode ? " words, dual decode" : " words");
        }
    }
}

} // namespace
} // namespace sonvale

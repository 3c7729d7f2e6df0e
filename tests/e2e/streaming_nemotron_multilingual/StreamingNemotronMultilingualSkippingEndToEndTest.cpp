/*
 * Checks two departures from plain frame-by-frame decoding: passing over windows that a batched
 * joint finds blank, and decoding a blank span again to recover lost words. Both tests use a
 * fixture that writes, downloads and loads the models in its constructor. Each runs the same audio
 * with the feature off and then on, and compares the text; the window and rescue counters are read
 * once the stream is finished.
 */
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Sonvale/Catalogue/ScopedEnvironment.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "asr-standins/NemotronMultilingualStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "e2e/support/StandInHub.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {
namespace streaming_nemotron_multilingual_skipping_end_to_end_test {

namespace asr = standins::asr;
using Manager = StreamingNemotronMultilingualAsrManager;

constexpr const char *kVariant = "latin/1120ms";

// The stand-in folder downloaded from the loopback hub and loaded.
struct Downloaded {
    // Declared before manager so that it is built first and destroyed last: the constructor body
    // downloads from it, and the manager loads from its repository folder.
    testing::StandInHub hub;
    Manager manager;

    explicit Downloaded(asr::MultilingualFolderOptions options)
        : hub(Repo::nemotronMultilingual, [options](const std::filesystem::path &folder) {
              asr::writeNemotronMultilingualFolder(folder / kVariant, options);
          }) {
        ModelHub::downloadSubdirectory(Repo::nemotronMultilingual, kVariant, hub.repositoryFolder());
        manager.loadModels(hub.repositoryFolder() / kVariant);
    }

    // The audio through process in pieces of a third of a second, then finish.
    std::string transcribe(const std::vector<float> &audio) {
        // A 1120 ms chunk has 17920 samples, not a multiple of 5333, so chunk edges fall inside
        // pieces and process has to carry samples over to the next call.
        constexpr std::size_t kPiece = 5333;
        for (std::size_t at = 0; at < audio.size(); at += kPiece)
            manager.process(std::span<const float>(audio).subspan(at, std::min(kPiece, audio.size() - at)));
        return manager.finish();
    }
};

// 12 s of words with long pauses between them, some starting on window and chunk edges.
const asr::WordScript kSparseWords{{"", 5},   {"do", 4}, {"", 12},  {"mi", 5}, {"", 3},   {"sol", 6}, {"", 40},
                                   {"la", 4}, {"", 21},  {"re", 3}, {"", 17},  {"fa", 5}, {"", 25}};

TEST(StreamingNemotronMultilingualSkippingEndToEnd, SkippingBlankWindowsKeepsTheText) {
    asr::MultilingualFolderOptions options;
    options.models = {asr::kMultilingualDecoder, asr::kMultilingualJoint, asr::kMultilingualDecoderJointNoEncProj,
                      asr::kMultilingualJointBatched};
    // The batched joint is written for 8 frames at a time, and the loaded manager must report that
    // same width.
    options.batchedFrames = 8;
    Downloaded stream(options);
    EXPECT_EQ(stream.manager.batchedJointFrames(), 8);
    const auto audio = asr::renderToneWords(kSparseWords);

    std::string plain;
    {
        // The override ends with this block, so the second transcription runs without it.
        const testing::ScopedEnvironment off("SONVALE_ENABLE_SMART_SPECULATIVE", "false");
        plain = stream.transcribe(audio);
    }
    EXPECT_EQ(plain, "do mi sol la re fa");
    EXPECT_EQ(stream.manager.specWindowsTotal(), 0);
    // Read now, because the second run replaces the figures of the last decode.
    const auto plainTokens = stream.manager.lastDecodeStats().tokenCount;

    stream.manager.reset();
    const auto skipped = stream.transcribe(audio);
    EXPECT_EQ(skipped, plain);
    // Every word ends a window at its onset; the rest of the 154 frames (11 chunks) go by in blank windows.
    EXPECT_EQ(stream.manager.specWindowsHitNonBlank(), 6);
    EXPECT_GT(stream.manager.specWindowsAllBlank(), 6);
    // The onsets are frames 5, 21, 29, 75, 100 and 120, hence the 6 hits. Fewer than 154 / 2 = 77
    // windows means that a window covers more than two frames on average, so blanks really are
    // passed over in groups.
    EXPECT_LT(stream.manager.specWindowsTotal(), 154 / 2);
    EXPECT_EQ(stream.manager.specWindowsTotal(),
              stream.manager.specWindowsAllBlank() + stream.manager.specWindowsHitNonBlank());
    EXPECT_EQ(stream.manager.lastDecodeStats().tokenCount, plainTokens);
}

TEST(StreamingNemotronMultilingualSkippingEndToEnd, TheRescueFindsWordsALatchedDecoderLost) {
    asr::MultilingualFolderOptions options;
    options.models = {asr::kMultilingualDecoder, asr::kMultilingualJoint, asr::kMultilingualJointBatched};
    options.latchWord = "si";
    // "si" latches the decoder: "mi" and "fa" after it are lost live, then found from a fresh state.
    const asr::WordScript script{{"", 2},   {"do", 3}, {"", 3},   {"si", 3}, {"", 5},
                                 {"mi", 3}, {"", 1},   {"fa", 3}, {"", 20}};
    const auto audio = asr::renderToneWords(script);

    {
        Downloaded live(options);
        // A threshold of 0 turns the rescue off and shows what live decoding alone gives: "si"
        // comes out as the comma, and the two later words are missing.
        live.manager.setBlankRescueThreshold(0.0F);
        EXPECT_EQ(live.transcribe(audio), "do,");
    }

    Downloaded stream(options);
    const testing::LogCapture log;
    std::vector<std::string> partials;
    stream.manager.setPartialCallback([&](const std::string &text) { partials.push_back(text); });
    const auto [text, timings] = [&] {
        for (std::size_t at = 0; at < audio.size(); at += 17920)
            stream.manager.process(
                std::span<const float>(audio).subspan(at, std::min<std::size_t>(17920, audio.size() - at)));
        return stream.manager.finishWithTokenTimings();
    }();
    // The comma's span is decoded again too, and finds only the comma.
    EXPECT_EQ(text, "do, mi fa");
    EXPECT_EQ(stream.manager.detectedBlankSpanCount(), 2);
    // Two spans are decoded again, but one yields just the comma, so a single rescue is counted,
    // with "mi" and "fa" as its 2 tokens.
    EXPECT_EQ(stream.manager.blankRescueCount(), 1);
    EXPECT_TRUE(log.containsFragment("Blank-span rescue found no lexical content"));
    EXPECT_TRUE(log.containsFragment("Blank-span rescue recovered 2 token(s)"));
    ASSERT_EQ(timings.size(), 4u);
    // Onsets from the script: 2 for "do", 2 + 3 + 3 = 8 for the comma, 8 + 3 + 5 = 16 for "mi" and
    // 16 + 3 + 1 = 20 for "fa". Rescued tokens must have times counted from the start of the
    // stream, not of their span.
    const std::vector<int> onsets{2, 8, 16, 20};
    for (std::size_t k = 0; k < timings.size(); ++k) {
        EXPECT_NEAR(timings[k].startTime, onsets[k] * 0.08, 0.08 + 1e-9) << timings[k].token;
        if (k > 0) {
            EXPECT_LE(timings[k - 1].startTime, timings[k].startTime);
        }
    }
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), "do, mi fa");
}

} // namespace streaming_nemotron_multilingual_skipping_end_to_end_test
} // namespace
} // namespace sonvale

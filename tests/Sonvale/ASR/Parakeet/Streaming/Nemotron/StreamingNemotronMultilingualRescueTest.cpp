#include "MultilingualDoubles.hpp"
#include "support/ErrorText.hpp"
#include "support/LogCapture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace sonvale {
namespace {
namespace streaming_nemotron_multilingual_rescue_test {

using testing::errorOf;
using testing::multilingual::ChunkEncoder;
using testing::multilingual::Folder;
using testing::multilingual::Manager;
using testing::nemotron::ChunkScript;
using testing::nemotron::Frame;
using Ids = std::vector<std::int64_t>;

// Chunks of 80 mel frames: 12800 samples, ten 80 ms windows, ten encoder frames.
constexpr const char *kTenFrameMetadata = R"({"chunk_mel_frames": 80, "chunk_ms": 800, "total_mel_frames": 83,
    "vocab_size": 1024, "encoder_dim": 5, "cache_channel_shape": [1, 2, 3, 4], "cache_time_shape": [1, 2, 4, 2],
    "num_prompts": 8, "default_prompt_id": 2, "prompt_dictionary": {"auto": 2, "fr": 3},
    "lang_tag_token_ids": [900, 901, 902]})";
constexpr std::size_t kWindow = 1280;
constexpr std::size_t kChunk = 10 * kWindow;
constexpr int kComma = 8, kWordStart = 9;
constexpr float kThreshold = 0.01F;

using Frames = std::map<int, int>; // frame in chunk → token

// A stream of ten-frame chunks over the fused decoder. Encoder run n (counted from 0 over live chunks
// and re-decodes alike) emits the tokens `runs[n]` names; the test feeds one chunk per process call, so
// runs follow the chunks in order.
struct Rescued {
    std::shared_ptr<ChunkEncoder> encoder = std::make_shared<ChunkEncoder>();
    Folder folder{{"encoder.mlmodelc", "decoder_joint.mlmodelc"}, kTenFrameMetadata};
    std::unique_ptr<Manager> manager;
    std::map<int, Frames> runs;
    int run = 0;
    std::optional<int> failingRun;
    std::vector<std::string> partials;

    explicit Rescued(float threshold = kThreshold) {
        std::ofstream(folder.path() / "tokenizer.json")
            << R"({"5": "\u2581cinq", "6": "\u2581six", "7": "s", "8": ",", "9": "\u2581", "900": "<fr>"})";
        encoder->script = [this](int) {
            const int current = run++;
            if (failingRun == current)
                throw std::runtime_error("encoder failed");
            ChunkScript script{{}, 10};
            if (const auto found = runs.find(current); found != runs.end())
                for (const auto &[frame, token] : found->second)
                    script.frames[frame] = Frame{token};
            return script;
        };
        folder.models["encoder"] = testing::multilingual::chunkEncoder(encoder);
        folder.models["decoder_joint"] = testing::multilingual::fusedDecoder("encoder");
        manager = folder.loaded();
        run = 0; // loading warms the encoder up
        manager->setBlankRescueThreshold(threshold);
        manager->setPartialCallback([this](const std::string &text) { partials.push_back(text); });
    }

    // "S" a silent window, "L" a loud one; whole chunks go through process one at a time, the rest
    // waits for finish.
    void feed(const std::string &pattern) {
        std::vector<float> samples;
        for (const char window : pattern)
            samples.insert(samples.end(), kWindow, window == 'L' ? 0.1F : 0.0F);
        for (std::size_t from = 0; from < samples.size(); from += kChunk)
            manager->process(std::span<const float>(samples).subspan(from, std::min(kChunk, samples.size() - from)));
    }
    std::vector<double> timingFrames() const {
        std::vector<double> frames;
        for (const auto &timing : manager->tokenTimings())
            frames.push_back(std::round(timing.startTime / Manager::kFrameSeconds));
        return frames;
    }
};

std::string repeated(const char *part, int times) {
    std::string text;
    for (int k = 0; k < times; ++k)
        text += part;
    return text;
}

// MARK: - Settings

TEST(MultilingualRescue, SettingsParseWholeValuesAndTheFixedWords) {
    const std::vector<std::pair<std::optional<std::string>, float>> thresholds{
        {std::nullopt, 0.0025F}, {"0.01", 0.01F},    {"0", 0.0F},      {"-1", -1.0F},
        {" 0.01", 0.0025F},      {"0.01 ", 0.0025F}, {"abc", 0.0025F}, {"", 0.0025F},
    };
    for (const auto &[value, expected] : thresholds) {
        SCOPED_TRACE(value.value_or("(absent)"));
        EXPECT_FLOAT_EQ(Manager::parseRescueRmsThreshold(value), expected);
    }
    const std::vector<std::pair<std::optional<std::string>, bool>> switches{
        {std::nullopt, true}, {"1", false}, {"NO", true},   {"0", true},
        {"False", true},      {"", false},  {"yes", false}, {" no", false},
    };
    for (const auto &[value, enabled] : switches) {
        SCOPED_TRACE(value.value_or("(absent)"));
        EXPECT_EQ(Manager::parseBlankRescueEnabled(value), enabled);
    }
}

TEST(MultilingualRescue, LexicalContentIsALetterAMarkOrANumber) {
    for (const std::string text : {"a", "\u2581cinq", "7", "\u00BD", "\u0301", "\u4E94", "\u0437"})
        EXPECT_TRUE(Manager::containsLexicalContent(text)) << text;
    for (const std::string text : {"", ",", "\u2581", "<>", "...", " ", "\u3002"})
        EXPECT_FALSE(Manager::containsLexicalContent(text)) << text;
}

// MARK: - Spans

TEST(MultilingualRescue, SpansOpenOnSpeechAndCloseAfterTwoQuietWindows) {
    struct Row {
        std::string name;
        std::string pattern;
        Frames liveTokens;              // in the first chunk
        int detected;                   // spans re-decoded
        int rescueRuns;                 // encoder runs of the re-decode
        std::optional<int> rescueFrame; // where the re-decode's first chunk hears "six"
        std::vector<double> frames;     // the token timings afterwards
        bool finish = false;
    };
    const std::vector<Row> rows{
        {"one speech window", "SSLSSSSSSS", {}, 0, 0, std::nullopt, {}},
        {"two windows of pre-roll", "SSLLSSSSSS", {}, 1, 2, 2, {2}},
        {"pre-roll cut to three windows", "SSSSSLLSSS", {}, 1, 2, 3, {5}},
        {"a quiet window inside the span", "LSLSSSSSSS", {}, 1, 2, 0, {0}},
        {"a word 0.08 s before the span", "SSLLSSSSSS", {{1, 5}}, 0, 0, std::nullopt, {1}},
        {"a word 0.4 s after its last speech", "SSLLSSSSSS", {{8, 5}}, 0, 0, std::nullopt, {8}},
        {"a word just beyond", "SSLLSSSSSS", {{9, 5}}, 1, 2, 2, {2, 9}},
        {"punctuation and a word-start mark", "SSLLSSSSSS", {{3, kComma}, {4, kWordStart}}, 1, 2, 2, {2, 3, 4}},
        {"finish closes an open span", "SSSSSSSSLL", {}, 1, 2, 3, {8}, true},
        {"finish pads the last chunk", "SSSSSSSSSSSSLLL", {}, 1, 2, 3, {12}, true},
        {"more than 15 s of speech", repeated("L", 190) + "SSSSSSSSSS", {}, 0, 0, std::nullopt, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Rescued stream;
        stream.runs[0] = row.liveTokens;
        const int liveRuns = static_cast<int>((row.pattern.size() + 9) / 10);
        if (row.rescueFrame)
            stream.runs[liveRuns] = {{*row.rescueFrame, 6}};
        stream.feed(row.pattern);
        if (row.finish)
            stream.manager->finish();
        EXPECT_EQ(stream.manager->detectedBlankSpanCount(), row.detected);
        EXPECT_EQ(stream.run, liveRuns + row.rescueRuns);
        EXPECT_EQ(stream.manager->blankRescueCount(), row.rescueFrame ? 1 : 0);
        if (!row.finish) {
            EXPECT_EQ(stream.timingFrames(), row.frames);
        } else {
            EXPECT_EQ(stream.manager->lastDecodeStats().tokenCount, static_cast<std::int64_t>(row.frames.size()));
        }
    }
}

TEST(MultilingualRescue, NothingIsTrackedWithTheRescueOff) {
    Rescued stream(0.0F);
    stream.feed("SSLLSSSSSS");
    stream.manager->finish();
    EXPECT_EQ(stream.run, 1);
    EXPECT_EQ(stream.manager->detectedBlankSpanCount(), 0);
}

// MARK: - The re-decode

// What a re-decode must leave as it found it.
struct StreamState {
    Ids ids;
    std::vector<double> frames;
    std::int32_t lastToken;
    std::vector<float> hidden;
    std::int64_t frameBase, processed, chunks;
    std::vector<float> cacheLength;
    bool operator==(const StreamState &) const = default;
};
StreamState stateOf(const Rescued &stream) {
    const auto &m = *stream.manager;
    return {m.accumulatedTokenIds(), stream.timingFrames(), m.lastToken(),  m.decoderHiddenState()->toFloats(),
            m.absoluteFrameBase(),   m.processedChunks(),   m.chunkCount(), m.cacheLength()->toFloats()};
}

TEST(MultilingualRescue, AReDecodeWithoutWordsLogsAndRestoresEverything) {
    const std::vector<std::pair<std::string, Frames>> rows{
        {"a language tag", {{2, 900}}}, {"punctuation", {{2, kComma}, {3, kWordStart}}}, {"nothing", {}}};
    for (const auto &[name, rescued] : rows) {
        SCOPED_TRACE(name);
        Rescued stream, twin(0.0F);
        for (auto *s : {&stream, &twin})
            s->runs[0] = {{0, 5}}; // a word before the span, outside its window
        stream.runs[2] = rescued;
        const testing::LogCapture log;
        for (auto *s : {&stream, &twin})
            s->feed(std::string("LSSSSSSSSS") + "SSLLSSSSSS");
        EXPECT_EQ(stream.run, 4);
        EXPECT_EQ(stream.manager->detectedBlankSpanCount(), 1);
        EXPECT_EQ(stream.manager->blankRescueCount(), 0);
        EXPECT_TRUE(log.contains("Blank-span rescue found no lexical content in a 0.56s span at frame 9"));
        EXPECT_EQ(stateOf(stream), stateOf(twin));
        EXPECT_EQ(stream.partials, (std::vector<std::string>{"cinq"}));
    }
}

TEST(MultilingualRescue, RecoveredTokensGoBetweenTheirNeighboursInTime) {
    Rescued stream;
    // Live: "cinq" at frame 0 and a comma at frame 9 around a silent span of speech at frames 3-4.
    stream.runs[0] = {{0, 5}, {9, kComma}};
    // The re-decode starts at frame 3: a tag, "six" at frame 4 and "s" at frame 8, after the span's
    // end (frame 5), where it is held.
    stream.runs[1] = {{0, 900}, {1, 6}, {5, 7}};
    const testing::LogCapture log;
    stream.feed("LSSLLSSSSS");
    EXPECT_EQ(stream.manager->accumulatedTokenIds(), (Ids{5, 6, 7, kComma}));
    const auto timings = stream.manager->tokenTimings();
    ASSERT_EQ(timings.size(), 4u);
    EXPECT_NEAR(timings[1].startTime, 0.32, 1e-9);
    EXPECT_NEAR(timings[2].startTime, 0.40, 1e-9);
    EXPECT_NEAR(timings[2].endTime, 0.48, 1e-9);
    EXPECT_EQ(timings[2].token, "s");
    EXPECT_EQ(stream.manager->blankRescueCount(), 1);
    EXPECT_TRUE(log.contains("Blank-span rescue recovered 2 token(s) from a 0.32s span at frame 3"));
    // The live chunk reported once, the rescue once with the whole text; the re-decode's chunks never.
    EXPECT_EQ(stream.partials, (std::vector<std::string>{"cinq,", "cinq sixs,"}));
    EXPECT_EQ(stream.manager->finish(), "cinq sixs,");
}

TEST(MultilingualRescue, AFailingReDecodeLeavesTheStreamAsBefore) {
    Rescued stream, twin(0.0F);
    for (auto *s : {&stream, &twin})
        s->runs[0] = {{0, 5}};
    // The re-decode's first chunk finds "six"; its second fails.
    stream.runs[2] = {{2, 6}};
    stream.failingRun = 3;
    twin.feed("LSSSSSSSSS");
    stream.feed("LSSSSSSSSS");
    EXPECT_EQ(errorOf([&] { stream.feed("SSLLSSSSSS"); }), "encoder failed");
    twin.feed("SSLLSSSSSS");
    EXPECT_EQ(stateOf(stream), stateOf(twin));
    EXPECT_EQ(stream.manager->blankRescueCount(), 0);

    // The chunk is not decoded again, and the stream goes on tracking and reporting.
    stream.failingRun.reset();
    stream.runs[5] = {{2, 6}};
    stream.feed("SSLLSSSSSS");
    EXPECT_EQ(stream.run, 7);
    EXPECT_EQ(stream.manager->detectedBlankSpanCount(), 2);
    EXPECT_EQ(stream.manager->blankRescueCount(), 1);
    EXPECT_EQ(stream.manager->accumulatedTokenIds(), (Ids{5, 6}));
    EXPECT_EQ(stream.partials, (std::vector<std::string>{"cinq", "cinq six"}));
}

} // namespace streaming_nemotron_multilingual_rescue_test
} // namespace
} // namespace sonvale

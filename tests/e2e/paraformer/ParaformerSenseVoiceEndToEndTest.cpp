#include "Sonvale/ASR/Paraformer/ParaformerManager.hpp"
#include "Sonvale/ASR/SenseVoice/SenseVoiceManager.hpp"

#include "asr-standins/ParaformerStandInModels.hpp"
#include "asr-standins/SenseVoiceStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "e2e/support/StandInHub.hpp"
#include "support/ErrorText.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
namespace asr = standins::asr;

// A word with its place in the rendered audio, counted from the start of the recording.
struct SpokenWord {
    std::string word;
    double start, end; // seconds
};

// The script includes the pauses, while words and times hold only what is spoken and run in
// parallel, one entry per word.
struct Spoken {
    asr::WordScript script;
    std::vector<std::string> words;
    std::vector<SpokenWord> times;
};

// Tone words in a pseudo-random order without a word repeated back to back, "si" always followed by "ut",
// three to five frames of 0.08 s each with pauses of two or three, over about `seconds`.
Spoken toneWords(double seconds) {
    // "ut" is left out because it is only spoken after "si".
    const std::vector<std::string> units{"do", "re", "mi", "fa", "sol", "la", "si"};
    // The script opens with three silent frames, and the frame counter below starts at 3 to match;
    // changing one without the other would shift all expected times.
    Spoken spoken{{{"", 3}}, {}, {}};
    int frame = 3;
    // A fixed start value gives the same word order on every run. The 32-bit unsigned arithmetic
    // wraps by definition, which the generator relies on.
    std::uint32_t state = 77;
    std::string previous;
    // The length is tested before a unit is added, so the script can run past the requested time
    // by that last unit, at most 16 frames or 1.28 s for "si" with "ut".
    for (int k = 0; frame * 0.08 < seconds; ++k) {
        std::string unit;
        do {
            state = state * 1664525U + 1013904223U;
            // The upper half is used because the low bits of such a generator repeat after short
            // periods.
            unit = units[(state >> 16) % units.size()];
        } while (unit == previous);
        previous = unit;
        std::vector<std::string> said{unit};
        if (unit == "si")
            said.push_back("ut");
        for (const auto &word : said) {
            // The first unit (k = 0) gets 3 frames and a pause of 2, so its word lasts from frame
            // 3 to 6, 0.24 to 0.48 s. If it is a single word, the next starts at frame 8, 0.64 s,
            // with 4 frames. "si" and "ut" share one k and so the same lengths.
            const int length = 3 + k % 3, pause = 2 + k % 2;
            spoken.script.push_back({word, length});
            spoken.script.push_back({"", pause});
            spoken.words.push_back(word);
            spoken.times.push_back({word, frame * 0.08, (frame + length) * 0.08});
            frame += length + pause;
        }
    }
    return spoken;
}

void writeParaformer(const fs::path &folder) {
    asr::writeParaformerRepository(folder);
}

void writeSenseVoice(const fs::path &folder) {
    asr::writeSenseVoiceRepository(folder);
}

TEST(ParaformerEndToEnd, CharactersAndWordTimesInBothPrecisions) {
    const Spoken spoken = toneWords(8.0);
    const auto audio = asr::renderToneWords(spoken.script);
    // Without a "si" in the script the merging of pieces would go untested and the test would
    // still pass.
    ASSERT_NE(std::find(spoken.words.begin(), spoken.words.end(), "si"), spoken.words.end());
    // The words with "si" and "ut" joined, as the timestamp path merges their pieces.
    std::vector<SpokenWord> expected;
    for (const auto &word : spoken.times) {
        // The merged entry keeps the start of "si" and takes the end of "ut": 0.24 to 0.48 s and
        // 0.64 to 0.88 s become 0.24 to 0.88 s, pause included.
        if (word.word == "ut" && !expected.empty() && expected.back().word == "si") {
            expected.back() = {"si", expected.back().start, word.end};
            continue;
        }
        expected.push_back(word);
    }
    for (const auto precision : {ParaformerPrecision::fp16, ParaformerPrecision::int8}) {
        SCOPED_TRACE(std::string(rawValue(precision)));
        testing::StandInHub hub(Repo::paraformerLargeZh, writeParaformer);
        // An empty store means that the load below has to download.
        ASSERT_FALSE(fs::exists(hub.repositoryFolder()));
        const auto manager = ParaformerManager::load(precision);
        EXPECT_GT(hub.fetchedFiles().size(), 0U);
        // The plain text is built from the unmerged words; only the segments use the joined list.
        EXPECT_EQ(manager->transcribe(audio), asr::paraformerStandInText(spoken.words));

        const auto segments = manager->transcribeWithTimestamps(audio);
        ASSERT_EQ(segments.size(), expected.size());
        for (std::size_t k = 0; k < segments.size(); ++k) {
            SCOPED_TRACE(segments[k].text);
            const std::string piece = asr::paraformerPiece(expected[k].word);
            // The "@@" at the end marks a piece that continues in the next one, so the joined
            // entry is expected as the full word.
            EXPECT_EQ(segments[k].text, piece == "语@@" ? "语音" : piece);
            // The tolerance is less than one frame of 0.08 s, so a time that is off by a whole
            // frame fails.
            EXPECT_NEAR(segments[k].startTime, expected[k].start, 0.05);
            EXPECT_NEAR(segments[k].endTime, expected[k].end, 0.05);
        }
    }
}

// Quick speech, one-frame words (80 ms) with one-frame pauses: 125 words fit the decoder's 128 tokens
// and come out whole on both paths; 188, still within the frame limit (30.24 s), are refused.
TEST(ParaformerEndToEnd, AsManyWordsAsTheDecoderTakesOrARefusal) {
    testing::StandInHub hub(Repo::paraformerLargeZh, writeParaformer);
    const auto manager = ParaformerManager::load(ParaformerPrecision::fp16);
    // Without "si" no pieces are joined, so one word gives one segment, and cycling through six
    // units avoids direct repeats.
    const std::vector<std::string> units{"do", "re", "mi", "fa", "sol", "la"};
    for (const int count : {125, 188}) {
        SCOPED_TRACE(count);
        Spoken spoken{{{"", 1}}, {}, {}};
        for (int k = 0; k < count; ++k) {
            const std::string &word = units[static_cast<std::size_t>(k) % units.size()];
            spoken.script.push_back({word, 1});
            spoken.script.push_back({"", 1});
            spoken.words.push_back(word);
            // Word k fills frame 2k + 1, after one silent frame at the start: the last of 125
            // words, k = 124, lasts from 19.92 to 20.00 s.
            spoken.times.push_back({word, (2 * k + 1) * 0.08, (2 * k + 2) * 0.08});
        }
        spoken.script.push_back({"", 1});
        const auto audio = asr::renderToneWords(spoken.script);
        if (count > 128) {
            for (const bool timestamps : {false, true}) {
                const std::string error = testing::errorOf([&] {
                    if (timestamps)
                        manager->transcribeWithTimestamps(audio);
                    else
                        manager->transcribe(audio);
                });
                EXPECT_NE(error.find(std::to_string(count) + " tokens exceed the limit of 128"), std::string::npos)
                    << error;
            }
            continue;
        }
        EXPECT_EQ(manager->transcribe(audio), asr::paraformerStandInText(spoken.words));
        const auto segments = manager->transcribeWithTimestamps(audio);
        ASSERT_EQ(segments.size(), spoken.times.size());
        for (std::size_t k = 0; k < segments.size(); ++k) {
            EXPECT_EQ(segments[k].text, asr::paraformerPiece(spoken.times[k].word)) << k;
            EXPECT_NEAR(segments[k].startTime, spoken.times[k].start, 0.05) << k;
        }
    }
}

// Every character gets its time, also in long speech where the re-fired weights fall just short of the
// last fire: words and pauses of one to three frames, from one word to as many as the limits take.
TEST(ParaformerEndToEnd, EveryCharacterGetsASegment) {
    testing::StandInHub hub(Repo::paraformerLargeZh, writeParaformer);
    const auto manager = ParaformerManager::load(ParaformerPrecision::fp16);
    const std::vector<std::string> units{"do", "re", "mi", "fa", "sol", "la"};
    for (int length = 1; length <= 3; ++length)
        for (int pause = 1; pause <= 3; ++pause)
            for (const int count : {1, 2, 31, 64, 65, 77, 96, 113, 128}) {
                // The 2 counts the silent frames at both ends. 128 words of one frame with pauses
                // of one make 258 frames or 20.64 s and run; with pauses of two they make 386
                // frames or 30.88 s and are skipped.
                const int frames = 2 + count * (length + pause);
                if (frames * 0.08 > 30.0)
                    continue; // beyond the frame limit, refused as a whole
                asr::WordScript script{{"", 1}};
                for (int k = 0; k < count; ++k) {
                    script.push_back({units[static_cast<std::size_t>(k) % units.size()], length});
                    script.push_back({"", pause});
                }
                script.push_back({"", 1});
                const auto segments = manager->transcribeWithTimestamps(asr::renderToneWords(script));
                ASSERT_EQ(segments.size(), static_cast<std::size_t>(count))
                    << count << " words of " << length << " frames, pauses of " << pause;
                // Starts at 1 because each segment is compared with the one before; with a single
                // word the loop does nothing.
                for (std::size_t k = 1; k < segments.size(); ++k)
                    EXPECT_LE(segments[k - 1].startTime, segments[k].startTime) << k;
                EXPECT_LE(segments.back().startTime, segments.back().endTime);
                // No segment may end after the audio does; the small margin only absorbs rounding.
                EXPECT_LE(segments.back().endTime, frames * 0.08 + 1e-9);
            }
}

TEST(ParaformerEndToEnd, TruncatedEncoderIsFetchedAgain) {
    testing::StandInHub hub(Repo::paraformerLargeZh, writeParaformer);
    ParaformerModels::downloadAndLoad(ParaformerPrecision::fp16);
    // The first load filled the store, so any growth of this count comes from the repair.
    const std::size_t fetched = hub.fetchedFiles().size();
    const fs::path blob = hub.repositoryFolder() / "ParaformerEncoder.mlmodelc" / "weights" / "weight.bin";
    ASSERT_TRUE(fs::exists(blob));
    // The file stays in place at half its size, so a check for mere existence would accept it.
    fs::resize_file(blob, fs::file_size(blob) / 2);

    const Spoken spoken = toneWords(3.0);
    const ParaformerManager manager(ParaformerModels::downloadAndLoad(ParaformerPrecision::fp16));
    EXPECT_GT(hub.fetchedFiles().size(), fetched);
    // A correct transcript shows that the repaired encoder works, not just that something was
    // fetched.
    EXPECT_EQ(manager.transcribe(asr::renderToneWords(spoken.script)), asr::paraformerStandInText(spoken.words));
}

TEST(SenseVoiceEndToEnd, TextQueryTagsAndLanguage) {
    const Spoken spoken = toneWords(6.0);
    const auto audio = asr::renderToneWords(spoken.script);
    for (const auto precision : {SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::fp32}) {
        SCOPED_TRACE(std::string(rawValue(precision)));
        // A new hub for each precision, so the fetch count below belongs to this load alone.
        testing::StandInHub hub(Repo::senseVoiceSmall, writeSenseVoice);
        const auto manager = SenseVoiceManager::load(precision);
        EXPECT_GT(hub.fetchedFiles().size(), 0U);
        const auto result = manager->transcribeDetailed(audio);
        EXPECT_EQ(result.text, asr::senseVoiceStandInText(spoken.words));
        EXPECT_EQ(result.tags, (std::vector<std::string>{"zh", "NEUTRAL", "Speech", "woitn"}));
        EXPECT_EQ(result.language, "zh");
    }
    // Other query ids choose other tags.
    testing::StandInHub hub(Repo::senseVoiceSmall, writeSenseVoice);
    // Uses the precision that the loop leaves out and the same audio, so the different language
    // and "withitn" tags come from the two ids passed here.
    const SenseVoiceManager english(SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision::int8), 1, 14);
    const auto result = english.transcribeDetailed(audio);
    EXPECT_EQ(result.tags, (std::vector<std::string>{"en", "NEUTRAL", "Speech", "withitn"}));
    EXPECT_EQ(result.language, "en");
}

} // namespace
} // namespace sonvale

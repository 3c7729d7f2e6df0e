/*
 * Tests that mel features cut into overlapping chunks come out the same from a live stream as from
 * a whole recording. The whole-recording path computes one centred spectrogram and lets the loader
 * slice it, which makes it the reference. The streaming path takes audio through append and is
 * drained with nextChunk, where false asks for chunks whose right context is complete and true
 * flushes the end. Seeded noise feeds both, and the chunks are compared by length, offsets and
 * feature values.
 */
#include "Sonvale/Diarizer/Nemotron3/Nemotron3FeatureLoader.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3StreamingFrontend.hpp"
#include "Sonvale/Shared/AudioMelSpectrogram.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace sonvale {
namespace {

constexpr int kBins = 128;

std::vector<float> noise(std::size_t count, unsigned seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<float> sample(0.0f, 0.1f);
    std::vector<float> audio(count);
    for (auto &value : audio)
        value = sample(engine);
    return audio;
}

// Uses makeMel from the streaming side together with centre padding, so that frame t is centred on
// sample 160 * t in both paths and the chunks can be compared value by value.
Nemotron3FeatureLoader wholeRecording(const Nemotron3Config &config, const std::vector<float> &audio) {
    auto mel = Nemotron3StreamingFrontend::makeMel(Nemotron3StreamingFrontend::preemph);
    auto features = mel->computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    return Nemotron3FeatureLoader(config, features.mel, static_cast<int>(features.melLength),
                                  static_cast<int>(features.numFrames));
}

// Drains after each append until nothing is ready, since one large piece can complete several
// chunks. 40,000 samples at once make 249 frames computable, enough for chunks ending at frames
// 104, 176 and 248; the flush gives the fourth. piece must be above zero or the loop never
// advances.
std::vector<Nemotron3Chunk> streamed(const Nemotron3Config &config, const std::vector<float> &audio,
                                     std::size_t piece) {
    Nemotron3StreamingFrontend frontend(config);
    std::vector<Nemotron3Chunk> chunks;
    for (std::size_t at = 0; at < audio.size(); at += piece) {
        const auto count = std::min(piece, audio.size() - at);
        frontend.append(std::span<const float>(audio).subspan(at, count));
        while (auto chunk = frontend.nextChunk(false))
            chunks.push_back(*chunk);
    }
    while (auto chunk = frontend.nextChunk(true))
        chunks.push_back(*chunk);
    return chunks;
}

void expectSameChunks(const std::vector<Nemotron3Chunk> &actual, const std::vector<Nemotron3Chunk> &expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].length, expected[i].length) << "chunk " << i;
        EXPECT_EQ(actual[i].leftOffset, expected[i].leftOffset) << "chunk " << i;
        EXPECT_EQ(actual[i].rightOffset, expected[i].rightOffset) << "chunk " << i;
        ASSERT_EQ(actual[i].features.size(), expected[i].features.size());
        float worst = 0.0f;
        for (std::size_t k = 0; k < actual[i].features.size(); ++k)
            worst = std::max(worst, std::abs(actual[i].features[k] - expected[i].features[k]));
        EXPECT_LT(worst, 1e-3f) << "chunk " << i;
    }
}

// 16,000 samples give 16000 / 160 + 1 = 101 centred frames. The first chunk has a core of 72
// frames and room for 32 more on the right, of which 29 exist; those same 29 frames are the second
// chunk's core.
TEST(Nemotron3FeatureLoader, OneSecondMakesOneFullAndOneShortChunk) {
    const auto config = Nemotron3Config::fast();
    auto loader = wholeRecording(config, noise(16000, 1));
    const auto first = loader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->length, 101);
    EXPECT_EQ(first->leftOffset, 0);
    EXPECT_EQ(first->rightOffset, 29);
    EXPECT_EQ(first->features.size(), 104u * kBins);
    const auto second = loader.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->length, 29);
    EXPECT_EQ(second->rightOffset, 0);
    // The second core starts at mel frame 72 and the block is zero after its 29 frames.
    EXPECT_EQ(second->features[29 * kBins], 0.0f);
    EXPECT_EQ(second->features[0], first->features[72 * kBins]);
    EXPECT_FALSE(loader.next());
}

TEST(Nemotron3FeatureLoader, LeftContextRepeatsTheFramesBeforeTheCore) {
    auto config = Nemotron3Config::fast();
    config.chunkLeftContext = 1;
    std::vector<float> features(200 * kBins);
    for (int frame = 0; frame < 200; ++frame)
        features[static_cast<std::size_t>(frame * kBins)] = static_cast<float>(frame);
    // 150 of the 200 frames are valid, so the cores start at 0, 72 and 144 and the last has 6
    // frames. One encoder frame of left context is 8 mel frames: the second chunk starts at 72 - 8
    // = 64, the value stored in that frame's first bin.
    Nemotron3FeatureLoader loader(config, features, 150, 200);
    const auto first = loader.next(), second = loader.next(), third = loader.next();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->leftOffset, 0);
    EXPECT_EQ(second->leftOffset, 8);
    EXPECT_EQ(second->features[0], 64.0f);
    EXPECT_EQ(second->length, 8 + 72 + 6);
    EXPECT_EQ(third->leftOffset, 8);
    EXPECT_EQ(third->rightOffset, 0);
    EXPECT_EQ(third->length, 8 + 6);
    EXPECT_FALSE(loader.next());
}

TEST(Nemotron3StreamingFrontend, WaitsForTheRightContextThenMatchesTheWholeRecording) {
    const auto config = Nemotron3Config::fast();
    const auto audio = noise(16000, 2);
    Nemotron3StreamingFrontend frontend(config);
    frontend.append(audio);
    EXPECT_FALSE(frontend.nextChunk(false));
    // Frame t needs samples up to 160 * t + 256. Frame 98 ends at 15,936 and frame 99 at 16,096,
    // so 16,000 samples complete 99 frames, short of the 104 that a full chunk takes.
    EXPECT_EQ(frontend.melFramesComputed(), 99);

    std::vector<Nemotron3Chunk> finals;
    while (auto chunk = frontend.nextChunk(true))
        finals.push_back(*chunk);
    // The flush adds frames 99 and 100, whose spans reach past the last sample.
    EXPECT_EQ(frontend.melFramesComputed(), 101);
    auto loader = wholeRecording(config, audio);
    std::vector<Nemotron3Chunk> expected;
    while (auto chunk = loader.next())
        expected.push_back(*chunk);
    expectSameChunks(finals, expected);
    EXPECT_FALSE(frontend.nextChunk(true));

    // 16,736 samples are the first moment the first chunk's 104 frames are all in.
    Nemotron3StreamingFrontend waiting(config);
    waiting.append(noise(16735, 3));
    EXPECT_FALSE(waiting.nextChunk(false));
    waiting.append(std::vector<float>(1, 0.0f));
    EXPECT_TRUE(waiting.nextChunk(false));
}

TEST(Nemotron3StreamingFrontend, PieceSizeDoesNotChangeTheChunks) {
    const auto config = Nemotron3Config::fast();
    const auto audio = noise(40000, 4);
    const auto whole = streamed(config, audio, 40000);
    expectSameChunks(streamed(config, audio, 1), whole);
    expectSameChunks(streamed(config, audio, 16000), whole);
    auto loader = wholeRecording(config, audio);
    std::vector<Nemotron3Chunk> expected;
    while (auto chunk = loader.next())
        expected.push_back(*chunk);
    expectSameChunks(whole, expected);
}

TEST(Nemotron3StreamingFrontend, EmptyStreamGivesNoChunkAndResetStartsOver) {
    Nemotron3StreamingFrontend frontend(Nemotron3Config::fast());
    // A flush on an empty stream gives nothing and does not close it: the append that follows
    // still leads to a chunk.
    EXPECT_FALSE(frontend.nextChunk(true));
    frontend.append(noise(20000, 5));
    EXPECT_TRUE(frontend.nextChunk(false));
    frontend.reset();
    EXPECT_EQ(frontend.samplesReceived(), 0);
    EXPECT_EQ(frontend.melFramesComputed(), 0);
    EXPECT_EQ(frontend.bufferedSamples(), 0u);
    EXPECT_FALSE(frontend.nextChunk(true));
}

TEST(Nemotron3StreamingFrontend, BuffersStayBoundedOverALongStream) {
    auto config = Nemotron3Config::fast();
    config.chunkLeftContext = 2;
    Nemotron3StreamingFrontend frontend(config);
    const auto piece = noise(1600, 6);
    std::int64_t mostFrames = 0;
    std::size_t mostSamples = 0;
    for (int i = 0; i < 600; ++i) { // one minute
        frontend.append(piece);
        while (auto chunk = frontend.nextChunk(false)) {
            // Nothing before the next chunk's left context is held.
            EXPECT_LE(frontend.melCacheStart(), frontend.melFramesComputed());
        }
        mostFrames = std::max(mostFrames, frontend.bufferedMelFrames());
        mostSamples = std::max(mostSamples, frontend.bufferedSamples());
        // At most one sample before the next uncomputed frame's span.
        EXPECT_GE(frontend.audioStart(), 160 * frontend.melFramesComputed() - 256 - 1);
    }
    // A piece of 1,600 samples adds 10 frames at 160 samples each, so the cache may exceed one
    // chunk by a single piece at most.
    EXPECT_LE(mostFrames, config.chunkMelFrames() + 10);
    // With t frames computed, fewer than 160 * t + 256 samples have arrived, and the buffer starts
    // no earlier than 160 * t - 257, which leaves 512 at most.
    EXPECT_LE(mostSamples, 512u);
}

} // namespace
} // namespace sonvale

/*
 * Compares the frames that SpeakerCacheScoring selects with those chosen by a Python script, on
 * randomly generated probabilities. The cases go out in one JSON request and the answers are
 * matched to them by position, so both lists must keep the same order. The probabilities are built
 * to tie often, which makes the order among equal scores part of what is compared.
 */
#include "Sonvale/Diarizer/Sortformer/SpeakerCacheScoring.hpp"
#include "support/PythonReference.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <vector>

namespace sonvale {
namespace {

using nlohmann::json;

// One selection problem. The probabilities are frame-major, frames * numSpeakers values, so frame
// f starts at f * numSpeakers.
struct Cache {
    SpeakerCacheScoring::Settings settings;
    int frames;
    std::vector<float> preds;
};

// Probabilities from a few levels, so that many entries tie; levels at or below 0.5 become −∞ scores,
// and some frames repeat an earlier frame exactly.
Cache randomCache(std::mt19937 &engine, int capacity, int silence, int frames, int speakers = 4,
                  bool recencyBonusOnlyWhenPositive = false) {
    static const float levels[] = {0.0f, 0.1f, 0.3f, 0.5f, 0.55f, 0.6f, 0.7f, 0.9f, 1.0f};
    std::uniform_int_distribution<int> level(0, 8), coin(0, 5);
    Cache cache;
    cache.settings.cacheLength = capacity;
    cache.settings.silenceFramesPerSpeaker = silence;
    cache.settings.numSpeakers = speakers;
    cache.settings.recencyBonusOnlyWhenPositive = recencyBonusOnlyWhenPositive;
    cache.frames = frames;
    for (int f = 0; f < frames; ++f) {
        // The first frame has nothing to copy; the f > 0 guard also keeps the range 0 to f - 1
        // below valid. About one later frame in six repeats: with four speakers and source 2 it
        // copies values 8 to 11.
        const bool repeat = f > 0 && coin(engine) == 0;
        const int source = repeat ? std::uniform_int_distribution<int>(0, f - 1)(engine) : -1;
        for (int s = 0; s < speakers; ++s)
            cache.preds.push_back(repeat ? cache.preds[static_cast<std::size_t>(source * speakers + s)]
                                         : levels[level(engine)]);
    }
    return cache;
}

TEST(SpeakerCacheReference, SelectionAgreesWithNumpyIndexForIndex) {
    // The fixed seed repeats the same cases from run to run, though another standard library may
    // map the engine's output to other levels.
    std::mt19937 engine(52);
    std::vector<Cache> caches;
    // Each case has more frames than its cache has positions, from one frame over (189 for 188)
    // upwards, so the selection has to drop some.
    for (int frames : {189, 217, 219, 260})
        caches.push_back(randomCache(engine, 188, 3, frames));
    caches.push_back(randomCache(engine, 20, 1, 31));
    caches.push_back(randomCache(engine, 40, 0, 45));
    // Eight slots, one silence frame each, the recency bonus only on enabled entries: the first and the
    // later compressions of a 264-frame cache fed 40 frames at a time.
    for (int frames : {280, 304})
        caches.push_back(randomCache(engine, 264, 1, frames, 8, true));

    json request{{"cases", json::array()}};
    for (const auto &cache : caches) {
        const auto &s = cache.settings;
        request["cases"].push_back({{"numSpeakers", s.numSpeakers},
                                    {"cacheLength", s.cacheLength},
                                    {"silenceFrames", s.silenceFramesPerSpeaker},
                                    {"predScoreThreshold", s.predScoreThreshold},
                                    {"scoresBoostLatest", s.scoresBoostLatest},
                                    {"strongBoostRate", s.strongBoostRate},
                                    {"weakBoostRate", s.weakBoostRate},
                                    {"minPosScoresRate", s.minPosScoresRate},
                                    {"frameCount", cache.frames},
                                    {"preds", cache.preds}});
    }
    const json answer = testing::askPythonReference(
        SONVALE_SOURCE_DIR "/tests/Sonvale/Diarizer/Sortformer/oracle/speaker_cache_reference.py", request);
    // A count mismatch has to stop the test here, because the loop below indexes the answers by
    // case number.
    ASSERT_EQ(answer.at("cases").size(), caches.size());
    for (std::size_t i = 0; i < caches.size(); ++i) {
        const auto selection = SpeakerCacheScoring(caches[i].settings).selectFrames(caches[i].preds, caches[i].frames);
        const auto &expected = answer.at("cases")[i];
        EXPECT_EQ(selection.indices, expected.at("indices").get<std::vector<int>>()) << "case " << i;
        EXPECT_EQ(selection.isDisabled, expected.at("disabled").get<std::vector<bool>>()) << "case " << i;
    }
}

} // namespace
} // namespace sonvale

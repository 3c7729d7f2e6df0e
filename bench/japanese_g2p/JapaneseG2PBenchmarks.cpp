// The Japanese converter over a generated dictionary of 200,000 words (kanji and katakana surfaces
// with katakana readings, the fixture's categories and unknown-word entries), on one thread:
//  - ordinary text: sentences of dictionary words, particles and punctuation, 2 KB a call; reported as
//    bytes of text per second (the goal is at least 1 MB/s on one core);
//  - one run of 20,000 katakana characters that no word covers: a single unknown-word group, whose
//    lattice grows with the square of the run by design; reported beside it.
//
//     bench_japanese_g2p

#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "platform/text/Unicode.hpp"
#include "support/JapaneseDictionaryFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <set>

namespace {

using namespace sonvale;
using namespace sonvale::testing;

constexpr std::size_t kWordCount = 200000;
constexpr std::size_t kCallBytes = 2048;

struct Corpus {
    std::vector<std::string> surfaces;
};

std::string randomRun(std::mt19937 &random, char32_t first, char32_t count, std::size_t length) {
    std::u32string scalars;
    for (std::size_t index = 0; index < length; ++index)
        scalars += static_cast<char32_t>(first + random() % count);
    return platform::text::utf8FromScalars(scalars);
}

// Kanji words of one to three characters and katakana words of two to five, each with a katakana
// reading; returns the surfaces that went into the dictionary.
std::vector<std::string> writeDictionary(const std::filesystem::path &folder) {
    std::mt19937 random(11);
    std::vector<MecabWord> words;
    std::vector<std::string> surfaces;
    std::set<std::string> seen;
    while (words.size() < kWordCount) {
        const bool kanji = random() % 3 != 0;
        const std::string surface =
            kanji ? randomRun(random, 0x4E00, 3000, 1 + random() % 3) : randomRun(random, 0x30A2, 80, 2 + random() % 4);
        if (!seen.insert(surface).second)
            continue;
        const std::string reading = randomRun(random, 0x30A2, 80, 2 + random() % 4);
        words.push_back({surface, 1, 1, static_cast<std::int16_t>(random() % 3000), "名詞," + reading + "," + reading});
        surfaces.push_back(surface);
    }
    for (const char *particle : {"は", "が", "を", "に", "で", "と", "の", "も"})
        words.push_back({particle, 1, 1, 50, std::string("助詞,*,") + particle});
    for (const char *mark : {"。", "、"})
        words.push_back({mark, 1, 1, 50, "記号,*,*"});

    MecabDictionaryFiles files = japaneseFixtureDictionary();
    std::vector<MecabWord> unknown;
    for (const std::string &name : japaneseFixtureCategoryNames())
        unknown.push_back({name, 1, 1, 4000, "名詞,*,*"});
    files.sysDic = mecabLexiconBytes(words, 2, 2);
    files.unkDic = mecabLexiconBytes(unknown, 2, 2);
    files.words.clear();
    for (std::size_t index = 0; index < 2000; ++index)
        files.words += surfaces[index] + surfaces[index + 1] + "\n";
    files.write(folder);
    return surfaces;
}

// Sentences of four to eight words joined by particles, ended by a full stop, in calls of about 2 KB.
std::vector<std::string> ordinaryText(const std::vector<std::string> &surfaces, std::size_t totalBytes) {
    std::mt19937 random(5);
    const std::vector<std::string> particles = {"は", "が", "を", "に", "で", "と", "の", "も"};
    std::vector<std::string> calls(1);
    std::size_t bytes = 0;
    while (bytes < totalBytes) {
        std::string sentence;
        const std::size_t length = 4 + random() % 5;
        for (std::size_t index = 0; index < length; ++index) {
            sentence += surfaces[random() % surfaces.size()];
            sentence += index + 1 < length ? (index % 3 == 2 ? "、" : particles[random() % particles.size()]) : "。";
        }
        if (calls.back().size() + sentence.size() > kCallBytes)
            calls.emplace_back();
        calls.back() += sentence;
        bytes += sentence.size();
    }
    return calls;
}

struct Fixture {
    TemporaryDirectory folder;
    std::vector<std::string> surfaces = writeDictionary(folder.path());
    JapaneseG2P g2p{folder.path()};
};

Fixture &fixture() {
    static Fixture shared;
    return shared;
}

void BM_JapaneseOrdinaryText(benchmark::State &state) {
    Fixture &f = fixture();
    const auto calls = ordinaryText(f.surfaces, 1 << 20);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (const std::string &call : calls) {
            benchmark::DoNotOptimize(f.g2p.phonemize(call));
            bytes += static_cast<std::int64_t>(call.size());
        }
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_JapaneseOrdinaryText)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_JapaneseLongKatakanaRun(benchmark::State &state) {
    Fixture &f = fixture();
    std::string run;
    for (int index = 0; index < 20000; ++index)
        run += "ヴ"; // in no generated word
    std::int64_t bytes = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.g2p.phonemize(run));
        bytes += static_cast<std::int64_t>(run.size());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_JapaneseLongKatakanaRun)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

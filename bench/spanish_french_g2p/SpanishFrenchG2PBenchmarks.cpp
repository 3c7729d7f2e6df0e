// The Spanish and French converters over the hand-written test lexicons, on one thread, reported as
// words per second (the goal is at least 20,000 words per second on one core for each):
//  - Spanish: sentences mixing lexicon words, unstressed words, acronyms and words left to the
//    spelling rules;
//  - French: sentences mixing lexicon words, elisions, compounds and unknown words, every unknown word
//    answered by a fallback that was already asked once (its answers are cached by the converter).
//
//     bench_spanish_french_g2p

#include "Sonvale/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace sonvale;

constexpr std::size_t kWordsPerCall = 200;

KokoroAneLexicon fixtureLexicon(const char *name) {
    return KokoroAneLexicon(std::filesystem::path(SONVALE_SOURCE_DIR) / "tests/Sonvale/TTS/KokoroAne" / name);
}

// Calls of about 200 words drawn from `words`, a punctuation mark every seventh word.
std::vector<std::string> sentences(const std::vector<std::string> &words, std::size_t calls) {
    std::mt19937 random(3);
    std::vector<std::string> out(calls);
    for (std::string &call : out)
        for (std::size_t index = 0; index < kWordsPerCall; ++index)
            call += words[random() % words.size()] + (index % 7 == 6 ? ", " : " ");
    return out;
}

void BM_SpanishWords(benchmark::State &state) {
    const KokoroAneLexicon lexicon = fixtureLexicon("es_lexicon_cache.json");
    const auto calls = sentences({"hola", "mundo", "de", "la", "universidad", "rápidamente", "ciudad", "y", "PP",
                                  "guerra", "pingüino", "siento", "con", "beso", "verdad", "¿qué", "tal?", "gato"},
                                 50);
    std::int64_t words = 0;
    for (auto _ : state) {
        for (const std::string &call : calls)
            benchmark::DoNotOptimize(SpanishG2P::phonemize(call, lexicon));
        words += static_cast<std::int64_t>(calls.size() * kWordsPerCall);
    }
    state.counters["words/s"] = benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpanishWords)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FrenchWords(benchmark::State &state) {
    FrenchG2P g2p(fixtureLexicon("fr_lexicon_cache.json"),
                  [](const std::string &word) -> std::optional<std::string> { return word; });
    const auto calls = sentences({"bonjour", "le", "monde", "l'homme", "aujourd'hui", "les", "amis", "donne-moi",
                                  "SNCF", "tout", "chats", "maison", "petit", "jardin", "il", "a"},
                                 50);
    for (const std::string &call : calls)
        g2p.phonemize(call); // every unknown word asked once, before timing
    std::int64_t words = 0;
    for (auto _ : state) {
        for (const std::string &call : calls)
            benchmark::DoNotOptimize(g2p.phonemize(call));
        words += static_cast<std::int64_t>(calls.size() * kWordsPerCall);
    }
    state.counters["words/s"] = benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrenchWords)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

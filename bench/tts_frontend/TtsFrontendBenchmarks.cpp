// English front-end normalization of a 1,000-character paragraph, against the time it takes to speak at
// 150 words per minute. "share_of_speech_pct" is the wall time of one call as a percentage of that
// speaking time; the budget is 0.1. "NormalizeForFrontend" runs the whole path (enumerators, dictel's
// English grammars, fallback when they change nothing); "EnglishGrammarOnly" the grammar stage alone on
// 250, 500 and 1,000 characters; "FallbackRewrites" forces the fallback; "ProcessSsml" resolves SSML
// markup over a paragraph of the same length and "ProcessUnclosedSsml" feeds it unclosed tags;
// "NormalizeLongTextInPieces" runs 20,000 characters in the front ends' pieces (0) and whole (1). Each call
// is serial, so one core is what it uses:
//   taskset -c 2 bench_tts_frontend
#include "Sonvale/TTS/SSML/SSMLProcessor.hpp"
#include "Sonvale/TTS/Shared/EnglishTextNormalizer.hpp"
#include "Sonvale/TTS/Shared/FrontendPieces.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using sonvale::EnglishTextNormalizer;

constexpr double kWordsPerMinute = 150.0;

std::string paragraphOf(const std::string &sentence, std::size_t characters) {
    std::string paragraph;
    while (paragraph.size() < characters)
        paragraph += sentence;
    paragraph.resize(characters);
    return paragraph;
}

// Numbers, times, decades, ordinals and enumerators in running prose.
std::string frontendParagraph() {
    return paragraphOf("I. On March 3rd, 2024 at 3:30 pm the team of 42 met for the 2nd time; in the 1980s it "
                       "was 7.5 times smaller (ii) and grew by 12%. ",
                       1000);
}

std::string ssmlParagraph() {
    return paragraphOf("Say <phoneme ph=\"t ə m ɑ t o\">tomato</phoneme> on <say-as interpret-as=\"date\">"
                       "12/25/2024</say-as> at <say-as interpret-as=\"time\">3:07</say-as>, <sub alias=\"doctor\">"
                       "Dr.</sub> Smith said. ",
                       1000);
}

double speakingSeconds(const std::string &text) {
    std::size_t words = 0;
    bool inWord = false;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n';
        words += !blank && !inWord;
        inWord = !blank;
    }
    return static_cast<double>(words) / kWordsPerMinute * 60.0;
}

// One call before the clock starts loads the grammars and compiles the patterns.
template <typename Call>
void measure(benchmark::State &state, const std::string &text, const std::string &spokenText, Call call) {
    benchmark::DoNotOptimize(call(text));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(call(text));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double perCall = elapsed.count() / static_cast<double>(state.iterations());
    state.counters["characters"] = static_cast<double>(text.size());
    state.counters["share_of_speech_pct"] = 100.0 * perCall / speakingSeconds(spokenText);
}

void BM_NormalizeForFrontend(benchmark::State &state) {
    const std::string text = frontendParagraph();
    measure(state, text, text, [](const std::string &t) { return EnglishTextNormalizer::normalizeForFrontend(t); });
}
BENCHMARK(BM_NormalizeForFrontend)->Unit(benchmark::kMillisecond);

// The grammar stage alone on the first 250, 500 and 1,000 characters of the paragraph: where the time of
// the whole path goes, and how it grows with the length of the text.
void BM_EnglishGrammarOnly(benchmark::State &state) {
    const std::string text = frontendParagraph().substr(0, static_cast<std::size_t>(state.range(0)));
    measure(state, text, text, [](const std::string &t) { return EnglishTextNormalizer::englishGrammar(t); });
}
BENCHMARK(BM_EnglishGrammarOnly)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

std::optional<std::string> noGrammar(const std::string &) {
    return std::nullopt;
}

void BM_FallbackRewrites(benchmark::State &state) {
    const std::string text = frontendParagraph();
    measure(state, text, text,
            [](const std::string &t) { return EnglishTextNormalizer::normalizeForFrontend(t, noGrammar); });
}
BENCHMARK(BM_FallbackRewrites)->Unit(benchmark::kMillisecond);

// A text of 20,000 characters of the paragraph, normalized as the English front ends do it: in pieces
// of the front ends' size (argument 0), or whole (argument 1). The pieces add no time of their own.
void BM_NormalizeLongTextInPieces(benchmark::State &state) {
    const std::string text = paragraphOf(frontendParagraph() + "\n", 20000);
    namespace pieces = sonvale::FrontendPieces;
    pieces::setTargetBytes(state.range(0) ? text.size() + 1 : pieces::kDefaultTargetBytes);
    measure(state, text, text, [](const std::string &t) {
        std::size_t bytes = 0;
        EnglishTextNormalizer::normalizeForFrontendInPieces(t, {},
                                                            [&](const std::string &piece) { bytes += piece.size(); });
        return bytes;
    });
    pieces::setTargetBytes(pieces::kDefaultTargetBytes);
}
BENCHMARK(BM_NormalizeLongTextInPieces)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ProcessSsml(benchmark::State &state) {
    const std::string text = ssmlParagraph();
    const std::string spoken = sonvale::SSMLProcessor::process(text).text;
    measure(state, text, spoken, [](const std::string &t) { return sonvale::SSMLProcessor::process(t).text; });
}
BENCHMARK(BM_ProcessSsml)->Unit(benchmark::kMillisecond);

// Processes `text` and reports the time per thousand characters ("us_per_kchar").
void processSsmlPerKiloChar(benchmark::State &state, const std::string &text) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(sonvale::SSMLProcessor::process(text).text);
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    state.counters["us_per_kchar"] =
        elapsed.count() / static_cast<double>(state.iterations()) / (static_cast<double>(text.size()) / 1000.0);
}

// Opening tags that never close: the time must grow with the length, not with its square (10 k and
// 100 k characters; "us_per_kchar" should stay flat).
void BM_ProcessUnclosedSsml(benchmark::State &state) {
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(0)))
        text += "<phoneme a";
    processSsmlPerKiloChar(state, text);
}
BENCHMARK(BM_ProcessUnclosedSsml)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Many complete elements, phonemes among them, in a long text (about 47 k and 474 k characters):
// "us_per_kchar" should stay flat here too.
void BM_ProcessManySsmlElements(benchmark::State &state) {
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(0)))
        text += "Say <phoneme alphabet=\"ipa\" ph=\"t\u0259\u02C8m\u0251to\u028A\">tomato</phoneme> and "
                "<sub alias=\"World Wide Web\">WWW</sub> on <say-as interpret-as=\"date\">2024-05-01</say-as>. ";
    processSsmlPerKiloChar(state, text);
}
BENCHMARK(BM_ProcessManySsmlElements)->Arg(47'400)->Arg(474'000)->Unit(benchmark::kMillisecond);

} // namespace

// The vocabulary boosting session with the 110M CTC pair at its real size (random weights) rescoring
// 15 s windows of audio, each with a 40-word transcript, against 100 terms, in one run. A quarter of
// each transcript's words are one-letter misspellings of terms, so that the rescorer compares spans
// with terms on the CTC log-probabilities. Reported: the time per window as a share of its duration on
// all cores, and the part of it spent outside the model predictions (the log-softmax, the keyword
// search, word grouping, candidate admission, constrained scoring and arbitration).
//
//     bench_vocabulary_boosting [--windows=N]    (default 20)

#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Sonvale/ASR/Parakeet/TokenTiming.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "asr-standins/CtcStandInModels.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/ClockedModel.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace {

using namespace sonvale;
namespace asr = standins::asr;
using bench::ClockedModel;
using bench::PredictionClock;
using Clock = std::chrono::steady_clock;

constexpr int kTerms = 100;
constexpr int kWordsPerWindow = 40;
constexpr double kWindowSeconds = 15.0;
int gWindows = 20;

// Both length bounds are inclusive, so (6, 10) gives words of six to ten letters.
std::string randomWord(std::mt19937 &random, int minLength, int maxLength) {
    std::uniform_int_distribution<int> length(minLength, maxLength), letter(0, 25);
    std::string word;
    for (int n = length(random); n > 0; --n)
        word.push_back(static_cast<char>('a' + letter(random)));
    return word;
}

CustomVocabularyContext benchVocabulary(std::mt19937 &random) {
    // The bounds are inclusive, so stopping at kCtcBlankId - 1 keeps the blank out of a term's
    // ids. The ids are drawn independently of the term's text.
    std::uniform_int_distribution<int> token(0, asr::kCtcBlankId - 1);
    std::vector<CustomVocabularyTerm> terms;
    for (int t = 0; t < kTerms; ++t) {
        std::vector<int> ids(6);
        for (int &id : ids)
            id = token(random);
        std::string text = randomWord(random, 6, 10);
        // Capitalized by offset, 'd' becoming 'D'; this relies on randomWord giving lowercase
        // ASCII letters.
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
        terms.emplace_back(text, 10.0F, std::nullopt, std::nullopt, ids);
    }
    return {terms, 0.5F, -12.0F, 0.52F, 0.54F, 3};
}

// 40 words over the window; every fourth is a term with one letter changed.
std::vector<TokenTiming> benchTranscript(std::mt19937 &random, const CustomVocabularyContext &vocabulary,
                                         std::string &text) {
    std::uniform_int_distribution<int> term(0, kTerms - 1), letter(0, 25);
    std::vector<TokenTiming> tokens;
    text.clear();
    const double step = kWindowSeconds / kWordsPerWindow;
    for (int w = 0; w < kWordsPerWindow; ++w) {
        std::string word;
        // Picks words 1, 5, 9 and so on to 37, ten of the 40, so a transcript starts with an
        // ordinary random word.
        if (w % 4 == 1) {
            word = vocabulary.terms[static_cast<std::size_t>(term(random))].textLowercased();
            // Changes the middle letter, index 4 of an 8-letter term. The draw covers all 26
            // letters, so now and then it gives the same letter back and the term keeps its
            // spelling.
            word[word.size() / 2] = static_cast<char>('a' + letter(random));
        } else {
            word = randomWord(random, 2, 8);
        }
        text += (text.empty() ? "" : " ") + word;
        // U+2581 marks the start of a word in SentencePiece pieces, so each word is a single token
        // here. A word fills its 0.375 s step less a gap of 0.05 s: word 1 runs from 0.375 to 0.70
        // s.
        tokens.push_back({"\u2581" + word, w, w * step, (w + 1) * step - 0.05, 0.9F});
    }
    return tokens;
}

void BM_VocabularyBoostingRealSize110m(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    char pattern[] = "/tmp/vocabulary-boosting-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    asr::writeRealSizeCtcSpotterModels(folder / CtcModels::melSpectrogramFile, folder / CtcModels::encoderFile,
                                       asr::kCtc110mEncoder);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the session is given the folder.
    std::ofstream(folder / CtcModels::tokenizerFile) << asr::ctcTokenizerJson();
    PredictionClock clock;
    auto mel =
        std::make_shared<ClockedModel>(platform::ml::MLModel::load(folder / CtcModels::melSpectrogramFile), clock);
    auto encoder = std::make_shared<ClockedModel>(platform::ml::MLModel::load(folder / CtcModels::encoderFile), clock);
    CtcModels::Vocabulary pieces;
    // Ids below the blank get a made-up piece such as "<7>"; the blank itself gets none.
    for (int id = 0; id < asr::kCtcBlankId; ++id)
        pieces[id] = "<" + std::to_string(id) + ">";
    const CtcModels models(mel, encoder, CtcModels::defaultConfiguration(), pieces, CtcModelVariant::ctc110m);

    // The fixed seed repeats the same data from run to run with the same standard library.
    // Vocabulary, transcripts and noise draw from it in turn, so an extra draw in one changes
    // those after it.
    std::mt19937 random(38);
    const CustomVocabularyContext vocabulary = benchVocabulary(random);
    // Built ahead of the loop, so the session's construction is not part of the measured time.
    const VocabularyBoostingSession session(vocabulary, models, std::nullopt, folder);
    std::vector<std::pair<std::string, std::vector<TokenTiming>>> transcripts(static_cast<std::size_t>(gWindows));
    for (auto &[text, tokens] : transcripts)
        tokens = benchTranscript(random, vocabulary, text);
    // 15 s at 16 kHz make 240000 samples of noise, shared by all windows: the transcripts differ,
    // the audio does not.
    std::vector<float> samples(static_cast<std::size_t>(kWindowSeconds * 16000));
    std::normal_distribution<float> noise(0.0F, 0.05F);
    for (float &sample : samples)
        sample = noise(random);

    double wall = 0, outside = 0;
    std::size_t replacements = 0;
    for (auto _ : state) {
        clock.reset();
        const auto start = Clock::now();
        // One rescoring per window. An empty result adds no replacements, but its time still
        // counts.
        for (const auto &[text, tokens] : transcripts)
            if (const auto output = session.rescore(text, tokens, samples))
                replacements += output->replacements.size();
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        outside = wall - clock.busySeconds();
        state.SetIterationTime(wall);
    }
    const double audio = gWindows * kWindowSeconds;
    state.counters["windows"] = gWindows;
    state.counters["window_share_of_duration"] = wall / audio;
    state.counters["outside_share_of_duration"] = outside / audio;
    // Seconds over all windows become milliseconds per window: 0.4 s outside predictions over 20
    // windows is 20 ms.
    state.counters["outside_ms_per_window"] = outside / gWindows * 1e3;
    state.counters["replacements"] = static_cast<double>(replacements);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_VocabularyBoostingRealSize110m)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv,
                                         "--windows=", [](double value) { gWindows = static_cast<int>(value); });
}

// The LuxTTS English phonemizer on a generated lexicon of 140,000 rows (the size the loader reserves
// for) with positional forms, phrases, homographs and letter names. Reported: the time to load the
// compressed lexicon and its tables, and the time to normalize and phonemize 1,000 characters of text
// (numbers, money, compounds, acronyms, words outside the lexicon, clause punctuation) against the
// speaking time of that text at 150 words per minute; the goal is under 1 %.
//
//     bench_luxtts_g2p [--characters=N]    (text length per phonemization, default 10000)

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "support/BenchmarkMain.hpp"
#include "support/DeflatedFile.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace sonvale;
using Clock = std::chrono::steady_clock;

// benchmarkText takes its row numbers modulo this count, so the words it draws always have a row
// in the lexicon. Four base-25 digits cover it (25^4 = 390,625), so generatedWord needs at most
// five letters before padding.
constexpr std::size_t kLexiconRows = 140000;
constexpr double kWordsPerSecond = 150.0 / 60.0;
// A double because the option callback in main hands one over; the phonemize benchmark casts it to
// a whole count. The load benchmark ignores it.
double gCharacters = 10000;

// The row-th word: the row's digits in base 25 as the letters "a" to "y", then "z" and padding up to
// three to eight letters; the "z" keeps every word distinct.
std::string generatedWord(std::size_t row) {
    // Digits come out lowest first and never give "z", so the first "z" marks where the row number
    // ends. Row 31 gives "g" (31 % 25 = 6), "b" (1), then "z", and is padded from three to 3 + 31
    // % 6 = 4 letters with (217 + 3) % 26 = 12, "m": "gbzm".
    std::string word;
    std::size_t rest = row;
    do {
        word += static_cast<char>('a' + rest % 25);
        rest /= 25;
    } while (rest > 0);
    word += 'z';
    while (word.size() < 3 + row % 6)
        word += static_cast<char>('a' + (row * 7 + word.size()) % 26);
    return word;
}

// Builds one to three consonant-vowel syllables and a closing consonant purely from the row
// number, so each run sees the same lexicon. Row 4 has two syllables, the stress mark in the first
// (4 % 2 = 0) and vowels starting at 4 / 3 = 1: "mˈɑːɹəm".
std::string generatedPronunciation(std::size_t row) {
    static const char *const consonants[] = {"k", "t", "p", "s", "m", "n", "l", "\u0279", "d", "\u0283"};
    static const char *const vowels[] = {"\u00E6", "\u0251\u02D0", "\u0259",  "\u025B",
                                         "\u026A", "i\u02D0",      "o\u028A", "\u028C"};
    std::string pronunciation;
    const std::size_t syllables = 1 + row % 3;
    for (std::size_t s = 0; s < syllables; ++s) {
        pronunciation += consonants[(row + s * 3) % 10];
        // The remainder is below the syllable count, so each pronunciation gets exactly one stress
        // mark, placed between consonant and vowel.
        if (s == row % syllables)
            pronunciation += "\u02C8";
        pronunciation += vowels[(row / 3 + s) % 8];
    }
    return pronunciation + consonants[row % 7];
}

std::string generatedLexicon() {
    std::string text;
    text.reserve(kLexiconRows * 40);
    for (std::size_t row = 0; row < kLexiconRows; ++row) {
        const std::string mid = generatedPronunciation(row);
        text += generatedWord(row) + "\t" + mid;
        // The weak form keeps one byte of mid. That is a whole letter here because rows divisible
        // by 10 start with consonants[0], "k"; row 7, for one, starts with the two-byte "ɹ", which
        // the cut would split.
        if (row % 10 == 0) // some rows with final, weak and before-vowel forms
            text += "\t" + mid + "\u02D0\t" + mid.substr(0, 1) + "\u0259\t" + mid + "\u0279";
        text += "\n";
    }
    // Ordinary words, among them the number and currency words for written-out amounts. None
    // contains a "z", so none repeats a generated word. The pronunciation depends on the length
    // alone: "one", "two" and "six" share that of row 93.
    for (const char *word :
         {"one",     "two",    "three",  "four",    "five",     "six",     "seven",  "eight", "nine",
          "ten",     "twenty", "thirty", "hundred", "thousand", "dollars", "dollar", "cents", "point",
          "percent", "the",    "to",     "have",    "read",     "well",    "known"})
        text += std::string(word) + "\t" + generatedPronunciation(std::string(word).size() * 31) + "\n";
    return text;
}

// The three phrases, "read" and "NASA" also occur in the closing clauses of benchmarkText; rename
// one here without the other and the timed text no longer reaches that entry.
const char *const kAux = R"({
  "phrases": {"of course": {"mid": "əvkˈɔːɹs"}, "in front of": {"mid": "ɪnfɹˈʌntəv"},
              "by and large": {"start": "bˌaɪənlˈɑːɹdʒ", "final": "bˌaɪənlˈɑːɹdʒ", "flags": ["$atend"]}},
  "homographs": {"read": {"past": "ɹˈɛd", "verb": "ɹˈiːd"}},
  "flag_sets": {"pastf": ["have", "had"], "verbf": ["to", "will"], "nounf": ["the", "a"],
                "verbextend": ["not", "never"], "pause": ["but", "and"], "brk": ["which"],
                "allcaps": ["nasa"], "abbrev": ["usa"]},
  "letters": {"a": "ˈeɪ", "b": "bˈiː", "c": "sˈiː", "d": "dˈiː", "e": "ˈiː", "f": "ˈɛf", "g": "dʒˈiː",
              "h": "ˈeɪtʃ", "i": "ˈaɪ", "j": "dʒˈeɪ", "k": "kˈeɪ", "l": "ˈɛl", "m": "ˈɛm", "n": "ˈɛn",
              "o": "ˈoʊ", "p": "pˈiː", "q": "kjˈuː", "r": "ˈɑːɹ", "s": "ˈɛs", "t": "tˈiː", "u": "jˈuː",
              "v": "vˈiː", "w": "dˈʌbəljuː", "x": "ˈɛks", "y": "wˈaɪ", "z": "zˈiː"}
})";

// Sentences of lexicon words with the written forms the normalizer expands, repeated to `characters`.
std::string benchmarkText(std::size_t characters) {
    std::string text;
    for (std::size_t sentence = 0; text.size() < characters; ++sentence) {
        for (std::size_t w = 0; w < 12; ++w) {
            // Steps of 131 rows within a sentence and 977 between sentences spread the lookups
            // over the lexicon: sentence 1, word 2 takes row 977 + 262 = 1239.
            text += generatedWord((sentence * 977 + w * 131) % kLexiconRows);
            text += w == 5 ? ", " : " ";
        }
        // The four closings rotate by sentence number, so a text needs at least four sentences to
        // hold them all. "Blorfts" has no "z" and is not in the list of ordinary words, so it has
        // no lexicon row.
        text += sentence % 4 == 0   ? "costs $12.50 in 1984, well-known to NASA and the FBI. "
                : sentence % 4 == 1 ? "of course they have read 3.5% of it; Blorfts remain! "
                : sentence % 4 == 2 ? "\"in front of\" the 21st McDonald's\u2014iPhone users... "
                                    : "by and large. ";
    }
    // The loop stops only after reaching the length, usually partway past it; the cut makes the
    // size exact.
    return text.substr(0, characters);
}

// Counts the steps from a separator into a word, so a run such as ", " adds no empty word. Bytes
// can be compared one by one because ASCII separators never occur inside a multi-byte UTF-8
// letter.
std::size_t spokenWords(const std::string &phonemes) {
    std::size_t words = 0;
    bool inWord = false;
    for (const char c : phonemes) {
        const bool separator = c == ' ' || c == ',' || c == '.' || c == '!' || c == '?' || c == ';' || c == ':';
        words += !separator && !inWord ? 1 : 0;
        inWord = !separator;
    }
    return words;
}

struct Files {
    std::filesystem::path folder;
    Files() {
        // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/luxtts-g2p-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        testing::writeDeflatedFile(folder / "lexicon.tsv.zz", generatedLexicon());
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before a benchmark opens it.
        std::ofstream(folder / "aux.json") << kAux;
    }
    ~Files() { std::filesystem::remove_all(folder); }
};

void BM_LuxTtsG2pLoad(benchmark::State &state) {
    const Files files;
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const LuxTtsG2p g2p(files.folder / "lexicon.tsv.zz", files.folder / "aux.json");
        // The time is taken before g2p leaves scope, so freeing the lexicon is not counted.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        rows = g2p.entries().size();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["compressed_bytes"] =
        static_cast<double>(std::filesystem::file_size(files.folder / "lexicon.tsv.zz"));
}
BENCHMARK(BM_LuxTtsG2pLoad)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LuxTtsG2pPhonemize(benchmark::State &state) {
    AppLogger::setMinimumLevel(AppLogger::Level::error);
    const Files files;
    const LuxTtsG2p g2p(files.folder / "lexicon.tsv.zz", files.folder / "aux.json");
    const std::string text = benchmarkText(static_cast<std::size_t>(gCharacters));
    std::string phonemes = g2p.phonemize(text); // compiles the normalizer's patterns
    // Overwritten in each iteration: the counters below describe the last of the five runs, while
    // the benchmark's own time column averages them.
    double wall = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        phonemes = g2p.phonemize(text);
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(wall);
    }
    // Uses the words actually produced, after numbers and money are expanded, not those written in
    // the text. 1,500 words make 1,500 / 2.5 = 600 s.
    const double speechSeconds = static_cast<double>(spokenWords(phonemes)) / kWordsPerSecond;
    // Still in seconds; the counter multiplies by 1000 again for milliseconds. 0.02 s for 10,000
    // characters gives 0.002 s, reported as 2.
    const double per1000 = wall * 1000.0 / static_cast<double>(text.size());
    state.counters["characters"] = static_cast<double>(text.size());
    state.counters["ms_per_1000_characters"] = per1000 * 1000.0;
    state.counters["speech_s_per_1000_characters"] = speechSeconds * 1000.0 / static_cast<double>(text.size());
    // A fraction, not a percentage: the goal of under 1 % means below 0.01.
    state.counters["share_of_speech"] = wall / speechSeconds;
}
BENCHMARK(BM_LuxTtsG2pPhonemize)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    return sonvale::bench::runBenchmarks(argc, argv, "--characters=", [](double value) { gCharacters = value; });
}

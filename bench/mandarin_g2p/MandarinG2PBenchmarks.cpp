// The Mandarin converter without the polyphone model, over a generated dictionary of 100,000 phrases
// (two to four characters) and 6,000 single characters (a fifth of them polyphones), on one thread:
// sentences of dictionary phrases, single characters and punctuation, about 500 characters a call;
// reported as characters of text per second (the goal is at least 200,000 on one core).
//
//     taskset -c 2 bench_mandarin_g2p

#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "platform/text/Unicode.hpp"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace sonvale;

constexpr std::size_t kPhraseCount = 100000;
constexpr char32_t kFirstHan = 0x4E00;
// Offsets 0 to 5999 cover U+4E00 to U+656F, which lies wholly within the CJK Unified Ideographs
// block.
constexpr char32_t kHanCount = 6000;
constexpr std::size_t kCallCharacters = 500;

const std::vector<std::string> &syllables() {
    static const std::vector<std::string> list{"mā",   "má",    "mǎ",    "mà",  "shì", "zhōng", "guó",   "rén",
                                               "hǎo",  "xué",   "shēng", "lǎo", "shī", "péng",  "yǒu",   "tiān",
                                               "qì",   "dà",    "xiǎo",  "kāi", "xīn", "cháng", "zhǎng", "xíng",
                                               "háng", "chóng", "zhòng", "nǐ",  "wǒ",  "tā",    "de",    "le"};
    return list;
}

std::string han(char32_t offset) {
    return platform::text::utf8FromScalar(kFirstHan + offset);
}

// The phrases are kept a second time as a list because sentences picks them by random index, which
// the dictionary's map does not offer.
struct Corpus {
    std::vector<std::string> phrases;
    MandarinPinyinDict dict;
};

// The seed is fixed and draws are reduced with %, not with a library distribution, so the corpus
// is the same on every run and standard library. Adding or reordering a draw changes everything
// after it.
Corpus makeCorpus() {
    std::mt19937 random(17);
    const auto &pinyin = syllables();
    MandarinPinyinDict::Singles singles;
    for (char32_t offset = 0; offset < kHanCount; ++offset) {
        std::vector<std::string> readings{pinyin[random() % pinyin.size()]};
        // Offsets 0, 5, … 5995 get a second reading: 1,200 characters.
        if (offset % 5 == 0)
            readings.push_back(pinyin[random() % pinyin.size()]);
        singles.emplace(static_cast<std::uint32_t>(kFirstHan + offset), std::move(readings));
    }
    Corpus corpus;
    MandarinPinyinDict::Phrases phrases;
    // Counts distinct phrases, so repeated draws only cost another turn. Two-character words alone
    // allow 36 million combinations, so the loop ends quickly.
    while (phrases.size() < kPhraseCount) {
        const std::size_t length = 2 + random() % 3;
        std::string word;
        std::vector<std::string> readings;
        for (std::size_t index = 0; index < length; ++index) {
            word += han(static_cast<char32_t>(random() % kHanCount));
            readings.push_back(pinyin[random() % pinyin.size()]);
        }
        // The word is copied into the map and stays usable for the list; the list grows only on a
        // real insertion, which keeps both at the same phrases.
        if (phrases.emplace(word, std::move(readings)).second)
            corpus.phrases.push_back(word);
    }
    corpus.dict = MandarinPinyinDict(std::move(phrases), std::move(singles));
    return corpus;
}

// Calls of about 500 characters: phrases and single characters, with a comma or a full stop now and then.
std::vector<std::string> sentences(const Corpus &corpus, std::size_t calls, std::int64_t &characters) {
    std::mt19937 random(5);
    std::vector<std::string> texts;
    for (std::size_t call = 0; call < calls; ++call) {
        std::string text;
        std::size_t count = 0;
        // Checked between pieces, so a call can run over: 499 characters plus a four-character
        // phrase and a punctuation mark make 504.
        while (count < kCallCharacters) {
            // One piece in three is a single character, but phrases average about three, so
            // roughly six of seven Han characters come from phrases.
            if (random() % 3 == 0) {
                text += han(static_cast<char32_t>(random() % kHanCount));
                ++count;
            } else {
                const std::string &phrase = corpus.phrases[random() % corpus.phrases.size()];
                text += phrase;
                // Counts characters, not bytes: each of these takes three bytes in UTF-8, and
                // phrase.size() would triple the reported rate.
                count += platform::text::characterViews(phrase).size();
            }
            if (random() % 8 == 0) {
                text += random() % 2 ? "，" : "。";
                ++count;
            }
        }
        // Adds to the caller's total, which must therefore start at zero.
        characters += static_cast<std::int64_t>(count);
        texts.push_back(std::move(text));
    }
    return texts;
}

void BM_MandarinWithoutPolyphoneModel(benchmark::State &state) {
    // Static because the framework may call this function several times while it settles on an
    // iteration count; the dictionary is built only once.
    static const Corpus corpus = makeCorpus();
    const MandarinG2P converter(corpus.dict, nullptr, nullptr);
    std::int64_t perPass = 0;
    // 200 calls of 500 to 504 characters, so one pass handles 100,000 to 100,800.
    const auto texts = sentences(corpus, 200, perPass);
    std::int64_t characters = 0;
    for (auto _ : state) {
        for (const std::string &text : texts)
            benchmark::DoNotOptimize(converter.phonemize(text));
        characters += perPass;
    }
    state.counters["chars_per_second"] =
        benchmark::Counter(static_cast<double>(characters), benchmark::Counter::kIsRate);
}
// At the goal of 200,000 characters per second a pass takes about half a second, so two seconds
// cover about four passes.
BENCHMARK(BM_MandarinWithoutPolyphoneModel)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

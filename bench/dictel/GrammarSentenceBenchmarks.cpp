// Written-to-spoken normalization of one sentence of about 100 characters through the bundled grammars
// (classifier, verbalizer and, where the language has one, the post-processor), with the grammars
// already loaded, in English, Spanish, Hindi, German, French, Mandarin and Japanese. Its goal is at
// most 0.1% of the spoken sentence's speaking time; the "share_of_speaking_time_percent" counter is that
// fraction in percent. Speaking time is 150 words a minute, or for the languages written without blanks
// the spoken characters at an unhurried reading pace: 250 a minute for Mandarin (one syllable each),
// 350 for Japanese (kana and kanji mixed). The cold load and resident size of the grammars are
// `BM_ColdLoad/0` (German), `/1` (English), `/2` (Spanish), `/3` (French), `/4` (Hindi), `/5`
// (Japanese) and `/6` (Mandarin).
//   bench_dictel --benchmark_filter=GrammarSentence
#include "dictel/dictel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <sstream>
#include <string>

namespace {

// How fast the spoken sentence is read: so many words, or for text without blanks so many characters,
// a minute.
struct Pace {
    double per_minute;
    bool counts_characters;
};
constexpr Pace kWordsPace{150.0, false};

// Dates, times and amounts among words.
const char *const english_sentence =
    "On March 3, 2024 at 5:30 pm I paid $12.99 for 3 tickets; the 2nd row cost $1,250 on 12/25/2024 at 9 am.";
// Numbers of every Hindi class, in both digit sets, among words and dandas.
const char *const hindi_sentence =
    "\u0906\u091c \u0938\u0941\u092c\u0939 \u092e\u0947\u0930\u0947 \u092a\u093e\u0938 3 \u0938\u0947\u092c, "
    "\u0967,\u0968\u096b,\u0966\u0966\u0966 "
    "\u0930\u0941\u092a\u092f\u0947 \u0914\u0930 2 1/2 \u0915\u093f\u0932\u094b \u091a\u093e\u0935\u0932 "
    "\u0939\u0948\u0902; \u0935\u0939 21\u0935\u0940\u0902 \u092c\u093e\u0930 3.5 \u0918\u0902\u091f\u0947 "
    "\u092e\u0947\u0902 1\u0932\u093e \u0906\u092f\u093e \u0964";

// A date, a time, money, a measure and numbers agreeing with nouns among words.
const char *const spanish_sentence =
    "El 21 de marzo a las 14:30 vinieron 21 personas; pagamos 2,50 € por 1 kg, el 2.º día 3/4 de 1.000.000.";

// A date, a time, money, a measure, cardinals and a fraction among words.
const char *const german_sentence =
    "Am 3. Mai 2024 um 14:30 Uhr kamen 21.000 Gäste bei 21 °C; 2 1/2 Liter kosten 3,50 €, rund 1.250 mehr.";
// A date, cardinals, a decimal and a fraction among words.
const char *const french_sentence =
    "Le 1er mai 2024, 21 000 personnes ont payé 3,50 euros ; les 3/4 sont venues 2 fois, soit 1 250 de plus.";

// Dates, times, money, measures, cardinals, decimals, a fraction, a percentage and an ordinal among
// words and punctuation.
const char *const mandarin_sentence =
    "2024年3月5日下午2:30，第3季度公司卖出了12,345台电脑，比去年增长了3.5%，其中2个城市占了3/4，"
    "平均价格是¥4,999.50，每台重2.5kg，库存还有-20台，数据来自MP3版报告，会议定在2024/3/8，共有1,200人参加。";
// Dates with an era, times, cardinals, decimals, a fraction, a percentage and an ordinal.
const char *const japanese_sentence =
    "令和6年3月5日午後2時30分、第3四半期に会社は12,345台のパソコンを売り、前年より3.5%増えた。そのうち3/4は"
    "2つの都市で、平均価格は4999円、在庫は-20台だった。3番目の報告は2024/3/8 14:00で、参加者は1,200人です。";

std::size_t word_count(const std::string &text) {
    std::istringstream words(text);
    std::size_t count = 0;
    for (std::string word; words >> word;)
        ++count;
    return count;
}

// Characters, not bytes, of UTF-8 text.
std::size_t character_count(const std::string &text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

std::string normalize(const char *text, const char *language) {
    char *spoken = nemo_tn_fst(text, language);
    std::string out = spoken ? spoken : "";
    nemo_free_string(spoken);
    return out;
}

void measure_sentence(benchmark::State &state, const char *sentence, const char *language,
                      const Pace &pace = kWordsPace) {
    const std::string spoken = normalize(sentence, language); // loads the grammars
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(normalize(sentence, language));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const std::size_t spoken_units = pace.counts_characters ? character_count(spoken) : word_count(spoken);
    const double speaking_seconds = static_cast<double>(spoken_units) * 60.0 / pace.per_minute;
    const double seconds_per_sentence = elapsed.count() / static_cast<double>(state.iterations());
    state.counters["characters"] = static_cast<double>(character_count(sentence));
    state.counters[pace.counts_characters ? "spoken_characters" : "spoken_words"] = static_cast<double>(spoken_units);
    state.counters["share_of_speaking_time_percent"] = 100.0 * seconds_per_sentence / speaking_seconds;
}

void BM_GrammarSentenceEnglish(benchmark::State &state) {
    measure_sentence(state, english_sentence, "en");
}
BENCHMARK(BM_GrammarSentenceEnglish)->Unit(benchmark::kMicrosecond);

void BM_GrammarSentenceSpanish(benchmark::State &state) {
    measure_sentence(state, spanish_sentence, "es");
}
BENCHMARK(BM_GrammarSentenceSpanish)->Unit(benchmark::kMicrosecond);

void BM_GrammarSentenceHindi(benchmark::State &state) {
    measure_sentence(state, hindi_sentence, "hi");
}
BENCHMARK(BM_GrammarSentenceHindi)->Unit(benchmark::kMicrosecond);

void BM_GrammarSentenceGerman(benchmark::State &state) {
    measure_sentence(state, german_sentence, "de");
}
BENCHMARK(BM_GrammarSentenceGerman)->Unit(benchmark::kMicrosecond);

void BM_GrammarSentenceFrench(benchmark::State &state) {
    measure_sentence(state, french_sentence, "fr");
}
BENCHMARK(BM_GrammarSentenceFrench)->Unit(benchmark::kMicrosecond);

void BM_GrammarSentenceMandarin(benchmark::State &state) {
    measure_sentence(state, mandarin_sentence, "zh", {250.0, true});
}
BENCHMARK(BM_GrammarSentenceMandarin)->Unit(benchmark::kMicrosecond);

void BM_GrammarSentenceJapanese(benchmark::State &state) {
    measure_sentence(state, japanese_sentence, "ja", {350.0, true});
}
BENCHMARK(BM_GrammarSentenceJapanese)->Unit(benchmark::kMicrosecond);

} // namespace

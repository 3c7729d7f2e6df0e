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
//
// All seven languages in one table, one row each: the cold load of the language's grammars (inflate
// and parse of its members, as its first call pays) in milliseconds and as a multiple of the bare
// inflate of the same members (goal at most 4), their resident heap in megabytes and as a multiple of
// their decompressed size (goal at most 3), and the warm sentence above (goal at most 0.1% of its
// speaking time):
//   bench_dictel --benchmark_filter=GrammarLanguages
#include "BareInflate.hpp"
#include "dictel/dictel.h"
#include "fst/GrammarId.hpp"
#include "fst/Grammars.hpp"
#include "fst/LoadGz.hpp"
#include "fst/Transducer.hpp"
#include "fst/driver/Normalize.hpp"
#include "support/AlternatingRounds.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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
// Every Hindi class, numbers in both digit sets, among words and dandas.
const char *const hindi_sentence =
    "आज 5 मार्च 2024 को सुबह 7:30 बजे मैंने ₹1,250.50 में 3 kg चावल और 2 1/2 लीटर दूध लिया; २१वीं बार "
    "+91 98765 43210 पर फ़ोन किया, info@example.in देखा।";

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

// The seconds it takes to speak `spoken` at `pace`.
double speaking_seconds(const std::string &spoken, const Pace &pace) {
    const std::size_t spoken_units = pace.counts_characters ? character_count(spoken) : word_count(spoken);
    return static_cast<double>(spoken_units) * 60.0 / pace.per_minute;
}

void measure_sentence(benchmark::State &state, const char *sentence, const char *language,
                      const Pace &pace = kWordsPace) {
    const std::string spoken = normalize(sentence, language); // loads the grammars
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(normalize(sentence, language));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double seconds_per_sentence = elapsed.count() / static_cast<double>(state.iterations());
    state.counters["characters"] = static_cast<double>(character_count(sentence));
    state.counters[pace.counts_characters ? "spoken_characters" : "spoken_words"] =
        static_cast<double>(pace.counts_characters ? character_count(spoken) : word_count(spoken));
    state.counters["share_of_speaking_time_percent"] = 100.0 * seconds_per_sentence / speaking_seconds(spoken, pace);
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

using dictel::fst::GrammarId;

struct LanguageRow {
    const char *code;
    const char *sentence;
    Pace pace;
    std::vector<GrammarId> grammars;
};

const std::array<LanguageRow, 7> &language_rows() {
    static const std::array<LanguageRow, 7> rows = {{
        {"de", german_sentence, kWordsPace, {GrammarId::de_classify, GrammarId::de_verbalize}},
        {"en", english_sentence, kWordsPace, {GrammarId::en_classify, GrammarId::en_verbalize, GrammarId::en_post}},
        {"es", spanish_sentence, kWordsPace, {GrammarId::es_classify, GrammarId::es_verbalize}},
        {"fr", french_sentence, kWordsPace, {GrammarId::fr_classify, GrammarId::fr_verbalize}},
        {"hi", hindi_sentence, kWordsPace, {GrammarId::hi_classify, GrammarId::hi_verbalize, GrammarId::hi_post}},
        {"ja", japanese_sentence, {350.0, true}, {GrammarId::ja_classify, GrammarId::ja_verbalize}},
        {"zh", mandarin_sentence, {250.0, true}, {GrammarId::zh_classify, GrammarId::zh_verbalize}},
    }};
    return rows;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One row per language: each iteration loads the language's grammars cold from their members, one
// after the other (what the first call pays), measuring each one's heap; then the warm sentence runs a
// fixed count of times through the grammars loaded last.
void BM_GrammarLanguages(benchmark::State &state) {
    const LanguageRow &row = language_rows()[static_cast<std::size_t>(state.range(0))];
    double load_seconds = 0, resident_bytes = 0, decompressed_bytes = 0;
    std::vector<std::unique_ptr<dictel::fst::Transducer>> loaded(row.grammars.size());
    // Each iteration is one round: every grammar inflated alone, then loaded, one after the other.
    sonvale::bench::AlternatingRounds rounds;
    for (auto _ : state) {
        double inflate_seconds = 0, round_load_seconds = 0;
        for (std::size_t i = 0; i < row.grammars.size(); ++i) {
            const auto member = dictel::fst::embedded_member(row.grammars[i]);
            auto start = std::chrono::steady_clock::now();
            decompressed_bytes += static_cast<double>(dictel::bench::inflated_size(member));
            inflate_seconds += seconds_since(start);
            loaded[i].reset();
            const auto heap_before = dictel::bench::heap_in_use();
            start = std::chrono::steady_clock::now();
            loaded[i] = dictel::fst::load_gz(member);
            round_load_seconds += seconds_since(start);
            resident_bytes += static_cast<double>(dictel::bench::heap_in_use() - heap_before);
        }
        load_seconds += round_load_seconds;
        rounds.add({round_load_seconds, 0.0}, {inflate_seconds, 0.0});
    }
    // The warm sentence through the grammars just loaded, the way the language's normalizer runs it;
    // they are freed with the row, so no row loads under another language's heap.
    const dictel::fst::Transducer *post = loaded.size() == 3 ? loaded[2].get() : nullptr;
    const std::string joiner = row.pace.counts_characters ? "" : " ";
    const auto speak = [&] {
        return dictel::fst::driver::normalize(*loaded[0], *loaded[1], post, row.sentence, joiner);
    };
    const std::string spoken = speak();
    if (spoken != normalize(row.sentence, row.code))
        state.SkipWithError("the loaded grammars speak otherwise than the normalizer");
    constexpr int kWarmSentences = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kWarmSentences; ++i)
        benchmark::DoNotOptimize(speak());
    const double sentence_seconds = seconds_since(start) / kWarmSentences;
    const double iterations = static_cast<double>(state.iterations());
    state.SetLabel(row.code);
    state.counters["cold_load_ms"] = 1e3 * load_seconds / iterations;
    sonvale::bench::AlternatingRounds::report(state, "load_over_inflate", rounds.timeRatio());
    state.counters["resident_MB"] = resident_bytes / iterations / 1e6;
    state.counters["resident_over_decompressed"] = resident_bytes / decompressed_bytes;
    state.counters["warm_sentence_us"] = 1e6 * sentence_seconds;
    state.counters["share_of_speaking_time_percent"] = 100.0 * sentence_seconds / speaking_seconds(spoken, row.pace);
}
BENCHMARK(BM_GrammarLanguages)->DenseRange(0, 6)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

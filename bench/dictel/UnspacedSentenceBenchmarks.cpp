// Written-to-spoken normalization of one Mandarin and one Japanese sentence of about 100 characters
// through the bundled grammars, with the grammars already loaded. As for English, the goal is at most
// 0.1% of the spoken sentence's speaking time; the "share_of_speaking_time_percent" counter is that
// fraction in percent. Speaking time counts the spoken sentence's characters at an unhurried reading
// pace: 250 a minute for Mandarin (one syllable each), 350 for Japanese (kana and kanji mixed). Cold
// loads are `BM_ColdLoad/5` (Japanese) and `BM_ColdLoad/6` (Mandarin).
//   bench_dictel --benchmark_filter=GrammarSentence
#include "dictel/dictel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

// Cardinals, decimals, a fraction, a percentage and an ordinal among words and punctuation.
const char *const mandarin =
    "第3季度公司卖出了12,345台电脑，比去年增长了3.5%，其中2个城市占了3/4，平均价格是4999元，"
    "库存还有-20台，数据来自MP3版报告，第2次会议定在0.5天后召开，共有1,200人参加。";
const char *const japanese =
    "第3四半期に会社は12,345台のパソコンを売り、前年より3.5%増えた。そのうち3/4は2つの都市で、"
    "平均価格は4999円、在庫は-20台だった。3番目の報告はMP3版で、参加者は1,200人です。";

std::size_t characters(const std::string &text) {
    std::size_t count = 0;
    for (unsigned char byte : text)
        count += (byte & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

std::string normalize(const char *text, const char *language) {
    char *spoken = nemo_tn_fst(text, language);
    std::string out = spoken ? spoken : "";
    nemo_free_string(spoken);
    return out;
}

void sentence_share(benchmark::State &state, const char *text, const char *language, double characters_per_minute) {
    const std::string spoken = normalize(text, language); // loads the grammars
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(normalize(text, language));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double speaking_seconds = static_cast<double>(characters(spoken)) * 60.0 / characters_per_minute;
    const double seconds_per_sentence = elapsed.count() / static_cast<double>(state.iterations());
    state.counters["characters"] = static_cast<double>(characters(text));
    state.counters["spoken_characters"] = static_cast<double>(characters(spoken));
    state.counters["share_of_speaking_time_percent"] = 100.0 * seconds_per_sentence / speaking_seconds;
}

void BM_GrammarSentenceMandarin(benchmark::State &state) {
    sentence_share(state, mandarin, "zh", 250.0);
}
BENCHMARK(BM_GrammarSentenceMandarin)->Unit(benchmark::kMicrosecond);

void BM_GrammarSentenceJapanese(benchmark::State &state) {
    sentence_share(state, japanese, "ja", 350.0);
}
BENCHMARK(BM_GrammarSentenceJapanese)->Unit(benchmark::kMicrosecond);

} // namespace

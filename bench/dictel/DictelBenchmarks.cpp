// Cold load of each language's bundled grammars (inflate, parse, property pass) as a multiple of the
// bare inflate time of the same members, and the decoded grammars' heap bytes as a multiple of their
// decompressed size; the last line does the same for a generated grammar of a million arcs, the
// size of the larger bundled ones:
//   bench_dictel --benchmark_filter=ColdLoad
//
// Grammar application cost against grammar size. The composition is expanded only from the start,
// so a text should cost the same on a grammar of 10 k arcs and on one of 1 M arcs whose extra arcs
// cannot be reached: compare the two "ApplyOnGrammar" lines (same reachable part, 100-byte text).
//   bench_dictel --benchmark_filter=Apply
#include "BareInflate.hpp"
#include "GzipMember.hpp"
#include "TransducerBinary.hpp"
#include "fst/Engine.hpp"
#include "fst/LoadGz.hpp"
#include "fst/Transducer.hpp"
#include "support/AlternatingRounds.hpp"

#include "fst/GrammarId.hpp"
#include "fst/Grammars.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include <memory>
#include <span>
#include <string>

namespace {

using dictel::grammar_writer::TransducerBinary;

constexpr int ring_states = 40; // 40 states × 255 arcs: the reachable part, about 10 k arcs
constexpr int arcs_per_state = 255;

// A ring of states reading and writing any byte, each state final; then states that nothing leads to,
// with as many arcs again, until the grammar holds `total_arcs`.
TransducerBinary grammar_with_arcs(long total_arcs) {
    TransducerBinary g;
    const auto add_block = [&](int first, int count, bool final) {
        for (int i = 0; i < count; ++i)
            g.add_state(final ? 0.0f : TransducerBinary::State{}.final_weight);
        for (int i = 0; i < count; ++i)
            for (int byte = 1; byte <= arcs_per_state; ++byte)
                g.add_arc(first + i, {byte, byte, 0.001f * static_cast<float>(byte % 7), first + (i + 1) % count});
    };
    add_block(0, ring_states, true);
    const long unreachable_states = total_arcs / arcs_per_state - ring_states;
    if (unreachable_states > 0)
        add_block(ring_states, static_cast<int>(unreachable_states), true);
    return g;
}

std::unique_ptr<dictel::fst::Transducer> load(const TransducerBinary &g) {
    const std::string member = dictel::grammar_writer::gzip_member(g.bytes(), "bench.fst", 1);
    return dictel::fst::load_gz(std::span(reinterpret_cast<const unsigned char *>(member.data()), member.size()));
}

void BM_ApplyOnGrammar(benchmark::State &state) {
    const auto grammar = load(grammar_with_arcs(state.range(0)));
    std::string text;
    while (text.size() < 100)
        text += "It costs $3.50, ok? ";
    text.resize(100);
    for (auto _ : state)
        benchmark::DoNotOptimize(dictel::fst::engine::apply(*grammar, text));
    state.counters["arcs"] = static_cast<double>(grammar->num_arcs());
}
BENCHMARK(BM_ApplyOnGrammar)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

void BM_DecodeGrammar(benchmark::State &state) {
    const std::string member =
        dictel::grammar_writer::gzip_member(grammar_with_arcs(state.range(0)).bytes(), "bench.fst", 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            dictel::fst::load_gz(std::span(reinterpret_cast<const unsigned char *>(member.data()), member.size())));
}
BENCHMARK(BM_DecodeGrammar)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

using dictel::fst::GrammarId;

struct Language {
    const char *code;
    std::vector<GrammarId> grammars;
};

const std::vector<Language> &languages() {
    static const std::vector<Language> all = {
        {"de", {GrammarId::de_classify, GrammarId::de_verbalize}},
        {"en", {GrammarId::en_classify, GrammarId::en_verbalize, GrammarId::en_post}},
        {"es", {GrammarId::es_classify, GrammarId::es_verbalize}},
        {"fr", {GrammarId::fr_classify, GrammarId::fr_verbalize}},
        {"hi", {GrammarId::hi_classify, GrammarId::hi_verbalize, GrammarId::hi_post}},
        {"ja", {GrammarId::ja_classify, GrammarId::ja_verbalize}},
        {"zh", {GrammarId::zh_classify, GrammarId::zh_verbalize}},
    };
    return all;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> generated_member() {
    return {dictel::grammar_writer::gzip_member(grammar_with_arcs(1'000'000).bytes(), "bench.fst", 1)};
}

std::vector<std::span<const unsigned char>> members_of(int language, const std::vector<std::string> &generated) {
    std::vector<std::span<const unsigned char>> members;
    if (language == static_cast<int>(languages().size())) {
        for (const auto &member : generated)
            members.emplace_back(reinterpret_cast<const unsigned char *>(member.data()), member.size());
        return members;
    }
    for (GrammarId id : languages()[static_cast<std::size_t>(language)].grammars)
        members.push_back(dictel::fst::embedded_member(id));
    return members;
}

void BM_ColdLoad(benchmark::State &state) {
    const int language = static_cast<int>(state.range(0));
    const std::vector<std::string> generated =
        language == static_cast<int>(languages().size()) ? generated_member() : std::vector<std::string>{};
    const auto members = members_of(language, generated);
    double decompressed = 0, resident = 0;
    // Each iteration is one round: every member inflated alone, then loaded, one after the other.
    sonvale::bench::AlternatingRounds rounds;
    for (auto _ : state) {
        double inflate_seconds = 0, load_seconds = 0;
        for (const auto &member : members) {
            auto start = std::chrono::steady_clock::now();
            const std::size_t size = dictel::bench::inflated_size(member);
            inflate_seconds += seconds_since(start);
            const auto heap_before = dictel::bench::heap_in_use();
            start = std::chrono::steady_clock::now();
            auto grammar = dictel::fst::load_gz(member);
            load_seconds += seconds_since(start);
            resident += static_cast<double>(dictel::bench::heap_in_use() - heap_before);
            decompressed += static_cast<double>(size);
            benchmark::DoNotOptimize(grammar);
        }
        rounds.add({load_seconds, 0.0}, {inflate_seconds, 0.0});
    }
    state.SetLabel(language == static_cast<int>(languages().size())
                       ? "generated, 1 M arcs"
                       : languages()[static_cast<std::size_t>(language)].code);
    sonvale::bench::AlternatingRounds::report(state, "load_over_inflate", rounds.timeRatio());
    state.counters["resident_over_decompressed"] = resident / decompressed;
    state.counters["decompressed_bytes"] = decompressed / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ColdLoad)->DenseRange(0, 7)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

// Grammar application cost against grammar size. The composition is expanded only from the start,
// so a text should cost the same on a grammar of 10 k arcs and on one of 1 M arcs whose extra arcs
// cannot be reached: compare the two "ApplyOnGrammar" lines (same reachable part, 100-byte text).
//   bench_dictel --benchmark_filter=Apply
#include "GzipMember.hpp"
#include "TransducerBinary.hpp"
#include "fst/Engine.hpp"
#include "fst/LoadGz.hpp"
#include "fst/Transducer.hpp"

#include <benchmark/benchmark.h>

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

} // namespace

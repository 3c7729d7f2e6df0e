#include "fst/Engine.hpp"
#include "GrammarFixtures.hpp"
#include "GzipMember.hpp"
#include "fst/LoadGz.hpp"
#include "fst/Transducer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace dictel::test {
namespace {

constexpr float not_final = TransducerBinary::State{}.final_weight;

// Reads "a", then either writes "x" at cost 1, or writes "y" at cost 2 and "z" at cost -5.
TransducerBinary negative_weight_wins() {
    TransducerBinary g;
    g.add_state();
    g.add_state(0.0f);
    g.add_state();
    g.add_state(0.0f);
    g.add_arc(0, {'a', 'x', 1.0f, 1});
    g.add_arc(0, {'a', 'y', 2.0f, 2});
    g.add_arc(2, {0, 'z', -5.0f, 3});
    return g;
}

// Copies bytes, with "<" inserted before and ">" after by chains of epsilon-input arcs.
TransducerBinary bracketing_copy() {
    TransducerBinary g;
    const auto start = g.add_state();
    const auto open = g.add_state();
    const auto body = g.add_state();
    const auto close = g.add_state(0.0f);
    g.add_arc(start, {0, 0, 0.0f, open}); // an epsilon arc on both sides, removed on the way
    g.add_arc(open, {0, '<', 0.0f, body});
    for (int byte = 1; byte <= 255; ++byte)
        g.add_arc(body, {byte, byte, 0.0f, body});
    g.add_arc(body, {0, '>', 0.0f, close});
    return g;
}

// The empty text, with and without something written for it.
TransducerBinary empty_text_writes(std::string_view output) {
    TransducerBinary g;
    auto state = g.add_state();
    for (unsigned char byte : output) {
        const auto next = g.add_state();
        g.add_arc(state, {0, byte, 0.0f, next});
        state = next;
    }
    g.states[static_cast<std::size_t>(state)].final_weight = 0.0f;
    return g;
}

// Writes, after "x", an epsilon-input loop that composition keeps: no cheapest path can be read back.
TransducerBinary cycle_on_accepting_path() {
    TransducerBinary g;
    g.add_state();
    g.add_state(0.0f);
    g.add_arc(0, {'a', 'x', 0.0f, 1});
    g.add_arc(1, {0, 'z', 0.0f, 1});
    return g;
}

// After "a", writes "x" and ends, or more cheaply writes "y" and enters a loop of single arcs that
// read nothing and never end.
TransducerBinary chain_that_loops() {
    TransducerBinary g;
    g.add_state();
    g.add_state(0.0f);
    g.add_state();
    g.add_state();
    g.add_arc(0, {'a', 'x', 1.0f, 1});
    g.add_arc(0, {'a', 'y', 0.0f, 2});
    g.add_arc(2, {0, 'z', 0.0f, 3});
    g.add_arc(3, {0, 'w', 0.0f, 2});
    return g;
}

// A state whose final weight is +infinity is not final.
TransducerBinary infinite_final_weight() {
    TransducerBinary g;
    g.add_state();
    g.add_state(not_final);
    g.add_arc(0, {'a', 'x', 0.0f, 1});
    return g;
}

TEST(GrammarApplication, FindsTheCheapestPathAndReadsItsOutput) {
    struct Case {
        const char *name;
        std::function<TransducerBinary()> grammar;
        std::string text;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"negative weights", negative_weight_wins, "a", "yz"},
        {"epsilon chains", bracketing_copy, "ab c", "<ab c>"},
        {"multi-byte text copied", bracketing_copy, "é中", "<é中>"},
        {"empty text with output", [] { return empty_text_writes("o"); }, "", "o"},
        {"empty text without output", [] { return empty_text_writes(""); }, "", std::nullopt},
        {"all-epsilon output",
         [] {
             return string_map({{"abc", ""}});
         },
         "abc", std::nullopt},
        {"rejected text",
         [] {
             return string_map({{"abc", "x"}});
         },
         "abd", std::nullopt},
        {"rejected prefix",
         [] {
             return string_map({{"abc", "x"}});
         },
         "ab", std::nullopt},
        {"output ends inside a character",
         [] {
             return string_map({{"a", "x\xC3"}});
         },
         "a", "x\xEF\xBF\xBD"},
        {"invalid output byte",
         [] {
             return string_map({{"a", "\xFF"
                                      "b"}});
         },
         "a",
         "\xEF\xBF\xBD"
         "b"},
        {"cycle in the composition", cycle_on_accepting_path, "a", std::nullopt},
        {"chain of epsilon arcs that loops", chain_that_loops, "a", "x"},
        {"infinite final weight", infinite_final_weight, "a", std::nullopt},
        {"accepts nothing", TransducerBinary::accept_nothing, "a", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto grammar = loaded(c.grammar());
        EXPECT_EQ(fst::engine::apply(*grammar, c.text), c.want) << c.name;
    }
}

// A small random grammar over two bytes: epsilon arcs on either side, cycles, chains of single
// epsilon arcs, states reached along several paths and many equally cheap paths, so that only the
// same numbering of the composed states and the same arc order give the same winner.
TransducerBinary random_grammar(std::mt19937 &random, std::string_view bytes) {
    TransducerBinary g;
    const int states = std::uniform_int_distribution<int>(1, 7)(random);
    const std::int32_t inputs[] = {0, static_cast<unsigned char>(bytes[0]), static_cast<unsigned char>(bytes[1])};
    const std::int32_t outputs[] = {0, 'x', 'y', 'z'};
    // No negative weights: a negative cycle of epsilon arcs sends epsilon removal into a long descent.
    const float weights[] = {0.0f, 0.0f, 1.0f, 0.5f, 2.0f};
    for (int s = 0; s < states; ++s)
        g.add_state(random() % 3 == 0 ? static_cast<float>(random() % 2) : not_final);
    for (int s = 0; s < states; ++s) {
        std::vector<Arc> arcs(std::uniform_int_distribution<std::size_t>(0, 5)(random));
        for (Arc &arc : arcs)
            arc = {inputs[random() % 3], outputs[random() % 4], weights[random() % 5],
                   static_cast<std::int32_t>(random() % static_cast<unsigned>(states))};
        std::stable_sort(arcs.begin(), arcs.end(), [](const Arc &x, const Arc &y) { return x.input < y.input; });
        for (const Arc &arc : arcs)
            g.add_arc(s, arc);
    }
    return g;
}

TEST(GrammarApplication, DirectCompositionAgreesWithTheLibrarys) {
    // Two letters; a digit with a letter: composition counts the digits a state still needs; and a
    // digit with a blank: it looks past the blank that ends a run of digits.
    for (const std::string_view bytes : {"ab", "1b", "1 "}) {
        std::mt19937 random(110);
        int answered = 0;
        for (int round = 0; round < 1500; ++round) {
            const auto grammar = loaded(random_grammar(random, bytes));
            for (int t = 0; t < 4; ++t) {
                std::string text(std::uniform_int_distribution<std::size_t>(0, 6)(random), bytes[0]);
                for (char &c : text)
                    c = bytes[random() % 2];
                const auto direct = fst::engine::apply(*grammar, text);
                ASSERT_EQ(direct, fst::engine::apply_by_library_composition(*grammar, text))
                    << "round " << round << ", text \"" << text << "\"";
                answered += direct.has_value();
            }
        }
        EXPECT_GT(answered, 500) << bytes; // most cases must reach a path search, not only fail early
    }
}

TEST(GrammarApplication, PropertyWordOfTheHeaderIsNotTrusted) {
    // Claims: no epsilons of any kind, sorted both ways, acyclic, a plain string. All wrong.
    TransducerBinary g = bracketing_copy();
    g.properties = 0x3 | 0x0000000000800000ULL | 0x0000000002000000ULL | 0x0000000008000000ULL | 0x0000000010000000ULL |
                   0x0000000040000000ULL | 0x0000000800000000ULL | 0x0000100000000000ULL;
    EXPECT_EQ(fst::engine::apply(*loaded(g), "ab"), "<ab>");
}

// The path search on transducers numbered by hand, as composition would hand them over.
TEST(CheapestPath, BreaksTiesByStateNumberAndArcOrder) {
    // Equal totals in final states 1 and 2: the lower number wins, whatever the arc order.
    const auto two_ends = [](bool q_first) {
        TransducerBinary g;
        g.add_state();
        g.add_state(0.0f);
        g.add_state(0.0f);
        const Arc to_p{'a', 'p', 0.5f, 1}, to_q{'a', 'q', 0.5f, 2};
        g.states[0].arcs = q_first ? std::vector<Arc>{to_q, to_p} : std::vector<Arc>{to_p, to_q};
        return g;
    };
    // Two equal paths into state 3: the depth-first order explores the last arc first, so the
    // first arc's target comes first in the processing order and its predecessor stays.
    const auto diamond = [](bool x_first) {
        TransducerBinary g;
        for (int i = 0; i < 3; ++i)
            g.add_state();
        g.add_state(0.0f);
        const Arc to_x{'a', 'x', 0.0f, 1}, to_y{'a', 'y', 0.0f, 2};
        g.states[0].arcs = x_first ? std::vector<Arc>{to_x, to_y} : std::vector<Arc>{to_y, to_x};
        g.add_arc(1, {'b', 0, 0.0f, 3});
        g.add_arc(2, {'b', 0, 0.0f, 3});
        return g;
    };
    // A cheaper end of a higher number beats a dearer lower one; a final weight counts.
    TransducerBinary final_weight_counts = two_ends(false);
    final_weight_counts.states[1].final_weight = 1.0f;
    TransducerBinary no_start = two_ends(false);
    no_start.start = -1;
    TransducerBinary reachable_loop = diamond(true);
    reachable_loop.add_arc(2, {'c', 'c', 0.0f, 0});

    struct Case {
        const char *name;
        TransducerBinary transducer;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"lower final state, p first", two_ends(false), "p"}, {"lower final state, q first", two_ends(true), "p"},
        {"first predecessor, x first", diamond(true), "x"},   {"first predecessor, y first", diamond(false), "y"},
        {"final weight", final_weight_counts, "q"},           {"no start state", no_start, std::nullopt},
        {"reachable cycle", reachable_loop, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fst::engine::cheapest_output(*loaded(c.transducer)), c.want) << c.name;
}

TEST(GrammarApplication, ManyThreadsShareOneGrammar) {
    const auto grammar = loaded(bracketing_copy());
    constexpr int threads = 8;
    std::vector<int> right(threads, 0);
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                const std::string text = "thread " + std::to_string(t);
                for (int i = 0; i < 50; ++i)
                    right[static_cast<std::size_t>(t)] += fst::engine::apply(*grammar, text) == "<" + text + ">";
            });
    }
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(right[static_cast<std::size_t>(t)], 50) << t;
}

TEST(GrammarApplication, LongTextThroughALongChain) {
    const std::string text(5000, 'k');
    EXPECT_EQ(fst::engine::apply(*loaded(bracketing_copy()), text), "<" + text + ">");
}

// --- Loading ---------------------------------------------------------------------------------------

std::span<const unsigned char> bytes_of(const std::string &s) {
    return {reinterpret_cast<const unsigned char *>(s.data()), s.size()};
}

void load_bytes(const std::string &member) {
    fst::load_gz(bytes_of(member));
}

std::string gzip_of_binary(const std::string &binary) {
    return grammar_writer::gzip_member(binary, "t.fst", 1);
}

TEST(GrammarLoading, KeepsStatesArcsAndStart) {
    TransducerBinary g = string_map({{"ab", "x"}});
    g.start = 0;
    const auto t = loaded(g);
    EXPECT_EQ(t->num_states(), 4);
    EXPECT_EQ(t->num_arcs(), 3);
}

// A header flag the plain reader leaves alone (here: aligned) sends the bytes through the library's
// reader, and the grammar must come out the same; the long chain spans many of the plain reader's chunks.
TEST(GrammarLoading, EitherReaderGivesTheSameGrammar) {
    std::string long_key(30000, 'k');
    for (std::size_t i = 0; i < long_key.size(); i += 7)
        long_key[i] = 'q';
    struct Case {
        TransducerBinary grammar;
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {bracketing_copy(), "ab", "<ab>"},
        {bracketing_copy(), "é中", "<é中>"},
        {string_map({{long_key, "long"}, {"k", "short"}}), long_key, "long"},
        {string_map({{long_key, "long"}, {"k", "short"}}), "k", "short"},
    };
    for (const Case &c : cases) {
        const std::string binary = c.grammar.bytes();
        constexpr std::size_t kFlagsAt = 30;
        ASSERT_EQ(binary.substr(kFlagsAt, 4), std::string(4, '\0'));
        std::string flagged = binary;
        flagged[kFlagsAt] = 4;
        const auto plain = fst::Transducer::read(binary);
        const auto library = fst::Transducer::read(flagged);
        ASSERT_TRUE(plain && library);
        EXPECT_EQ(library->num_states(), plain->num_states());
        EXPECT_EQ(library->num_arcs(), plain->num_arcs());
        EXPECT_EQ(fst::engine::apply(*plain, c.text), c.want);
        EXPECT_EQ(fst::engine::apply(*library, c.text), c.want);
        EXPECT_EQ(fst::engine::apply_by_library_composition(*plain, c.text), c.want);
    }
}

TEST(GrammarLoadingDeathTest, DamagedGzipEndsTheProcess) {
    const std::string good = gzipped(string_map({{"hello", "world"}}));
    struct Case {
        const char *name;
        std::string member;
    };
    std::string bad_magic = good;
    bad_magic[0] = 'x';
    std::string bad_crc = good;
    bad_crc[good.size() - 6] ^= 0x40;
    std::string bad_length = good;
    bad_length[good.size() - 2] ^= 0x01;
    std::string bad_deflate = good;
    bad_deflate[20] ^= 0x55;
    const Case cases[] = {
        {"empty", ""},
        {"bad magic", bad_magic},
        {"bad checksum", bad_crc},
        {"bad length", bad_length},
        {"bad deflate data", bad_deflate},
        {"truncated", good.substr(0, good.size() - 5)},
        {"trailing bytes", good + "junk"},
    };
    for (const Case &c : cases)
        EXPECT_DEATH(load_bytes(c.member), "^bundled grammar is valid gzip") << c.name;
}

TEST(GrammarLoadingDeathTest, WrongOrDamagedBinaryEndsTheProcess) {
    const std::string binary = string_map({{"hello", "world"}}).bytes();
    auto with_string_at = [&](std::size_t at, std::string_view was, std::string_view now) {
        std::string b = binary;
        EXPECT_EQ(b.substr(at, was.size()), was);
        b.replace(at, was.size(), now);
        return b;
    };
    TransducerBinary bad_target = string_map({{"a", "b"}});
    bad_target.states[0].arcs[0].next = 99;
    TransducerBinary bad_label = string_map({{"a", "b"}});
    bad_label.states[0].arcs[0].input = 300;
    TransducerBinary bad_start = string_map({{"a", "b"}});
    bad_start.start = 7;
    struct Case {
        const char *name;
        std::string binary;
    };
    const Case cases[] = {
        {"empty", ""},
        {"wrong magic", "\x01\x02\x03\x04" + binary.substr(4)},
        {"other transducer type", with_string_at(8, "vector", "vectox")},
        {"other arc type", with_string_at(18, "standard", "standarx")},
        {"version 1", with_string_at(26, std::string("\x02\0\0\0", 4), std::string("\x01\0\0\0", 4))},
        {"truncated arcs", binary.substr(0, binary.size() - 7)},
        {"truncated states", binary.substr(0, 80)},
#ifndef __SANITIZE_ADDRESS__ // the sanitizer's allocator aborts on the huge reservation itself
        {"state count beyond the data",
         with_string_at(50, std::string("\x0b\0\0\0\0\0", 6), std::string("\0\0\0\0\x01\0", 6))},
#endif
        {"arc to a missing state", bad_target.bytes()},
        {"label beyond a byte", bad_label.bytes()},
        {"missing start state", bad_start.bytes()},
    };
    for (const Case &c : cases)
        EXPECT_DEATH(load_bytes(gzip_of_binary(c.binary)), "bundled grammar is valid OpenFST binary") << c.name;
}

} // namespace
} // namespace dictel::test

/*
 * Checks that check_grammar lets sound grammars through and throws for damaged ones. sound_grammar
 * builds a tiny grammar in memory, and the tests damage or extend copies of it. The thrown message
 * must name the grammar file and the fault, so that a failed build can be traced to its source.
 */
#include "GrammarChecks.hpp"
#include "TransducerBinary.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace dictel::grammar_writer {
namespace {

// Accepts "ab": states 0 -a-> 1 -b-> 2, state 2 final.
TransducerBinary sound_grammar() {
    TransducerBinary grammar;
    grammar.add_state();
    grammar.add_state();
    grammar.add_state(0.0f);
    // An arc holds its input label, output label, weight and target state, in that order.
    grammar.add_arc(0, {'a', 'a', 0.0f, 1});
    grammar.add_arc(1, {'b', 'b', 0.0f, 2});
    return grammar;
}

TEST(GrammarChecks, ASoundGrammarPasses) {
    EXPECT_NO_THROW(check_grammar("en_classify.fst", sound_grammar()));
    EXPECT_NO_THROW(check_grammar("en_classify.fst", TransducerBinary::accept_nothing()));
}

// Each entry changes one thing. 'A' (65) added after 'a' (97) breaks the sorting, target 9 lies
// beyond states 0 to 2, and the acceptor bit becomes false once 'a' is written as 'z'.
TEST(GrammarChecks, EachPlantedFaultFailsNamingTheGrammar) {
    const struct {
        const char *fault;
        std::function<void(TransducerBinary &)> plant;
        const char *message;
    } table[] = {
        {"epsilon-input cycle",
         [](TransducerBinary &g) {
             // Label 0 is epsilon. The arc goes in front of 'b' to keep the state sorted, so the
             // cycle 1 to 2 to 1 is the only fault.
             g.states[1].arcs.insert(g.states[1].arcs.begin(), {0, 'x', 0.0f, 2});
             g.add_arc(2, {0, 0, 0.0f, 1});
         },
         "cycle of epsilon-input arcs"},
        {"unsorted state",
         [](TransducerBinary &g) { g.add_arc(0, {'A', 'A', 0.0f, 2}); },
         "arcs of state 0 are not sorted by input label"},
        {"label out of range", [](TransducerBinary &g) { g.add_arc(2, {245, 245, 0.0f, 2}); }, "label out of range"},
        {"missing target", [](TransducerBinary &g) { g.add_arc(2, {'c', 'c', 0.0f, 9}); }, "leads to no state"},
        {"no start state", [](TransducerBinary &g) { g.start = -1; }, "no start state"},
        {"false property", [](TransducerBinary &g) { g.properties |= 0x10000; /* acceptor */ g.states[0].arcs[0].output = 'z'; },
         "property word"},
    };
    for (const auto &entry : table) {
        SCOPED_TRACE(entry.fault);
        // A new grammar for each entry, so faults do not add up.
        TransducerBinary grammar = sound_grammar();
        entry.plant(grammar);
        try {
            check_grammar("de_verbalize.fst", grammar);
            ADD_FAILURE() << "passed";
        } catch (const std::runtime_error &error) {
            const std::string message = error.what();
            // rfind with position 0 can match only at the start, so this tests for a prefix.
            EXPECT_EQ(message.rfind("grammar de_verbalize.fst: ", 0), 0u) << message;
            EXPECT_NE(message.find(entry.message), std::string::npos) << message;
        }
    }
}

TEST(GrammarChecks, EpsilonOutputCyclesAndEpsilonChainsAreAllowed) {
    TransducerBinary grammar = sound_grammar();
    grammar.add_arc(2, {'c', 0, 0.0f, 2}); // reads input on every turn
    grammar.add_arc(0, {0, 'x', 0.0f, 1}); // an epsilon chain without a cycle
    // add_arc put the epsilon arc after 'a', but label 0 must come first. Both arcs are copied
    // into the list before the old vector is replaced, so the swap does not read overwritten arcs.
    grammar.states[0].arcs = {grammar.states[0].arcs[1], grammar.states[0].arcs[0]};
    EXPECT_NO_THROW(check_grammar("fr_classify.fst", grammar));
}

} // namespace
} // namespace dictel::grammar_writer

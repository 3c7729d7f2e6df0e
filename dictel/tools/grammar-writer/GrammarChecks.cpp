/*
 * Verifies a finished grammar and throws at the first rule it breaks. check_grammar looks at the
 * start state, then the arcs, then epsilon cycles, and last compares the stored property word with
 * the bits true_properties works out from the states. The order matters: the cycle search uses arc
 * targets as indexes, which the arc check must have proved valid.
 */
#include "GrammarChecks.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace dictel::grammar_writer {

namespace {

// Apart from the first two bits, properties come in pairs, one bit for "holds" and one for "does
// not hold". true_properties sets exactly one of each pair.
constexpr std::uint64_t kExpanded = 0x1, kMutable = 0x2;
constexpr std::uint64_t kAcceptor = 0x10000, kNotAcceptor = 0x20000;
constexpr std::uint64_t kInputEpsilons = 0x1000000, kNoInputEpsilons = 0x2000000;
constexpr std::uint64_t kInputSorted = 0x10000000, kNotInputSorted = 0x20000000;
constexpr std::uint64_t kWeighted = 0x100000000, kUnweighted = 0x200000000;
constexpr std::int32_t kLastByteLabel = 244;

[[noreturn]] void fail(std::string_view name, const std::string &what) {
    throw std::runtime_error("grammar " + std::string(name) + ": " + what);
}

bool is_label(std::int32_t label) {
    return label >= 0 && label <= kLastByteLabel;
}

void check_arcs(std::string_view name, const TransducerBinary &grammar) {
    const auto states = static_cast<std::int32_t>(grammar.states.size());
    for (std::int32_t state = 0; state < states; ++state) {
        const auto &arcs = grammar.states[static_cast<std::size_t>(state)].arcs;
        for (std::size_t i = 0; i < arcs.size(); ++i) {
            const auto &arc = arcs[i];
            if (!is_label(arc.input) || !is_label(arc.output))
                fail(name, "label out of range on an arc of state " + std::to_string(state));
            if (arc.next < 0 || arc.next >= states)
                fail(name, "arc of state " + std::to_string(state) + " leads to no state");
            // Comparing neighbours is enough to prove the whole list sorted. Equal labels are
            // allowed, so a state may have several arcs for one input.
            if (i > 0 && arcs[i - 1].input > arc.input)
                fail(name, "arcs of state " + std::to_string(state) + " are not sorted by input label");
        }
    }
}

// Depth-first over epsilon-input arcs only, with an explicit stack: a state met again while it is
// still on the path closes a cycle.
void check_no_epsilon_cycle(std::string_view name, const TransducerBinary &grammar) {
    enum class Mark : unsigned char { unseen, on_path, done };
    std::vector<Mark> marks(grammar.states.size(), Mark::unseen);
    std::vector<std::pair<std::size_t, std::size_t>> stack; // state, next arc to look at
    for (std::size_t root = 0; root < grammar.states.size(); ++root) {
        // A state finished from an earlier root is not searched again, so each state is entered
        // once. Starting from every state also covers those the start state cannot reach.
        if (marks[root] != Mark::unseen)
            continue;
        stack.emplace_back(root, 0);
        marks[root] = Mark::on_path;
        while (!stack.empty()) {
            auto &[state, next_arc] = stack.back();
            const auto &arcs = grammar.states[state].arcs;
            if (next_arc == arcs.size()) {
                marks[state] = Mark::done;
                stack.pop_back();
                continue;
            }
            // The index moves on before anything is pushed, because growing the stack may
            // invalidate the references to its top entry.
            const auto &arc = arcs[next_arc++];
            // An arc with a real label consumes input, so a cycle through it cannot run on without
            // end.
            if (arc.input != 0)
                continue;
            const auto target = static_cast<std::size_t>(arc.next);
            // With epsilon arcs 0 to 1 and 1 to 0, state 0 is still on the path when the second
            // arc is read. An epsilon arc from a state to itself fails the same way. A target
            // already done is harmless: two paths may meet there without a cycle.
            if (marks[target] == Mark::on_path)
                fail(name, "cycle of epsilon-input arcs through state " + std::to_string(target));
            if (marks[target] == Mark::unseen) {
                marks[target] = Mark::on_path;
                stack.emplace_back(target, 0);
            }
        }
    }
}

} // namespace

std::uint64_t true_properties(const TransducerBinary &grammar) {
    bool acceptor = true, input_epsilons = false, sorted = true, weighted = false;
    for (const auto &state : grammar.states) {
        // Zero is the neutral tropical weight and infinity marks a state that is not final, so
        // neither makes the grammar weighted.
        if (state.final_weight != 0.0f && state.final_weight != TransducerBinary::State{}.final_weight)
            weighted = true;
        for (std::size_t i = 0; i < state.arcs.size(); ++i) {
            const auto &arc = state.arcs[i];
            acceptor = acceptor && arc.input == arc.output;
            input_epsilons = input_epsilons || arc.input == 0;
            sorted = sorted && (i == 0 || state.arcs[i - 1].input <= arc.input);
            weighted = weighted || arc.weight != 0.0f;
        }
    }
    return kExpanded | kMutable | (acceptor ? kAcceptor : kNotAcceptor) |
           (input_epsilons ? kInputEpsilons : kNoInputEpsilons) | (sorted ? kInputSorted : kNotInputSorted) |
           (weighted ? kWeighted : kUnweighted);
}

void check_grammar(std::string_view name, const TransducerBinary &grammar) {
    if (grammar.start < 0 || grammar.start >= static_cast<std::int64_t>(grammar.states.size()))
        fail(name, "no start state");
    check_arcs(name, grammar);
    check_no_epsilon_cycle(name, grammar);
    // Only claimed bits are tested; leaving a true one out is allowed. The default word 0x3
    // therefore passes, while 0x10003 fails once an arc has different input and output labels. A
    // bit true_properties never sets is refused as well.
    if ((grammar.properties & ~true_properties(grammar)) != 0)
        fail(name, "the property word claims what does not hold");
}

} // namespace dictel::grammar_writer

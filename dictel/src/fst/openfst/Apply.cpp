#include "fst/Engine.hpp"
#include "fst/openfst/TransducerImpl.hpp"
#include "lib/Unicode.hpp"

#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/matcher.h>
#include <fst/rmepsilon.h>

#include <limits>
#include <vector>

namespace dictel::fst::engine {

namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using StateId = StdArc::StateId;
using Label = StdArc::Label;

bool failed(const StdVectorFst &fst) {
    return fst.Properties(::fst::kError, false) != 0;
}

// One state per byte boundary, one arc per byte reading and writing that byte.
StdVectorFst input_acceptor(std::string_view text) {
    StdVectorFst acceptor;
    acceptor.ReserveStates(static_cast<StateId>(text.size() + 1));
    StateId state = acceptor.AddState();
    acceptor.SetStart(state);
    for (unsigned char byte : text) {
        const StateId next = acceptor.AddState();
        acceptor.AddArc(state, StdArc(byte, byte, StdArc::Weight::One(), next));
        state = next;
    }
    acceptor.SetFinal(state, StdArc::Weight::One());
    return acceptor;
}

// The reachable part of acceptor ∘ grammar, matched by binary search over sorted arcs.
std::optional<StdVectorFst> compose(const StdVectorFst &acceptor, const StdVectorFst &grammar) {
    using Matcher = ::fst::SortedMatcher<::fst::Fst<StdArc>>;
    ::fst::ComposeFstOptions<StdArc, Matcher> options;
    options.gc_limit = 0;
    // Our own copy: composition may hold on to it, while the shared grammar stays untouched.
    const StdVectorFst grammar_copy(grammar);
    ::fst::ComposeFst<StdArc> lazy(acceptor, grammar_copy, options);
    if (lazy.Properties(::fst::kError, false))
        return std::nullopt;
    StdVectorFst composed(lazy);
    if (failed(composed) || lazy.Properties(::fst::kError, false))
        return std::nullopt;
    return composed;
}

// Depth-first order from the start (the last arc's target explored first), reversed post-order.
// Gives nothing when a back edge shows a cycle: relaxation in this order would then not find the
// cheapest path, and reading the path back could go round forever.
std::optional<std::vector<StateId>> processing_order(const StdVectorFst &fst) {
    const auto states = static_cast<std::size_t>(fst.NumStates());
    std::vector<bool> visited(states, false);
    std::vector<bool> finished(states, false);
    std::vector<StateId> post_order;
    post_order.reserve(states);
    std::vector<std::pair<StateId, bool>> stack{{fst.Start(), false}};
    while (!stack.empty()) {
        const auto [state, is_finished] = stack.back();
        stack.pop_back();
        if (is_finished) {
            finished[static_cast<std::size_t>(state)] = true;
            post_order.push_back(state);
            continue;
        }
        if (visited[static_cast<std::size_t>(state)])
            continue;
        visited[static_cast<std::size_t>(state)] = true;
        stack.emplace_back(state, true);
        for (::fst::ArcIterator<StdVectorFst> arcs(fst, state); !arcs.Done(); arcs.Next()) {
            const auto target = static_cast<std::size_t>(arcs.Value().nextstate);
            if (visited[target] && !finished[target])
                return std::nullopt; // the target is on the current path: a cycle
            if (!visited[target])
                stack.emplace_back(arcs.Value().nextstate, false);
        }
    }
    return std::vector<StateId>(post_order.rbegin(), post_order.rend());
}

struct Predecessor {
    StateId state = ::fst::kNoStateId;
    Label output = 0;
};

struct Distances {
    std::vector<float> cost;
    std::vector<Predecessor> predecessor;
};

Distances relax(const StdVectorFst &fst, const std::vector<StateId> &order) {
    const auto states = static_cast<std::size_t>(fst.NumStates());
    Distances distances{std::vector<float>(states, std::numeric_limits<float>::infinity()),
                        std::vector<Predecessor>(states)};
    distances.cost[static_cast<std::size_t>(fst.Start())] = 0.0f;
    for (StateId state : order) {
        const float here = distances.cost[static_cast<std::size_t>(state)];
        if (here == std::numeric_limits<float>::infinity())
            continue;
        for (::fst::ArcIterator<StdVectorFst> arcs(fst, state); !arcs.Done(); arcs.Next()) {
            const StdArc &arc = arcs.Value();
            const float candidate = here + arc.weight.Value();
            const auto target = static_cast<std::size_t>(arc.nextstate);
            if (candidate < distances.cost[target]) {
                distances.cost[target] = candidate;
                distances.predecessor[target] = {state, arc.olabel};
            }
        }
    }
    return distances;
}

// The final state with the lowest total cost; the lowest-numbered one among equals.
std::optional<StateId> cheapest_end(const StdVectorFst &fst, const Distances &distances) {
    float best = std::numeric_limits<float>::infinity();
    std::optional<StateId> end;
    for (StateId state = 0; state < fst.NumStates(); ++state) {
        const auto final_weight = fst.Final(state);
        if (final_weight == StdArc::Weight::Zero())
            continue;
        const float total = distances.cost[static_cast<std::size_t>(state)] + final_weight.Value();
        if (total < best) {
            best = total;
            end = state;
        }
    }
    return end;
}

// The output bytes along the recorded predecessors. Each step leaves one state behind, so more
// steps than states would mean a broken chain; it gives nothing rather than looping.
std::optional<std::string> read_back(const StdVectorFst &fst, const Distances &distances, StateId end) {
    std::string bytes;
    StateId state = end;
    for (StateId steps = 0; state != fst.Start(); ++steps) {
        const Predecessor &step = distances.predecessor[static_cast<std::size_t>(state)];
        if (steps >= fst.NumStates() || step.state == ::fst::kNoStateId)
            return std::nullopt;
        if (step.output != 0)
            bytes.push_back(static_cast<char>(static_cast<unsigned char>(step.output)));
        state = step.state;
    }
    return std::string(bytes.rbegin(), bytes.rend());
}

std::optional<std::string> search(const StdVectorFst &fst) {
    if (fst.Start() == ::fst::kNoStateId)
        return std::nullopt;
    const auto order = processing_order(fst);
    if (!order)
        return std::nullopt;
    const Distances distances = relax(fst, *order);
    const auto end = cheapest_end(fst, distances);
    if (!end)
        return std::nullopt;
    const auto bytes = read_back(fst, distances, *end);
    if (!bytes || bytes->empty())
        return std::nullopt;
    return unicode::encode(unicode::decode_lossy(*bytes));
}

} // namespace

std::optional<std::string> apply(const Transducer &grammar, std::string_view text) {
    make_library_errors_recoverable();
    const StdVectorFst acceptor = input_acceptor(text);
    std::optional<StdVectorFst> composed = compose(acceptor, grammar.impl().fst);
    if (!composed)
        return std::nullopt;
    ::fst::Connect(&*composed);
    if (failed(*composed) || composed->NumStates() == 0 || composed->Start() == ::fst::kNoStateId)
        return std::nullopt;
    ::fst::RmEpsilon(&*composed);
    if (failed(*composed))
        return std::nullopt;
    return search(*composed);
}

std::optional<std::string> cheapest_output(const Transducer &transducer) {
    return search(transducer.impl().fst);
}

} // namespace dictel::fst::engine

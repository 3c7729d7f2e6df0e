#include "fst/openfst/ReadAhead.hpp"

#include <map>
#include <utility>

namespace dictel::fst {

namespace {

using StateId = ::fst::StdArc::StateId;
using Bytes = std::array<std::uint64_t, 5>;

void add(Bytes &bytes, int next) {
    bytes[static_cast<std::size_t>(next) / 64] |= std::uint64_t{1} << (static_cast<unsigned>(next) % 64);
}

// Adds `from` to `to`; whether that changed `to`.
bool merge(Bytes &to, const Bytes &from) {
    bool changed = false;
    for (std::size_t i = 0; i < to.size(); ++i) {
        const std::uint64_t merged = to[i] | from[i];
        changed = changed || merged != to[i];
        to[i] = merged;
    }
    return changed;
}

struct Arcs {
    const ::fst::StdArc *begin;
    const ::fst::StdArc *end;
};

Arcs arcs_of(const ::fst::StdConstFst &grammar, StateId state) {
    ::fst::ArcIteratorData<::fst::StdArc> data;
    grammar.InitArcIterator(state, &data);
    return {data.arcs, data.arcs + data.narcs};
}

// What each state reads itself, and whether it is final.
std::vector<Bytes> own_bytes(const ::fst::StdConstFst &grammar) {
    std::vector<Bytes> bytes(static_cast<std::size_t>(grammar.NumStates()), Bytes{});
    for (StateId state = 0; state < grammar.NumStates(); ++state) {
        Bytes &here = bytes[static_cast<std::size_t>(state)];
        const Arcs arcs = arcs_of(grammar, state);
        for (const ::fst::StdArc *arc = arcs.begin; arc != arcs.end; ++arc)
            if (arc->ilabel != 0)
                add(here, arc->ilabel);
        if (grammar.Final(state) != ::fst::StdArc::Weight::Zero())
            add(here, ReadAhead::kEnd);
    }
    return bytes;
}

struct EpsilonOrder {
    std::vector<StateId> post_order; // every state after the states its epsilon arcs lead to, but on cycles
    bool cyclic = false;
};

// Depth first along the arcs that read nothing, from every state not yet seen.
EpsilonOrder epsilon_post_order(const ::fst::StdConstFst &grammar) {
    enum : char { unseen, open, done };
    const auto states = static_cast<std::size_t>(grammar.NumStates());
    std::vector<char> mark(states, unseen);
    EpsilonOrder order;
    order.post_order.reserve(states);
    std::vector<std::pair<StateId, const ::fst::StdArc *>> stack;
    for (StateId root = 0; root < grammar.NumStates(); ++root) {
        if (mark[static_cast<std::size_t>(root)] != unseen)
            continue;
        mark[static_cast<std::size_t>(root)] = open;
        stack.emplace_back(root, arcs_of(grammar, root).begin);
        while (!stack.empty()) {
            auto &[state, next_arc] = stack.back();
            const ::fst::StdArc *end = arcs_of(grammar, state).end;
            while (next_arc != end && next_arc->ilabel != 0)
                ++next_arc;
            if (next_arc == end) {
                mark[static_cast<std::size_t>(state)] = done;
                order.post_order.push_back(state);
                stack.pop_back();
                continue;
            }
            const StateId target = (next_arc++)->nextstate;
            char &target_mark = mark[static_cast<std::size_t>(target)];
            if (target_mark == open)
                order.cyclic = true;
            if (target_mark == unseen) {
                target_mark = open;
                stack.emplace_back(target, arcs_of(grammar, target).begin);
            }
        }
    }
    return order;
}

// Each state's bytes joined with those of the states its epsilon arcs lead to, in post-order: one
// pass when the epsilon arcs make no cycle, passes until nothing changes when they do.
void close_over_epsilons(const ::fst::StdConstFst &grammar, std::vector<Bytes> &bytes) {
    const EpsilonOrder order = epsilon_post_order(grammar);
    for (bool changed = true; changed;) {
        changed = false;
        for (StateId state : order.post_order) {
            const Arcs arcs = arcs_of(grammar, state);
            for (const ::fst::StdArc *arc = arcs.begin; arc != arcs.end; ++arc)
                if (arc->ilabel == 0)
                    changed = merge(bytes[static_cast<std::size_t>(state)],
                                    bytes[static_cast<std::size_t>(arc->nextstate)]) ||
                              changed;
        }
        changed = changed && order.cyclic;
    }
}

} // namespace

ReadAhead::ReadAhead(const ::fst::StdConstFst &grammar) {
    std::vector<Bytes> bytes = own_bytes(grammar);
    close_over_epsilons(grammar, bytes);
    std::map<Bytes, std::uint32_t> index;
    of_state_.reserve(bytes.size());
    for (const Bytes &set : bytes) {
        const auto [at, added] = index.emplace(set, static_cast<std::uint32_t>(distinct_.size()));
        if (added)
            distinct_.push_back(set);
        of_state_.push_back(at->second);
    }
}

} // namespace dictel::fst

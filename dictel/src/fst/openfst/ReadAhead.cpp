#include "fst/openfst/ReadAhead.hpp"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <utility>

namespace dictel::fst {

namespace {

using StateId = ::fst::StdArc::StateId;
using Bytes = std::array<std::uint64_t, 5>;

void add(Bytes &bytes, int next) {
    bytes[static_cast<std::size_t>(next) / 64] |= std::uint64_t{1} << (static_cast<unsigned>(next) % 64);
}

struct BytesHash {
    std::size_t operator()(const Bytes &bytes) const {
        std::uint64_t hash = 0;
        for (std::uint64_t word : bytes)
            hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(hash ^ hash >> 29);
    }
};

// Distinct sets by number, and the union of two of them by number: the states' sets are worked on as
// four-byte numbers, which keeps the walk over hundreds of thousands of states in the cache.
class DistinctSets {
public:
    explicit DistinctSets(std::vector<Bytes> &sets) : sets_(sets) {}

    std::uint32_t number_of(const Bytes &bytes) {
        const auto [at, added] = numbers_.emplace(bytes, static_cast<std::uint32_t>(sets_.size()));
        if (added)
            sets_.push_back(bytes);
        return at->second;
    }

    std::uint32_t union_of(std::uint32_t first, std::uint32_t second) {
        if (first == second)
            return first;
        const std::uint64_t pair = static_cast<std::uint64_t>(first) << 32 | second;
        if (const auto known = unions_.find(pair); known != unions_.end())
            return known->second;
        Bytes joined = sets_[first];
        for (std::size_t i = 0; i < joined.size(); ++i)
            joined[i] |= sets_[second][i];
        const std::uint32_t number = number_of(joined);
        unions_.emplace(pair, number);
        return number;
    }

private:
    std::vector<Bytes> &sets_;
    std::unordered_map<Bytes, std::uint32_t, BytesHash> numbers_;
    std::unordered_map<std::uint64_t, std::uint32_t> unions_;
};

struct Arcs {
    const ::fst::StdArc *begin;
    const ::fst::StdArc *end;
};

Arcs arcs_of(const ::fst::StdConstFst &grammar, StateId state) {
    ::fst::ArcIteratorData<::fst::StdArc> data;
    grammar.InitArcIterator(state, &data);
    return {data.arcs, data.arcs + data.narcs};
}

bool is_final(const ::fst::StdConstFst &grammar, StateId state) {
    return grammar.Final(state) != ::fst::StdArc::Weight::Zero();
}

// The set of what each state reads itself, and whether it is final.
std::vector<std::uint32_t> own_sets(const ::fst::StdConstFst &grammar, DistinctSets &sets) {
    std::vector<std::uint32_t> numbers(static_cast<std::size_t>(grammar.NumStates()));
    for (StateId state = 0; state < grammar.NumStates(); ++state) {
        Bytes own{};
        const Arcs arcs = arcs_of(grammar, state);
        for (const ::fst::StdArc *arc = arcs.begin; arc != arcs.end; ++arc)
            if (arc->ilabel != 0)
                add(own, arc->ilabel);
        if (is_final(grammar, state))
            add(own, ReadAhead::kEnd);
        numbers[static_cast<std::size_t>(state)] = sets.number_of(own);
    }
    return numbers;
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

// Each state's set joined with those of the states its epsilon arcs lead to, in post-order: one pass
// when the epsilon arcs make no cycle, passes until nothing changes when they do.
void close_over_epsilons(const ::fst::StdConstFst &grammar, DistinctSets &sets, std::vector<std::uint32_t> &numbers) {
    const EpsilonOrder order = epsilon_post_order(grammar);
    for (bool changed = true; changed;) {
        changed = false;
        for (StateId state : order.post_order) {
            std::uint32_t &number = numbers[static_cast<std::size_t>(state)];
            const Arcs arcs = arcs_of(grammar, state);
            for (const ::fst::StdArc *arc = arcs.begin; arc != arcs.end; ++arc) {
                if (arc->ilabel != 0)
                    continue;
                const std::uint32_t joined = sets.union_of(number, numbers[static_cast<std::size_t>(arc->nextstate)]);
                changed = changed || joined != number;
                number = joined;
            }
        }
        changed = changed && order.cyclic;
    }
}

bool on_chain(const ::fst::StdConstFst &grammar, StateId state) {
    const Arcs arcs = arcs_of(grammar, state);
    return arcs.end - arcs.begin == 1 && arcs.begin->ilabel == 0 && !is_final(grammar, state);
}

// Where each state's chain ends, each chain walked once: a walk stops at a state already settled.
std::vector<StateId> chain_ends(const ::fst::StdConstFst &grammar) {
    constexpr StateId kUnsettled = -2;
    const auto states = static_cast<std::size_t>(grammar.NumStates());
    std::vector<StateId> end(states, kUnsettled);
    for (StateId state = 0; state < grammar.NumStates(); ++state)
        if (!on_chain(grammar, state))
            end[static_cast<std::size_t>(state)] = state;
    std::vector<char> walking(states, 0);
    std::vector<StateId> walked;
    for (StateId state = 0; state < grammar.NumStates(); ++state) {
        StateId found = end[static_cast<std::size_t>(state)];
        for (StateId at = state; found == kUnsettled;) {
            const auto index = static_cast<std::size_t>(at);
            if (end[index] != kUnsettled) {
                found = end[index];
            } else if (walking[index]) {
                found = ::fst::kNoStateId; // a loop that never reads, branches or ends
            } else {
                walking[index] = 1;
                walked.push_back(at);
                at = arcs_of(grammar, at).begin->nextstate;
            }
        }
        for (StateId on_the_way : walked) {
            end[static_cast<std::size_t>(on_the_way)] = found;
            walking[static_cast<std::size_t>(on_the_way)] = 0;
        }
        walked.clear();
    }
    return end;
}

bool is_digit(::fst::StdArc::Label label) {
    return label >= '0' && label <= '9';
}

// The arcs that read nothing or a digit, by target: what the count of digits needed walks backwards.
struct IncomingArcs {
    std::vector<std::uint32_t> first; // by target state, into `sources`
    std::vector<StateId> sources;
    std::vector<bool> reads_digit;
};

IncomingArcs epsilon_and_digit_arcs_by_target(const ::fst::StdConstFst &grammar) {
    const auto states = static_cast<std::size_t>(grammar.NumStates());
    IncomingArcs incoming;
    incoming.first.assign(states + 1, 0);
    for (StateId state = 0; state < grammar.NumStates(); ++state) {
        const Arcs arcs = arcs_of(grammar, state);
        for (const ::fst::StdArc *arc = arcs.begin; arc != arcs.end; ++arc)
            if (arc->ilabel == 0 || is_digit(arc->ilabel))
                ++incoming.first[static_cast<std::size_t>(arc->nextstate) + 1];
    }
    for (std::size_t state = 0; state < states; ++state)
        incoming.first[state + 1] += incoming.first[state];
    incoming.sources.resize(incoming.first[states]);
    incoming.reads_digit.resize(incoming.first[states]);
    std::vector<std::uint32_t> filled(incoming.first.begin(), incoming.first.end() - 1);
    for (StateId state = 0; state < grammar.NumStates(); ++state) {
        const Arcs arcs = arcs_of(grammar, state);
        for (const ::fst::StdArc *arc = arcs.begin; arc != arcs.end; ++arc) {
            if (arc->ilabel != 0 && !is_digit(arc->ilabel))
                continue;
            const std::uint32_t at = filled[static_cast<std::size_t>(arc->nextstate)]++;
            incoming.sources[at] = state;
            incoming.reads_digit[at] = arc->ilabel != 0;
        }
    }
    return incoming;
}

// Breadth first backwards from the states that read something other than a digit or are final: an
// arc that reads nothing adds no digit, one that reads a digit adds one (a queue with two ends keeps
// the counts in order).
std::vector<std::uint8_t> count_digits_needed(const ::fst::StdConstFst &grammar) {
    const auto states = static_cast<std::size_t>(grammar.NumStates());
    std::vector<int> needed(states, ReadAhead::kManyDigits);
    std::deque<StateId> queue;
    for (StateId state = 0; state < grammar.NumStates(); ++state) {
        const Arcs arcs = arcs_of(grammar, state);
        const bool reads_other = std::any_of(
            arcs.begin, arcs.end, [](const ::fst::StdArc &arc) { return arc.ilabel != 0 && !is_digit(arc.ilabel); });
        if (reads_other || is_final(grammar, state)) {
            needed[static_cast<std::size_t>(state)] = 0;
            queue.push_back(state);
        }
    }
    const IncomingArcs incoming = epsilon_and_digit_arcs_by_target(grammar);
    while (!queue.empty()) {
        const auto state = static_cast<std::size_t>(queue.front());
        queue.pop_front();
        for (std::uint32_t i = incoming.first[state]; i < incoming.first[state + 1]; ++i) {
            const int through = needed[state] + (incoming.reads_digit[i] ? 1 : 0);
            int &source = needed[static_cast<std::size_t>(incoming.sources[i])];
            if (through >= source)
                continue;
            source = through;
            if (incoming.reads_digit[i])
                queue.push_back(incoming.sources[i]);
            else
                queue.push_front(incoming.sources[i]);
        }
    }
    return std::vector<std::uint8_t>(needed.begin(), needed.end());
}

} // namespace

ReadAhead::ReadAhead(const ::fst::StdConstFst &grammar) {
    DistinctSets sets(distinct_);
    of_state_ = own_sets(grammar, sets);
    close_over_epsilons(grammar, sets, of_state_);
    chain_end_ = chain_ends(grammar);
    digits_needed_ = count_digits_needed(grammar);
}

} // namespace dictel::fst

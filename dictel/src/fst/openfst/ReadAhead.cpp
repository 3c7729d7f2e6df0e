#include "fst/openfst/ReadAhead.hpp"

#include <algorithm>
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

bool is_digit(::fst::StdArc::Label label) {
    return label >= '0' && label <= '9';
}

// Which arcs a set is carried back over: those that read nothing, or those and the ones that read a
// digit.
using PassedOver = bool (*)(::fst::StdArc::Label);

bool reads_nothing(::fst::StdArc::Label label) {
    return label == 0;
}

bool reads_nothing_or_a_digit(::fst::StdArc::Label label) {
    return label == 0 || is_digit(label);
}

// The set of what each state reads itself over the arcs not passed over, and whether it is final.
std::vector<std::uint32_t> own_sets(const ::fst::StdConstFst &grammar, DistinctSets &sets, PassedOver passed) {
    std::vector<std::uint32_t> numbers(static_cast<std::size_t>(grammar.NumStates()));
    for (StateId state = 0; state < grammar.NumStates(); ++state) {
        Bytes own{};
        const Arcs arcs = arcs_of(grammar, state);
        for (const ::fst::StdArc *arc = arcs.begin; arc != arcs.end; ++arc)
            if (!passed(arc->ilabel))
                add(own, arc->ilabel);
        if (is_final(grammar, state))
            add(own, ReadAhead::kEnd);
        numbers[static_cast<std::size_t>(state)] = sets.number_of(own);
    }
    return numbers;
}

struct PassedOrder {
    std::vector<StateId> post_order; // every state after the states its passed arcs lead to, but on cycles
    bool cyclic = false;
};

// Depth first along the arcs passed over, from every state not yet seen.
PassedOrder post_order(const ::fst::StdConstFst &grammar, PassedOver passed) {
    enum : char { unseen, open, done };
    const auto states = static_cast<std::size_t>(grammar.NumStates());
    std::vector<char> mark(states, unseen);
    PassedOrder order;
    order.post_order.reserve(states);
    struct Frame {
        StateId state;
        const ::fst::StdArc *next_arc;
        const ::fst::StdArc *end;
    };
    std::vector<Frame> stack;
    const auto enter = [&](StateId state) {
        mark[static_cast<std::size_t>(state)] = open;
        const Arcs arcs = arcs_of(grammar, state);
        stack.push_back({state, arcs.begin, arcs.end});
    };
    for (StateId root = 0; root < grammar.NumStates(); ++root) {
        if (mark[static_cast<std::size_t>(root)] != unseen)
            continue;
        enter(root);
        while (!stack.empty()) {
            Frame &frame = stack.back();
            while (frame.next_arc != frame.end && !passed(frame.next_arc->ilabel))
                ++frame.next_arc;
            if (frame.next_arc == frame.end) {
                mark[static_cast<std::size_t>(frame.state)] = done;
                order.post_order.push_back(frame.state);
                stack.pop_back();
                continue;
            }
            const StateId target = (frame.next_arc++)->nextstate;
            const char target_mark = mark[static_cast<std::size_t>(target)];
            order.cyclic = order.cyclic || target_mark == open;
            if (target_mark == unseen)
                enter(target);
        }
    }
    return order;
}

// Each state's set in `numbers` joined with those of the states its passed arcs lead to, in
// post-order: one pass when those arcs make no cycle, passes until nothing changes when they do.
std::vector<std::uint32_t> closed_sets(const ::fst::StdConstFst &grammar, DistinctSets &sets, PassedOver passed,
                                       const PassedOrder &order, std::vector<std::uint32_t> numbers) {
    for (bool changed = true; changed;) {
        changed = false;
        for (StateId state : order.post_order) {
            std::uint32_t &number = numbers[static_cast<std::size_t>(state)];
            const Arcs arcs = arcs_of(grammar, state);
            for (const ::fst::StdArc *arc = arcs.begin; arc != arcs.end; ++arc) {
                if (!passed(arc->ilabel))
                    continue;
                const std::uint32_t joined = sets.union_of(number, numbers[static_cast<std::size_t>(arc->nextstate)]);
                changed = changed || joined != number;
                number = joined;
            }
        }
        changed = changed && order.cyclic;
    }
    return numbers;
}

// For each state, the union of what the states its blank-reading arcs lead to can read next.
std::vector<std::uint32_t> next_after_blank(const ::fst::StdConstFst &grammar, DistinctSets &sets,
                                            const std::vector<std::uint32_t> &next) {
    const std::uint32_t nothing = sets.number_of(Bytes{});
    std::vector<std::uint32_t> numbers(next.size(), nothing);
    for (StateId state = 0; state < grammar.NumStates(); ++state) {
        std::uint32_t &number = numbers[static_cast<std::size_t>(state)];
        const Arcs arcs = arcs_of(grammar, state);
        for (const ::fst::StdArc *arc = arcs.begin; arc != arcs.end; ++arc)
            if (arc->ilabel == ' ')
                number = sets.union_of(number, next[static_cast<std::size_t>(arc->nextstate)]);
    }
    return numbers;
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

// Relaxed in the post-order of the arcs that read nothing or a digit, from the states that read
// something else or are final: an arc that reads nothing adds no digit, one that reads a digit adds
// one. One pass when those arcs make no cycle, passes until nothing changes when they do.
std::vector<std::uint8_t> count_digits_needed(const ::fst::StdConstFst &grammar, const PassedOrder &order) {
    std::vector<std::uint8_t> needed(static_cast<std::size_t>(grammar.NumStates()), ReadAhead::kManyDigits);
    for (StateId state = 0; state < grammar.NumStates(); ++state) {
        const Arcs arcs = arcs_of(grammar, state);
        const bool reads_other = std::any_of(
            arcs.begin, arcs.end, [](const ::fst::StdArc &arc) { return !reads_nothing_or_a_digit(arc.ilabel); });
        if (reads_other || is_final(grammar, state))
            needed[static_cast<std::size_t>(state)] = 0;
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (StateId state : order.post_order) {
            std::uint8_t &here = needed[static_cast<std::size_t>(state)];
            const Arcs arcs = arcs_of(grammar, state);
            for (const ::fst::StdArc *arc = arcs.begin; arc != arcs.end && here > 0; ++arc) {
                if (!reads_nothing_or_a_digit(arc->ilabel))
                    continue;
                const int through = needed[static_cast<std::size_t>(arc->nextstate)] + (arc->ilabel != 0 ? 1 : 0);
                if (through < here) {
                    here = static_cast<std::uint8_t>(through);
                    changed = true;
                }
            }
        }
        changed = changed && order.cyclic;
    }
    return needed;
}

// Whether exactly one arc leads to each state, the start excluded.
std::vector<char> entered_by_one_arc(const ::fst::StdConstFst &grammar) {
    std::vector<std::uint8_t> arcs_in(static_cast<std::size_t>(grammar.NumStates()), 0);
    for (StateId state = 0; state < grammar.NumStates(); ++state) {
        const Arcs arcs = arcs_of(grammar, state);
        for (const ::fst::StdArc *arc = arcs.begin; arc != arcs.end; ++arc) {
            std::uint8_t &count = arcs_in[static_cast<std::size_t>(arc->nextstate)];
            count = static_cast<std::uint8_t>(std::min(count + 1, 2));
        }
    }
    std::vector<char> once(arcs_in.size());
    for (std::size_t state = 0; state < arcs_in.size(); ++state)
        once[state] = arcs_in[state] == 1 && static_cast<StateId>(state) != grammar.Start();
    return once;
}

} // namespace

ReadAhead::ReadAhead(const ::fst::StdConstFst &grammar) {
    DistinctSets sets(distinct_);
    const std::vector<std::uint32_t> next = closed_sets(
        grammar, sets, reads_nothing, post_order(grammar, reads_nothing), own_sets(grammar, sets, reads_nothing));
    const PassedOrder digit_order = post_order(grammar, reads_nothing_or_a_digit);
    const std::vector<std::uint32_t> after_digits = closed_sets(grammar, sets, reads_nothing_or_a_digit, digit_order,
                                                                own_sets(grammar, sets, reads_nothing_or_a_digit));
    const std::vector<std::uint32_t> after_digits_blank =
        closed_sets(grammar, sets, reads_nothing_or_a_digit, digit_order, next_after_blank(grammar, sets, next));
    const std::vector<std::uint8_t> digits_needed = count_digits_needed(grammar, digit_order);
    const std::vector<StateId> past_chain = chain_ends(grammar);
    const std::vector<char> once = entered_by_one_arc(grammar);
    facts_.reserve(past_chain.size());
    for (std::size_t state = 0; state < past_chain.size(); ++state)
        facts_.push_back({past_chain[state], next[state], after_digits[state], after_digits_blank[state],
                          digits_needed[state], once[state] != 0});
}

} // namespace dictel::fst

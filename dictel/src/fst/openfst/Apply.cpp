#include "fst/Engine.hpp"
#include "fst/openfst/TransducerImpl.hpp"
#include "lib/Unicode.hpp"

#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/matcher.h>
#include <fst/rmepsilon.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace dictel::fst::engine {

namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using Grammar = ::fst::StdConstFst;
using StateId = StdArc::StateId;
using Label = StdArc::Label;

bool failed(const ::fst::Fst<StdArc> &fst) {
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
std::optional<StdVectorFst> compose(const StdVectorFst &acceptor, const Grammar &grammar) {
    using Matcher = ::fst::SortedMatcher<::fst::Fst<StdArc>>;
    ::fst::ComposeFstOptions<StdArc, Matcher> options;
    options.gc_limit = 0;
    // Our own copy: composition may hold on to it, while the shared grammar stays untouched.
    const Grammar grammar_copy(grammar);
    ::fst::ComposeFst<StdArc> lazy(acceptor, grammar_copy, options);
    if (lazy.Properties(::fst::kError, false))
        return std::nullopt;
    StdVectorFst composed(lazy);
    if (failed(composed) || lazy.Properties(::fst::kError, false))
        return std::nullopt;
    return composed;
}

// Composed states by key (a grammar state, or a byte position and a grammar state): open addressing
// with linear probing, emptied slot by slot so that a table grown once stays cheap to reuse.
class StateIds {
public:
    static std::uint64_t key(std::size_t position, StateId grammar_state) {
        return static_cast<std::uint64_t>(position) << 32 | static_cast<std::uint32_t>(grammar_state);
    }

    void clear() {
        for (std::size_t slot : used_)
            keys_[slot] = kEmpty;
        used_.clear();
    }

    // The state stored for `key`, or `next_id` stored for it now (second: whether it was added).
    std::pair<StateId, bool> find_or_add(std::uint64_t key, StateId next_id) {
        if (2 * (used_.size() + 1) > keys_.size())
            grow();
        const std::size_t mask = keys_.size() - 1;
        for (std::size_t slot = hash(key) & mask;; slot = (slot + 1) & mask) {
            if (keys_[slot] == key)
                return {ids_[slot], false};
            if (keys_[slot] == kEmpty) {
                keys_[slot] = key;
                ids_[slot] = next_id;
                used_.push_back(slot);
                return {next_id, true};
            }
        }
    }

private:
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

    static std::size_t hash(std::uint64_t key) { return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32); }

    void grow() {
        std::vector<std::uint64_t> old_keys(std::max<std::size_t>(256, keys_.size() * 2), kEmpty);
        std::vector<StateId> old_ids(old_keys.size());
        old_keys.swap(keys_);
        old_ids.swap(ids_);
        std::vector<std::size_t> old_used;
        old_used.swap(used_);
        for (std::size_t slot : old_used)
            find_or_add(old_keys[slot], old_ids[slot]);
    }

    std::vector<std::uint64_t> keys_;
    std::vector<StateId> ids_;
    std::vector<std::size_t> used_;
};

// A composed state whose grammar state is no state on a chain, and where its followed arcs are kept.
// Indices into the followed arcs are 32 bits wide, which keeps the records of a long digit run's many
// readings small enough to stay in the cache; a composition with more arcs is left to the library.
// (At most as many as a state number counts, so the branch points the arcs lead to are numbered too.)
using ArcIndex = std::uint32_t;
constexpr std::size_t kMostFollowedArcs = std::numeric_limits<StateId>::max();

struct BranchPoint {
    StateId grammar_state;
    std::uint32_t position;
    ArcIndex first_arc;
    ArcIndex end_arc;
};

struct ComposedArc {
    Label input;
    Label output;
    float weight;
    StateId target;
};

// A composed state of the result: a byte position and a grammar state, and the branch point that
// state is (or whose chain it is on).
struct KeptState {
    std::uint32_t position;
    StateId grammar_state;
    StateId branch_point;
};

// What one thread's compositions keep between calls.
struct Buffers {
    // The search for the states that can reach the end, over branch points only.
    std::vector<std::uint8_t> digit_runs;
    std::vector<std::int16_t> run_ends;
    std::vector<std::int16_t> after_blanks;
    StateIds here;
    StateIds next;
    std::vector<BranchPoint> branch_points;
    std::vector<StateId> targets;
    std::vector<ArcIndex> followed; // by target: the grammar arc that leads there, among its state's arcs
    std::vector<StateId> order;
    std::vector<StateId> following;
    std::vector<ArcIndex> first_incoming;
    std::vector<ArcIndex> filled;
    std::vector<StateId> sources;
    std::vector<char> reaches_end;
    std::vector<StateId> pending;
    // The result, built from the branch points that can reach the end.
    std::vector<StateId> kept_branch_points; // by branch point: its kept state, if numbered yet
    StateIds kept_chain_ids;
    std::vector<KeptState> kept;
    std::vector<std::size_t> first_kept_arc;
    std::vector<ComposedArc> kept_arcs;
};

// An epsilon-free transducer in flat arrays, as the path search takes it.
struct Lattice {
    StateId start = ::fst::kNoStateId;
    std::vector<float> finals;          // by state; +infinity where a state is not final
    std::vector<std::size_t> first_arc; // by state, and one past the last state's arcs
    std::vector<ComposedArc> arcs;

    StateId states() const { return static_cast<StateId>(finals.size()); }

    void add_state(float final_weight) {
        finals.push_back(final_weight);
        first_arc.push_back(arcs.size());
    }
};

Lattice flattened(const StdVectorFst &fst) {
    Lattice lattice;
    lattice.start = fst.Start();
    for (StateId state = 0; state < fst.NumStates(); ++state) {
        lattice.add_state(fst.Final(state).Value());
        for (::fst::ArcIterator<StdVectorFst> arcs(fst, state); !arcs.Done(); arcs.Next()) {
            const StdArc &arc = arcs.Value();
            lattice.arcs.push_back({arc.ilabel, arc.olabel, arc.weight.Value(), arc.nextstate});
        }
    }
    lattice.first_arc.push_back(lattice.arcs.size());
    return lattice;
}

// A trimmed composition: a lattice where no arc reads and writes nothing, built in the form the
// library's epsilon removal would give it; otherwise a transducer that still needs that removal.
struct Composition {
    std::optional<Lattice> epsilon_free;
    StdVectorFst with_epsilons;
};

// One state's arcs, those of `arcs` from `first` on, as the library's epsilon removal leaves them
// when the state has no arc that reads and writes nothing: arcs that read, write and lead alike
// merged into the first of them with the lowest weight of them, the others in place, and the list
// reversed.
void as_epsilon_removal_leaves_them(std::vector<ComposedArc> &arcs, std::size_t first) {
    if (arcs.size() - first < 2)
        return;
    const auto begin = arcs.begin() + static_cast<std::ptrdiff_t>(first);
    auto distinct_end = begin;
    for (auto arc = begin; arc != arcs.end(); ++arc) {
        const auto alike = std::find_if(begin, distinct_end, [&arc](const ComposedArc &earlier) {
            return earlier.input == arc->input && earlier.output == arc->output && earlier.target == arc->target;
        });
        if (alike == distinct_end)
            *distinct_end++ = *arc;
        else if (!(alike->weight < arc->weight)) // the library's tropical sum: the later one on a tie
            alike->weight = arc->weight;
    }
    arcs.erase(distinct_end, arcs.end());
    std::reverse(begin, arcs.end());
}

// The arcs of a grammar state that a composed state at a byte position follows, in this order: those
// that read nothing, then those that read the byte at the position, each in stored order.
struct FollowedArcs {
    const StdArc *epsilons;
    const StdArc *epsilons_end;
    const StdArc *reading;
    const StdArc *reading_end;
};

FollowedArcs followed_arcs(const Grammar &grammar, StateId grammar_state, std::string_view text, std::size_t position) {
    ::fst::ArcIteratorData<StdArc> data;
    grammar.InitArcIterator(grammar_state, &data);
    const StdArc *arcs = data.arcs;
    const StdArc *end = arcs + data.narcs;
    // A few arcs, as most states have, are passed one by one; more are searched.
    constexpr std::size_t kScanned = 8;
    const auto by_input = [](const StdArc &arc, Label label) { return arc.ilabel < label; };
    const auto first_from = [&](const StdArc *from, Label label) {
        if (data.narcs > kScanned)
            return std::lower_bound(from, end, label, by_input);
        while (from != end && from->ilabel < label)
            ++from;
        return from;
    };
    const StdArc *epsilons_end = first_from(arcs, Label{1});
    if (position >= text.size())
        return {arcs, epsilons_end, end, end};
    const Label byte = static_cast<unsigned char>(text[position]);
    const StdArc *first = first_from(epsilons_end, byte);
    const StdArc *last = first;
    while (last != end && last->ilabel == byte)
        ++last;
    return {arcs, epsilons_end, first, last};
}

// The composition of the text's acceptor with a grammar whose arcs are sorted by input label, built
// directly: the library's lazy composition spends most of a long text's time on states that lead
// nowhere (a class that a word starts but does not finish). A state is a (byte position, grammar
// state) pair; expanding one follows the grammar's arcs that read nothing, then those that read the
// byte at the position, each in stored order. The result is the composition as the library expands
// it state by state (start 0, new states numbered as they appear), trimmed to the states from which
// a final state can be reached, in that order, with the arcs between them in that order. Trimming
// first and numbering after gives the same order: a state that cannot reach the end leads only to
// such states, so it never is the first to reach a kept one.
//
// Which states can reach the end is found first, on branch points only: a state whose one arc reads
// nothing (a class writing its words) can reach the end exactly when the state that chain of arcs
// leads to can, and a state that can neither read the text's next byte nor end the text there, or
// that must read more digits than the text has before its next other byte, or cannot read that byte
// after digits, cannot at all; the grammar's read-ahead knows all of it before such a state costs
// anything. That search runs
// position by position, which keeps its lookups local. The result is then numbered breadth first
// over the states whose branch point can reach the end.
class TextComposition {
public:
    TextComposition(std::string_view text, const Grammar &grammar, const ReadAhead &ahead, Buffers &buffers)
        : text_(text), grammar_(grammar), ahead_(ahead), b_(buffers) {}

    // Nothing when the text leads to more followed arcs than the composition's records can index.
    std::optional<Composition> trimmed() {
        if (!expand())
            return std::nullopt;
        mark_coaccessible();
        return kept_part();
    }

private:
    int next_at(std::size_t position) const {
        return position < text_.size() ? static_cast<unsigned char>(text_[position]) : ReadAhead::kEnd;
    }

    // The branch point of `grammar_state` at `position`, made if new; none where it cannot read the
    // text's byte at `position` nor end the text there, or needs more digits than follow. A branch
    // point that one arc alone leads to is new every time: the one branch point that arc leaves is
    // expanded once.
    StateId branch_point_at(StateIds &ids, std::size_t position, StateId grammar_state) {
        const StateId branch = ahead_.past_chain(grammar_state);
        if (branch == ::fst::kNoStateId ||
            !ahead_.may_go_on(grammar_state, {next_at(position), b_.digit_runs[position], b_.run_ends[position],
                                              b_.after_blanks[position]}))
            return ::fst::kNoStateId;
        const auto next_id = static_cast<StateId>(b_.branch_points.size());
        const auto [id, added] = branch == grammar_state && ahead_.entered_once(branch)
                                     ? std::pair{next_id, true}
                                     : ids.find_or_add(static_cast<std::uint32_t>(branch), next_id);
        if (added) {
            b_.branch_points.push_back({branch, static_cast<std::uint32_t>(position), 0, 0});
            (position == current_ ? b_.order : b_.following).push_back(id);
        }
        return id;
    }

    // The arcs from `begin` to `end` of the grammar state whose arcs start at `first`.
    void add_targets(const StdArc *first, const StdArc *begin, const StdArc *end, std::size_t position) {
        StateIds &ids = position == current_ ? b_.here : b_.next;
        for (const StdArc *arc = begin; arc != end; ++arc) {
            const StateId target = branch_point_at(ids, position, arc->nextstate);
            if (target != ::fst::kNoStateId) {
                b_.targets.push_back(target);
                b_.followed.push_back(static_cast<ArcIndex>(arc - first));
            }
        }
    }

    // False, and nothing expanded, where the state's arcs could take the followed arcs past what
    // their indices count.
    bool expand_branch_point(StateId state) {
        const StateId grammar_state = b_.branch_points[static_cast<std::size_t>(state)].grammar_state;
        const FollowedArcs arcs = followed_arcs(grammar_, grammar_state, text_, current_);
        const auto at_most =
            static_cast<std::size_t>((arcs.epsilons_end - arcs.epsilons) + (arcs.reading_end - arcs.reading));
        if (b_.targets.size() + at_most > kMostFollowedArcs)
            return false;
        const auto first_arc = static_cast<ArcIndex>(b_.targets.size());
        add_targets(arcs.epsilons, arcs.epsilons, arcs.epsilons_end, current_);
        add_targets(arcs.epsilons, arcs.reading, arcs.reading_end, current_ + 1);
        // Adding targets may have moved the branch points.
        b_.branch_points[static_cast<std::size_t>(state)].first_arc = first_arc;
        b_.branch_points[static_cast<std::size_t>(state)].end_arc = static_cast<ArcIndex>(b_.targets.size());
        return true;
    }

    // The digits that follow each position before another byte or the end (kManyDigits for as many
    // or more), that byte (or kEnd), and the byte after it (or kEnd).
    void count_digit_runs() {
        b_.digit_runs.assign(text_.size() + 1, 0);
        b_.run_ends.assign(text_.size() + 1, ReadAhead::kEnd);
        b_.after_blanks.assign(text_.size() + 1, ReadAhead::kEnd);
        for (std::size_t position = text_.size(); position-- > 0;) {
            if (text_[position] >= '0' && text_[position] <= '9') {
                b_.digit_runs[position] =
                    static_cast<std::uint8_t>(std::min<int>(b_.digit_runs[position + 1] + 1, ReadAhead::kManyDigits));
                b_.run_ends[position] = b_.run_ends[position + 1];
                b_.after_blanks[position] = b_.after_blanks[position + 1];
            } else {
                b_.run_ends[position] = static_cast<unsigned char>(text_[position]);
                b_.after_blanks[position] = static_cast<std::int16_t>(next_at(position + 1));
            }
        }
    }

    // Every branch point of a position before any of the next one; `order` ends up listing all. False
    // where the followed arcs would outgrow their indices.
    bool expand() {
        count_digit_runs();
        b_.branch_points.clear();
        b_.targets.clear();
        b_.followed.clear();
        b_.order.clear();
        b_.following.clear();
        b_.here.clear();
        b_.next.clear();
        current_ = 0;
        branch_point_at(b_.here, 0, grammar_.Start());
        for (std::size_t done = 0;;) {
            for (; done < b_.order.size(); ++done)
                if (!expand_branch_point(b_.order[done]))
                    return false;
            if (b_.following.empty() || current_ >= text_.size())
                return true;
            ++current_;
            std::swap(b_.here, b_.next);
            b_.next.clear();
            b_.order.insert(b_.order.end(), b_.following.begin(), b_.following.end());
            b_.following.clear();
        }
    }

    bool is_final(std::size_t position, StateId grammar_state) const {
        return position == text_.size() && grammar_.Final(grammar_state) != StdArc::Weight::Zero();
    }

    // Marks in `reaches_end` every branch point from which a final state can be reached.
    void mark_coaccessible() {
        const std::size_t states = b_.branch_points.size();
        b_.first_incoming.assign(states + 1, 0);
        for (const StateId target : b_.targets)
            ++b_.first_incoming[static_cast<std::size_t>(target) + 1];
        for (std::size_t state = 0; state < states; ++state)
            b_.first_incoming[state + 1] += b_.first_incoming[state];
        b_.sources.resize(b_.targets.size());
        b_.filled.assign(b_.first_incoming.begin(), b_.first_incoming.end() - 1);
        for (std::size_t state = 0; state < states; ++state)
            for (std::size_t a = b_.branch_points[state].first_arc; a < b_.branch_points[state].end_arc; ++a)
                b_.sources[b_.filled[static_cast<std::size_t>(b_.targets[a])]++] = static_cast<StateId>(state);
        b_.reaches_end.assign(states, 0);
        b_.pending.clear();
        for (std::size_t state = 0; state < states; ++state)
            if (is_final(b_.branch_points[state].position, b_.branch_points[state].grammar_state)) {
                b_.reaches_end[state] = 1;
                b_.pending.push_back(static_cast<StateId>(state));
            }
        while (!b_.pending.empty()) {
            const auto state = static_cast<std::size_t>(b_.pending.back());
            b_.pending.pop_back();
            for (std::size_t i = b_.first_incoming[state]; i < b_.first_incoming[state + 1]; ++i) {
                const auto source = static_cast<std::size_t>(b_.sources[i]);
                if (!b_.reaches_end[source]) {
                    b_.reaches_end[source] = 1;
                    b_.pending.push_back(static_cast<StateId>(source));
                }
            }
        }
    }

    // The kept state of `grammar_state` at the position of `branch_point`, which it is or whose chain
    // it is on, numbered now if it is new. A branch point is known by its number, a state on a chain
    // by its position and grammar state; a state that one arc alone leads to is new every time, as
    // the one kept state that arc leaves is expanded once.
    StateId kept_state(StateId grammar_state, StateId branch_point) {
        const auto branch = static_cast<std::size_t>(branch_point);
        const std::uint32_t position = b_.branch_points[branch].position;
        const auto next_id = static_cast<StateId>(b_.kept.size());
        StateId id = next_id;
        if (grammar_state == b_.branch_points[branch].grammar_state) {
            if (b_.kept_branch_points[branch] == ::fst::kNoStateId)
                b_.kept_branch_points[branch] = next_id;
            id = b_.kept_branch_points[branch];
        } else if (!ahead_.entered_once(grammar_state)) {
            id = b_.kept_chain_ids.find_or_add(StateIds::key(position, grammar_state), next_id).first;
        }
        if (id == next_id)
            b_.kept.push_back({position, grammar_state, branch_point});
        return id;
    }

    void keep_arc(const StdArc &arc, StateId branch_point) {
        epsilon_free_ = epsilon_free_ && (arc.ilabel != 0 || arc.olabel != 0);
        const StateId target = kept_state(arc.nextstate, branch_point);
        b_.kept_arcs.push_back({arc.ilabel, arc.olabel, arc.weight.Value(), target});
    }

    // The arcs the expansion followed from a branch point to branch points that can reach the end, in
    // the order it followed them.
    void keep_arcs_of(StateId branch_point) {
        const BranchPoint &branch = b_.branch_points[static_cast<std::size_t>(branch_point)];
        ::fst::ArcIteratorData<StdArc> data;
        grammar_.InitArcIterator(branch.grammar_state, &data);
        for (std::size_t a = branch.first_arc; a < branch.end_arc; ++a)
            if (b_.reaches_end[static_cast<std::size_t>(b_.targets[a])])
                keep_arc(data.arcs[b_.followed[a]], b_.targets[a]);
    }

    // The one arc of a kept state on a chain: it reads nothing and leads along the chain.
    void keep_chain_arc(const KeptState &state) {
        ::fst::ArcIteratorData<StdArc> data;
        grammar_.InitArcIterator(state.grammar_state, &data);
        keep_arc(*data.arcs, state.branch_point);
    }

    // The kept states numbered breadth first from the start, each state's arcs in stored order; or,
    // where no kept arc reads and writes nothing, in the form epsilon removal would give them.
    Composition kept_part() {
        Composition out;
        if (b_.reaches_end.empty() || !b_.reaches_end[0])
            return out;
        b_.kept_branch_points.assign(b_.branch_points.size(), ::fst::kNoStateId);
        b_.kept_chain_ids.clear();
        b_.kept.clear();
        b_.first_kept_arc.clear();
        b_.kept_arcs.clear();
        epsilon_free_ = true;
        kept_state(grammar_.Start(), 0);
        for (std::size_t next = 0; next < b_.kept.size(); ++next) {
            const KeptState here = b_.kept[next];
            b_.first_kept_arc.push_back(b_.kept_arcs.size());
            if (here.grammar_state != b_.branch_points[static_cast<std::size_t>(here.branch_point)].grammar_state)
                keep_chain_arc(here);
            else
                keep_arcs_of(here.branch_point);
        }
        b_.first_kept_arc.push_back(b_.kept_arcs.size());
        if (epsilon_free_)
            out.epsilon_free = kept_lattice();
        else
            out.with_epsilons = kept_transducer();
        return out;
    }

    float final_weight(const KeptState &state) const {
        return is_final(state.position, state.grammar_state) ? grammar_.Final(state.grammar_state).Value()
                                                             : StdArc::Weight::Zero().Value();
    }

    Lattice kept_lattice() {
        Lattice lattice;
        lattice.start = 0;
        lattice.finals.reserve(b_.kept.size());
        lattice.first_arc.reserve(b_.kept.size() + 1);
        lattice.arcs.reserve(b_.kept_arcs.size());
        for (std::size_t state = 0; state < b_.kept.size(); ++state) {
            lattice.add_state(final_weight(b_.kept[state]));
            lattice.arcs.insert(lattice.arcs.end(),
                                b_.kept_arcs.begin() + static_cast<std::ptrdiff_t>(b_.first_kept_arc[state]),
                                b_.kept_arcs.begin() + static_cast<std::ptrdiff_t>(b_.first_kept_arc[state + 1]));
            as_epsilon_removal_leaves_them(lattice.arcs, lattice.first_arc.back());
        }
        lattice.first_arc.push_back(lattice.arcs.size());
        return lattice;
    }

    // Built in the steps that give the library's epsilon removal the same properties to go by.
    StdVectorFst kept_transducer() {
        StdVectorFst fst;
        for (std::size_t state = 0; state < b_.kept.size(); ++state)
            fst.AddState();
        fst.SetStart(0);
        for (std::size_t state = 0; state < b_.kept.size(); ++state) {
            const auto from = static_cast<StateId>(state);
            const KeptState &here = b_.kept[state];
            if (is_final(here.position, here.grammar_state))
                fst.SetFinal(from, grammar_.Final(here.grammar_state));
            for (std::size_t a = b_.first_kept_arc[state]; a < b_.first_kept_arc[state + 1]; ++a) {
                const ComposedArc &arc = b_.kept_arcs[a];
                fst.AddArc(from, StdArc(arc.input, arc.output, StdArc::Weight(arc.weight), arc.target));
            }
        }
        return fst;
    }

    std::string_view text_;
    const Grammar &grammar_;
    const ReadAhead &ahead_;
    Buffers &b_;
    std::size_t current_ = 0;
    bool epsilon_free_ = true;
};

// Depth-first order from the start (the last arc's target explored first), post-order: relaxation
// goes through it backwards. Gives nothing when a back edge shows a cycle: relaxation in this order
// would then not find the cheapest path, and reading the path back could go round forever.
std::optional<std::vector<StateId>> post_order(const Lattice &lattice) {
    enum : char { unseen, open, done };
    std::vector<char> mark(static_cast<std::size_t>(lattice.states()), unseen);
    std::vector<StateId> post_order;
    post_order.reserve(mark.size());
    std::vector<std::pair<StateId, bool>> stack{{lattice.start, false}};
    while (!stack.empty()) {
        const auto [state, is_finished] = stack.back();
        stack.pop_back();
        const auto at = static_cast<std::size_t>(state);
        if (is_finished) {
            mark[at] = done;
            post_order.push_back(state);
            continue;
        }
        if (mark[at] != unseen)
            continue;
        mark[at] = open;
        stack.emplace_back(state, true);
        for (std::size_t a = lattice.first_arc[at]; a < lattice.first_arc[at + 1]; ++a) {
            const StateId target = lattice.arcs[a].target;
            const char target_mark = mark[static_cast<std::size_t>(target)];
            if (target_mark == open)
                return std::nullopt; // the target is on the current path: a cycle
            if (target_mark == unseen)
                stack.emplace_back(target, false);
        }
    }
    return post_order;
}

struct Predecessor {
    StateId state = ::fst::kNoStateId;
    Label output = 0;
};

struct Distances {
    std::vector<float> cost;
    std::vector<Predecessor> predecessor;
};

Distances relax(const Lattice &lattice, const std::vector<StateId> &post_order) {
    const auto states = static_cast<std::size_t>(lattice.states());
    Distances distances{std::vector<float>(states, std::numeric_limits<float>::infinity()),
                        std::vector<Predecessor>(states)};
    distances.cost[static_cast<std::size_t>(lattice.start)] = 0.0f;
    for (auto state = post_order.rbegin(); state != post_order.rend(); ++state) {
        const auto at = static_cast<std::size_t>(*state);
        const float here = distances.cost[at];
        if (here == std::numeric_limits<float>::infinity())
            continue;
        for (std::size_t a = lattice.first_arc[at]; a < lattice.first_arc[at + 1]; ++a) {
            const ComposedArc &arc = lattice.arcs[a];
            const float candidate = here + arc.weight;
            const auto target = static_cast<std::size_t>(arc.target);
            if (candidate < distances.cost[target]) {
                distances.cost[target] = candidate;
                distances.predecessor[target] = {*state, arc.output};
            }
        }
    }
    return distances;
}

// The final state with the lowest total cost; the lowest-numbered one among equals.
std::optional<StateId> cheapest_end(const Lattice &lattice, const Distances &distances) {
    float best = std::numeric_limits<float>::infinity();
    std::optional<StateId> end;
    for (StateId state = 0; state < lattice.states(); ++state) {
        const float final_weight = lattice.finals[static_cast<std::size_t>(state)];
        if (final_weight == StdArc::Weight::Zero().Value())
            continue;
        const float total = distances.cost[static_cast<std::size_t>(state)] + final_weight;
        if (total < best) {
            best = total;
            end = state;
        }
    }
    return end;
}

// The output bytes along the recorded predecessors. Each step leaves one state behind, so more
// steps than states would mean a broken chain; it gives nothing rather than looping.
std::optional<std::string> read_back(const Lattice &lattice, const Distances &distances, StateId end) {
    std::string bytes;
    StateId state = end;
    for (StateId steps = 0; state != lattice.start; ++steps) {
        const Predecessor &step = distances.predecessor[static_cast<std::size_t>(state)];
        if (steps >= lattice.states() || step.state == ::fst::kNoStateId)
            return std::nullopt;
        if (step.output != 0)
            bytes.push_back(static_cast<char>(static_cast<unsigned char>(step.output)));
        state = step.state;
    }
    return std::string(bytes.rbegin(), bytes.rend());
}

std::optional<std::string> search(const Lattice &lattice) {
    if (lattice.start == ::fst::kNoStateId)
        return std::nullopt;
    const auto order = post_order(lattice);
    if (!order)
        return std::nullopt;
    const Distances distances = relax(lattice, *order);
    const auto end = cheapest_end(lattice, distances);
    if (!end)
        return std::nullopt;
    const auto bytes = read_back(lattice, distances, *end);
    if (!bytes || bytes->empty())
        return std::nullopt;
    return unicode::encode(unicode::decode_lossy(*bytes));
}

std::optional<StdVectorFst> library_composition(const Grammar &grammar, std::string_view text) {
    const StdVectorFst acceptor = input_acceptor(text);
    std::optional<StdVectorFst> composed = compose(acceptor, grammar);
    if (composed)
        ::fst::Connect(&*composed);
    return composed;
}

std::optional<Composition> with_epsilons(std::optional<StdVectorFst> composed) {
    if (!composed)
        return std::nullopt;
    return Composition{std::nullopt, std::move(*composed)};
}

// Kept for each thread's next composition, so that a long text does not pay for fresh memory every
// time. Reached through a call of its own: the thread-local lookup is made once per composition.
[[gnu::noinline]] Buffers &thread_buffers() {
    thread_local Buffers buffers;
    return buffers;
}

// The composition of the text with the grammar, trimmed: built directly when the grammar's arcs are
// known to be sorted by input label (every bundled grammar), otherwise by the library.
std::optional<Composition> trimmed_composition(const Transducer::Impl &grammar, std::string_view text) {
    const Grammar &fst = grammar.fst;
    if (fst.Start() == ::fst::kNoStateId || failed(fst) || fst.Properties(::fst::kILabelSorted, false) == 0 ||
        text.find('\0') != std::string_view::npos)
        return with_epsilons(library_composition(fst, text));
    // Dropped after a very long text made them large (about 64 MB of arcs).
    constexpr std::size_t kArcsKept = std::size_t{1} << 24;
    Buffers &buffers = thread_buffers();
    std::optional<Composition> composed = TextComposition(text, fst, grammar.read_ahead(), buffers).trimmed();
    if (buffers.targets.capacity() > kArcsKept)
        buffers = Buffers{};
    if (!composed)
        return with_epsilons(library_composition(fst, text));
    if (!composed->epsilon_free)
        ::fst::Connect(&composed->with_epsilons); // nothing left to remove; records what epsilon removal relies on
    return composed;
}

std::optional<std::string> best_output(std::optional<Composition> composed) {
    if (!composed)
        return std::nullopt;
    if (composed->epsilon_free)
        return search(*composed->epsilon_free);
    StdVectorFst &fst = composed->with_epsilons;
    if (failed(fst) || fst.NumStates() == 0 || fst.Start() == ::fst::kNoStateId)
        return std::nullopt;
    ::fst::RmEpsilon(&fst);
    if (failed(fst))
        return std::nullopt;
    return search(flattened(fst));
}

} // namespace

std::optional<std::string> apply(const Transducer &grammar, std::string_view text) {
    make_library_errors_recoverable();
    return best_output(trimmed_composition(grammar.impl(), text));
}

std::optional<std::string> apply_by_library_composition(const Transducer &grammar, std::string_view text) {
    make_library_errors_recoverable();
    return best_output(with_epsilons(library_composition(grammar.impl().fst, text)));
}

std::optional<std::string> cheapest_output(const Transducer &transducer) {
    return search(flattened(StdVectorFst(transducer.impl().fst)));
}

} // namespace dictel::fst::engine

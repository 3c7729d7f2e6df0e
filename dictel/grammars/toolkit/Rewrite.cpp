#include "Rewrite.hpp"

#include "Builders.hpp"

#include <vector>

// The rule compiles into five transducers composed in a row, each inserting or checking markers:
//   1. before every place where the right context starts, insert ">";
//   2. before every match of the rule's input that is followed by ">", insert "<1" or "<2";
//   3. replace every "<1" match ">" by "<1" and the rule's output; elsewhere delete ">";
//   4. keep only "<1" that follow the left context, and delete them;
//   5. keep only "<2" that do not follow the left context, and delete them.
// Steps 1 and 2 find their places by reading the text backwards, so they are built reversed.
namespace dictel::grammars {

namespace {

constexpr Label kRightMarker = 0x110010; // ">"
constexpr Label kRewriteMarker = 0x110011; // "<1"
constexpr Label kKeepMarker = 0x110012; // "<2"

std::vector<Label> text_alphabet() {
    std::vector<Label> labels;
    for (Label label = kFirstByteLabel; label <= kLastByteLabel; ++label)
        labels.push_back(label);
    labels.push_back(kBeginningOfText);
    labels.push_back(kEndOfText);
    return labels;
}

Fst single(Label input, Label output) {
    Fst fst;
    const StateId start = fst.AddState();
    const StateId end = fst.AddState();
    fst.SetStart(start);
    fst.SetFinal(end, Weight::One());
    fst.AddArc(start, Arc(input, output, Weight::One(), end));
    return fst;
}

// One state looping on every label of the alphabet (copied), and on each extra arc given.
Fst loop_over(const std::vector<Label> &alphabet, const std::vector<Arc> &extra = {}) {
    Fst fst;
    const StateId state = fst.AddState();
    fst.SetStart(state);
    fst.SetFinal(state, Weight::One());
    for (Label label : alphabet)
        fst.AddArc(state, Arc(label, label, Weight::One(), state));
    for (Arc arc : extra) {
        arc.nextstate = state;
        fst.AddArc(state, arc);
    }
    return fst;
}

Fst unweighted(const Fst &fst) {
    Fst out = project_input(fst);
    ::fst::ArcMap(&out, ::fst::RmWeightMapper<Arc>());
    return out;
}

Fst reversed(const Fst &fst) {
    Fst out;
    ::fst::Reverse(fst, &out);
    return out;
}

// A deterministic acceptor; when it starts with a loop over the whole alphabet it is complete.
Fst deterministic(const Fst &acceptor) {
    Fst plain = unweighted(acceptor);
    ::fst::RmEpsilon(&plain);
    Fst out;
    ::fst::Determinize(plain, &out);
    ::fst::Minimize(&out);
    return out;
}

// Adds a loop reading `label` (and writing `output`) to every state.
void add_loops(Fst &fst, Label label, Label output) {
    for (StateId state = 0; state < fst.NumStates(); ++state)
        fst.AddArc(state, Arc(label, output, Weight::One(), state));
}

// From the automaton of "anything, then the pattern": a transducer that writes one of `markers` each
// time the pattern has just been read, and accepts every text.
Fst insert_markers(const Fst &dfa, const std::vector<Label> &markers) {
    Fst out = dfa;
    const StateId states = out.NumStates();
    for (StateId state = 0; state < states; ++state) {
        if (out.Final(state) == Weight::Zero()) {
            out.SetFinal(state, Weight::One());
            continue;
        }
        const StateId after = out.AddState();
        for (::fst::ArcIterator<Fst> arcs(dfa, state); !arcs.Done(); arcs.Next())
            out.AddArc(after, arcs.Value());
        out.DeleteArcs(state);
        for (Label marker : markers)
            out.AddArc(state, Arc(0, marker, Weight::One(), after));
        out.SetFinal(state, Weight::Zero());
        out.SetFinal(after, Weight::One());
    }
    return out;
}

// From the automaton of "anything, then the context": a transducer that deletes `marker` where the
// context has just been read (or, with `after_context` false, where it has not), rejects it elsewhere,
// and accepts every text otherwise.
Fst check_marker(const Fst &dfa, Label marker, bool after_context) {
    Fst out = dfa;
    for (StateId state = 0; state < out.NumStates(); ++state) {
        const bool context_read = out.Final(state) != Weight::Zero();
        if (context_read == after_context)
            out.AddArc(state, Arc(marker, 0, Weight::One(), state));
        out.SetFinal(state, Weight::One());
    }
    return out;
}

Fst anything_then(const std::vector<Label> &alphabet, const Fst &pattern) {
    const Fst anything = loop_over(alphabet);
    return concat({&anything, &pattern});
}

// Step 1.
Fst mark_right_contexts(const std::vector<Label> &alphabet, const Fst &right) {
    return reversed(insert_markers(deterministic(anything_then(alphabet, reversed(right))), {kRightMarker}));
}

// Step 2: the match may hold ">" anywhere but at its start, and must be followed by one.
Fst mark_matches(const std::vector<Label> &alphabet, const Fst &match) {
    Fst with_markers = unweighted(match);
    add_loops(with_markers, kRightMarker, kRightMarker);
    std::vector<Label> marked_alphabet = alphabet;
    marked_alphabet.push_back(kRightMarker);
    Fst starts_with_marker = single(kRightMarker, kRightMarker);
    const Fst anything = loop_over(marked_alphabet);
    starts_with_marker = deterministic(concat({&starts_with_marker, &anything}));
    ::fst::ArcSort(&starts_with_marker, ::fst::ILabelCompare<Arc>());
    Fst no_leading_marker;
    ::fst::RmEpsilon(&with_markers);
    ::fst::Difference(with_markers, starts_with_marker, &no_leading_marker);
    const Fst marker = single(kRightMarker, kRightMarker);
    const Fst pattern = concat({&no_leading_marker, &marker});
    return reversed(
        insert_markers(deterministic(anything_then(marked_alphabet, reversed(pattern))), {kRewriteMarker, kKeepMarker}));
}

// Step 3.
Fst replace_marked(const std::vector<Label> &alphabet, const Fst &change) {
    Fst inner = change;
    for (Label marker : {kRightMarker, kRewriteMarker, kKeepMarker})
        add_loops(inner, marker, 0);
    const Fst open = single(kRewriteMarker, kRewriteMarker);
    const Fst close = single(kRightMarker, 0);
    const Fst span = concat({&open, &inner, &close});
    const Fst outside = loop_over(alphabet, {Arc(kKeepMarker, kKeepMarker, Weight::One(), 0),
                                             Arc(kRightMarker, 0, Weight::One(), 0)});
    return star(union_of({&outside, &span}));
}

// Steps 4 and 5.
Fst check_left_contexts(const std::vector<Label> &alphabet, const Fst &left) {
    const Fst dfa = deterministic(anything_then(alphabet, left));
    Fst rewrites_follow_context = check_marker(dfa, kRewriteMarker, true);
    add_loops(rewrites_follow_context, kKeepMarker, kKeepMarker);
    const Fst kept_do_not = check_marker(dfa, kKeepMarker, false);
    return compose(rewrites_follow_context, kept_do_not);
}

// The text between boundary labels, and back.
Fst with_boundaries(const std::vector<Label> &alphabet, bool add) {
    const Fst begin = add ? single(0, kBeginningOfText) : single(kBeginningOfText, 0);
    const Fst end = add ? single(0, kEndOfText) : single(kEndOfText, 0);
    std::vector<Label> bytes(alphabet.begin(), alphabet.end() - 2);
    const Fst text = loop_over(bytes);
    return concat({&begin, &text, &end});
}

} // namespace

Fst rewrite(const Fst &change, const Fst &left, const Fst &right) {
    const auto alphabet = text_alphabet();
    Fst rule = compose(mark_right_contexts(alphabet, right), mark_matches(alphabet, project_input(change)));
    rule = compose(rule, replace_marked(alphabet, change));
    rule = compose(rule, check_left_contexts(alphabet, left));
    rule = compose(compose(with_boundaries(alphabet, true), rule), with_boundaries(alphabet, false));
    return optimize(rule);
}

Fst rewrite_everywhere(const Fst &change) {
    const Fst empty = accept("");
    return rewrite(change, empty, empty);
}

Fst beginning_of_text() {
    return single(kBeginningOfText, kBeginningOfText);
}

Fst end_of_text() {
    return single(kEndOfText, kEndOfText);
}

} // namespace dictel::grammars

/*
 * Builds byte-level transducers from texts and combines them with OpenFst operations. The text
 * functions go through `path`, which makes a single chain of arcs; the combining ones copy their
 * arguments and change the copy, because OpenFst alters its operand in place. Label 0 is epsilon
 * throughout, so reading or writing nothing means setting that side of an arc to 0. `optimize`
 * shrinks a finished machine, and `read_first_then_write` reorders its opening so that input is
 * read before output is written.
 */
#include "Builders.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace dictel::grammars {

namespace {

Label byte_label(char byte) {
    // A plain `char` may be signed, which would turn the bytes of non-ASCII UTF-8 into negative
    // labels.
    const Label label = static_cast<unsigned char>(byte);
    if (!is_byte_label(label))
        throw std::invalid_argument("byte " + std::to_string(label) + " cannot be a grammar label");
    return label;
}

// A single path reading `input` and writing `output`, aligned from the start.
Fst path(std::string_view input, std::string_view output, float weight) {
    Fst fst;
    StateId state = fst.AddState();
    fst.SetStart(state);
    const std::size_t length = std::max(input.size(), output.size());
    // "ab" to "x" gives the arcs a:x and b:epsilon. Two empty texts give one state that is both
    // start and final, the neutral element that `concat` and `optional` use.
    for (std::size_t i = 0; i < length; ++i) {
        const Label in = i < input.size() ? byte_label(input[i]) : 0;
        const Label out = i < output.size() ? byte_label(output[i]) : 0;
        const StateId next = fst.AddState();
        fst.AddArc(state, Arc(in, out, Weight::One(), next));
        state = next;
    }
    // The weight sits on the final state, so it is paid once and also counts for an empty text.
    fst.SetFinal(state, Weight(weight));
    return fst;
}

template <class Change> void relabel(Fst &fst, Change change) {
    for (StateId state = 0; state < fst.NumStates(); ++state) {
        for (::fst::MutableArcIterator<Fst> arcs(&fst, state); !arcs.Done(); arcs.Next()) {
            Arc arc = arcs.Value();
            change(arc);
            arcs.SetValue(arc);
        }
    }
}

// Reads nothing and writes what `fst` writes.
Fst writing(const Fst &fst) {
    Fst out = fst;
    ::fst::Project(&out, ::fst::ProjectType::OUTPUT);
    // Projection has put the output on both sides of each arc; clearing the input side leaves a
    // pure writer.
    relabel(out, [](Arc &arc) { arc.ilabel = 0; });
    return out;
}

} // namespace

Fst accept(std::string_view text, float weight) {
    return path(text, text, weight);
}

Fst cross(std::string_view input, std::string_view output, float weight) {
    return path(input, output, weight);
}

Fst cross(const Fst &input, const Fst &output) {
    const Fst read = erase(input);
    const Fst write = writing(output);
    // All reading comes before all writing, which pairs each input path with each output path.
    return concat({&read, &write});
}

Fst insert(std::string_view text) {
    return path("", text, 0.0f);
}

Fst erase(const Fst &fst) {
    Fst out = fst;
    ::fst::Project(&out, ::fst::ProjectType::INPUT);
    relabel(out, [](Arc &arc) { arc.olabel = 0; });
    return out;
}

Fst erase(std::string_view text) {
    return path(text, "", 0.0f);
}

Fst union_of(std::initializer_list<const Fst *> alternatives) {
    // A machine without states accepts nothing, so an empty list yields a union that matches no
    // text, not even the empty one.
    Fst out;
    for (const Fst *alternative : alternatives)
        ::fst::Union(&out, *alternative);
    return out;
}

Fst union_of(const std::vector<Fst> &alternatives) {
    Fst out;
    for (const Fst &alternative : alternatives)
        ::fst::Union(&out, alternative);
    return out;
}

Fst concat(std::initializer_list<const Fst *> parts) {
    // The start is the empty text, because anything appended to a machine without states would
    // stay empty. An empty list therefore accepts just the empty text.
    Fst out = accept("");
    for (const Fst *part : parts)
        ::fst::Concat(&out, *part);
    return out;
}

Fst concat(const std::vector<Fst> &parts) {
    Fst out = accept("");
    for (const Fst &part : parts)
        ::fst::Concat(&out, part);
    return out;
}

Fst star(const Fst &fst) {
    Fst out = fst;
    ::fst::Closure(&out, ::fst::CLOSURE_STAR);
    return out;
}

Fst plus(const Fst &fst) {
    Fst out = fst;
    ::fst::Closure(&out, ::fst::CLOSURE_PLUS);
    return out;
}

Fst optional(const Fst &fst) {
    const Fst nothing = accept("");
    return union_of({&fst, &nothing});
}

Fst weighted(const Fst &fst, float weight) {
    const Fst cost = accept("", weight);
    return concat({&cost, &fst});
}

Fst compose(const Fst &first, const Fst &second) {
    Fst left = first;
    // Composition matches outputs of the left with inputs of the right and needs sorted arcs to
    // look them up, so both copies are sorted.
    Fst right = second;
    ::fst::ArcSort(&left, ::fst::OLabelCompare<Arc>());
    ::fst::ArcSort(&right, ::fst::ILabelCompare<Arc>());
    Fst out;
    ::fst::Compose(left, right, &out);
    ::fst::Connect(&out);
    return out;
}

Fst project_input(const Fst &fst) {
    Fst out = fst;
    ::fst::Project(&out, ::fst::ProjectType::INPUT);
    return out;
}

Fst project_output(const Fst &fst) {
    Fst out = fst;
    ::fst::Project(&out, ::fst::ProjectType::OUTPUT);
    return out;
}

Fst invert(const Fst &fst) {
    Fst out = fst;
    ::fst::Invert(&out);
    return out;
}

Fst optimize(const Fst &fst) {
    // Epsilon removal must precede encoding, which would turn epsilon arcs into ordinary symbols.
    // Arcs that differ in output or weight get different symbols, so a:x and a:y stay separate and
    // the result may still branch on one input byte.
    Fst out = fst;
    ::fst::Connect(&out);
    ::fst::RmEpsilon(&out);
    // Input and output label, and the weight, become one label: determinizing and minimizing that
    // acceptor keeps every path exactly and always ends.
    ::fst::EncodeMapper<Arc> encoder(::fst::kEncodeLabels | ::fst::kEncodeWeights, ::fst::ENCODE);
    ::fst::Encode(&out, &encoder);
    Fst determinized;
    ::fst::Determinize(out, &determinized);
    ::fst::Minimize(&determinized);
    ::fst::Decode(&determinized, encoder);
    // Decoding brings back the original labels in no useful order, so the arcs are sorted again.
    sort_by_input(determinized);
    return determinized;
}

void sort_by_input(Fst &fst) {
    ::fst::ArcSort(&fst, ::fst::ILabelCompare<Arc>());
}

namespace {

// Builds, for each first input byte, a trie of the outputs written on the way to it.
class FirstByteHoist {
public:
    explicit FirstByteHoist(Fst &out) : out_(out), start_(out.AddState()) {}

    StateId start() const { return start_; }

    // Walks the arcs that read nothing from `state`, `written` holding their outputs so far.
    void walk(StateId state, std::vector<Label> &written, float weight) {
        // The arcs are copied first, because the loop adds states and arcs to the same machine,
        // which would invalidate an iterator over it.
        std::vector<Arc> leaving;
        for (::fst::ArcIterator<Fst> arcs(out_, state); !arcs.Done(); arcs.Next())
            leaving.push_back(arcs.Value());
        for (const Arc &arc : leaving) {
            const float total = weight + arc.weight.Value();
            if (arc.ilabel == 0) {
                if (arc.olabel != 0)
                    written.push_back(arc.olabel);
                // The recursion ends only if no cycle of arcs reads nothing; `written` is restored
                // afterwards for the next sibling.
                walk(arc.nextstate, written, total);
                if (arc.olabel != 0)
                    written.pop_back();
                continue;
            }
            // If "ab" was written before an arc x:c into state q, the new path reads x, writes a
            // and b through trie nodes, and writes c on the arc into q.
            StateId node = after_byte(arc.ilabel);
            std::vector<Label> labels = written;
            if (arc.olabel != 0)
                labels.push_back(arc.olabel);
            for (std::size_t i = 0; i + 1 < labels.size(); ++i)
                node = child(node, labels[i]);
            const Label last = labels.empty() ? 0 : labels.back();
            // The whole cost goes on this last arc, since the trie arcs before it may be shared by
            // branches of different cost.
            out_.AddArc(node, Arc(0, last, Weight(total), arc.nextstate));
        }
    }

private:
    StateId after_byte(Label byte) {
        const auto found = byte_nodes_.find(byte);
        if (found != byte_nodes_.end())
            return found->second;
        const StateId node = out_.AddState();
        out_.AddArc(start_, Arc(byte, 0, Weight::One(), node));
        byte_nodes_.emplace(byte, node);
        return node;
    }

    // Outputs with a common beginning share nodes, so each byte's trie grows only where its
    // branches differ.
    StateId child(StateId node, Label label) {
        const auto key = std::make_pair(node, label);
        const auto found = children_.find(key);
        if (found != children_.end())
            return found->second;
        const StateId next = out_.AddState();
        out_.AddArc(node, Arc(0, label, Weight::One(), next));
        children_.emplace(key, next);
        return next;
    }

    Fst &out_;
    StateId start_;
    std::map<Label, StateId> byte_nodes_;
    std::map<std::pair<StateId, Label>, StateId> children_;
};

} // namespace

Fst read_first_then_write(const Fst &fst) {
    Fst out = fst;
    ::fst::RmEpsilon(&out);
    const StateId old_start = out.Start();
    // A machine that accepts nothing has no start to walk from.
    if (old_start == ::fst::kNoStateId)
        return out;
    FirstByteHoist hoist(out);
    std::vector<Label> written;
    hoist.walk(old_start, written, 0.0f);
    // `walk` carries over arcs but no final weights, so an empty input accepted at the old start
    // would be lost. Trimming then removes the states that only the old start reached.
    out.SetStart(hoist.start());
    ::fst::Connect(&out);
    sort_by_input(out);
    return out;
}

Fst without(const Fst &all, const Fst &excluded) {
    Fst removed = optimize(project_input(excluded));
    ::fst::ArcMap(&removed, ::fst::RmWeightMapper<Arc>());
    Fst kept = optimize(project_input(all));
    Fst out;
    ::fst::Difference(kept, removed, &out);
    return optimize(out);
}

Fst at_least(const Fst &alphabet, const Fst &wanted, int count) {
    std::vector<Fst> parts;
    // For a count of 2 this is alphabet*, wanted, alphabet*, wanted, alphabet*; for 0 only the
    // closing alphabet* remains, which accepts the empty text too.
    for (int i = 0; i < count; ++i) {
        parts.push_back(star(alphabet));
        parts.push_back(wanted);
    }
    parts.push_back(star(alphabet));
    return concat(parts);
}

} // namespace dictel::grammars

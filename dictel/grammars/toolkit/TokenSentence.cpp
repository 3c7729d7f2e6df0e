#include "TokenSentence.hpp"

#include "Builders.hpp"
#include "CharClasses.hpp"
#include "Tags.hpp"

#include <vector>

namespace dictel::grammars {

namespace {

constexpr float kNameCost = 1.0f;

// Copies `piece` into `out`, entered from `from` and left to `to`; the piece's final weights move
// onto the arcs that leave it.
void splice(Fst &out, const Fst &piece, StateId from, StateId to) {
    const StateId offset = out.NumStates();
    for (StateId state = 0; state < piece.NumStates(); ++state)
        out.AddState();
    for (StateId state = 0; state < piece.NumStates(); ++state) {
        for (::fst::ArcIterator<Fst> arcs(piece, state); !arcs.Done(); arcs.Next()) {
            Arc arc = arcs.Value();
            arc.nextstate += offset;
            out.AddArc(state + offset, arc);
        }
        if (piece.Final(state) != Weight::Zero())
            out.AddArc(state + offset, Arc(0, 0, piece.Final(state), to));
    }
    out.AddArc(from, Arc(0, 0, Weight::One(), piece.Start() + offset));
}

Fst marks(std::u32string_view listed, float cost) {
    std::vector<CodePointRange> ranges;
    for (char32_t c : listed)
        ranges.push_back({c, c});
    return name_token(plus(characters(ranges)), cost);
}

} // namespace

Fst with_marks(const Fst &records, std::u32string_view opening, std::u32string_view closing, float mark_cost) {
    return concat(std::vector<Fst>{optional(marks(opening, mark_cost)), records, optional(marks(closing, mark_cost))});
}

Fst name_token(const Fst &word, float cost) {
    return weighted(write_name_token(word), cost);
}

Fst token_sentence(const Fst &anywhere, const Fst &not_last) {
    const Fst name = name_token(plus(characters("[^[:White_Space:]]")), kNameCost);
    const Fst separator = erase(plus(blank()));
    // Each token is preceded by the tokens that need a successor, so the large class reader is held once.
    const Fst leading = read_first_then_write(union_of({&not_last}));
    const Fst token = concat(
        std::vector<Fst>{star(concat({&leading, &separator})), read_first_then_write(union_of({&anywhere, &name}))});
    const Fst edges = star(erase(blank()));
    // Blanks, a token, then blanks and another token or blanks and the end: the same as
    // edges token (separator token)* edges, with the token reader held once instead of twice.
    Fst sentence = token;
    const StateId token_start = sentence.Start();
    const StateId after_token = sentence.AddState();
    for (StateId state = 0; state < after_token; ++state)
        if (sentence.Final(state) != Weight::Zero()) {
            sentence.AddArc(state, Arc(0, 0, sentence.Final(state), after_token));
            sentence.SetFinal(state, Weight::Zero());
        }
    const StateId end = sentence.AddState();
    sentence.SetFinal(end, Weight::One());
    const StateId begin = sentence.AddState();
    splice(sentence, separator, after_token, token_start);
    splice(sentence, edges, after_token, end);
    splice(sentence, edges, begin, token_start);
    sentence.SetStart(begin);
    ::fst::RmEpsilon(&sentence);
    return sentence;
}

} // namespace dictel::grammars

#pragma once

// Only for the C++17 sources of src/fst/openfst.
#include <fst/const-fst.h>

#include <array>
#include <cstdint>
#include <vector>

namespace dictel::fst {

// For every state of a grammar, the bytes it can read next, after any number of arcs that read
// nothing, and whether it can end the text there (reach a final state by such arcs); and where the
// chain of single arcs that read nothing, which a class writes its words with, leads. Composition
// asks it before it makes a state: one that can neither read the text's next byte nor end the text
// where the text ends leads nowhere, and a state on such a chain goes where the chain's end goes.
// Most states that a digit opens are cut or passed over here. For the rest it knows how many digits
// each state must still read before it can read anything else or end: a number's reading that has
// committed to billions needs nine more, and dies at once before "12 "; which bytes it can read
// once a run of digits is over: a time or a fraction dies before "12 " too, as no colon or slash
// follows; and, where a blank ends the run, which bytes it can read after that blank: a measure or
// a date that wants a word after "12 " dies before "12 12".
class ReadAhead {
public:
    // The pseudo-byte for "the text ends here".
    static constexpr int kEnd = 256;

    explicit ReadAhead(const ::fst::StdConstFst &grammar);

    // How many digits in a row a text may give at most that the counts below tell apart.
    static constexpr int kManyDigits = 255;

    // What the text holds from a position on, as far as `may_go_on` looks.
    struct Ahead {
        int next;         // the byte at the position, or kEnd
        int digits;       // the digits in a row from there, kManyDigits for that many or more
        int after_digits; // the byte other than a digit where they end, or kEnd
        int after_blank;  // where that byte is a blank: the byte after it, or kEnd
    };

    // Whether a path from `state` can go on through what the text holds ahead. A state on a chain
    // reads exactly what the chain's end reads, so one lookup answers for both.
    bool may_go_on(::fst::StdArc::StateId state, const Ahead &ahead) const {
        const Facts &facts = facts_[static_cast<std::size_t>(state)];
        return holds(facts.next, ahead.next) && facts.digits_needed <= ahead.digits &&
               holds(facts.after_digits, ahead.after_digits) &&
               (ahead.after_digits != ' ' || holds(facts.after_digits_blank, ahead.after_blank));
    }

    // The first state from `state` on, along states that are not final and have one arc, which reads
    // nothing, that is not such a state: `state` itself when it is not; none when the chain is a loop.
    ::fst::StdArc::StateId past_chain(::fst::StdArc::StateId state) const {
        return facts_[static_cast<std::size_t>(state)].past_chain;
    }

    // Whether one arc of the grammar, and no more, leads to `state`, and `state` is not the start:
    // then a composition with a text reaches it at a position from one state only, once.
    bool entered_once(::fst::StdArc::StateId state) const {
        return facts_[static_cast<std::size_t>(state)].entered_once;
    }

private:
    using Bytes = std::array<std::uint64_t, 5>;

    // What composition asks of one state, side by side so that one lookup in the cache answers it.
    struct Facts {
        ::fst::StdArc::StateId past_chain;
        std::uint32_t next;               // the bytes it can read next after arcs that read nothing, and kEnd
        std::uint32_t after_digits;       // the bytes other than digits it can read after digits, and kEnd
        std::uint32_t after_digits_blank; // the bytes, and kEnd, it can read next after digits and a blank
        std::uint8_t digits_needed;       // the digits it must read before another byte or the end, up to kManyDigits
        bool entered_once;
    };

    bool holds(std::uint32_t set, int next) const {
        const Bytes &bytes = distinct_[set];
        return (bytes[static_cast<std::size_t>(next) / 64] >> (static_cast<unsigned>(next) % 64) & 1u) != 0;
    }

    // Each distinct set once: a grammar has a few hundred of them over hundreds of thousands of states.
    std::vector<Bytes> distinct_;
    std::vector<Facts> facts_;
};

} // namespace dictel::fst
